#pragma once
// The files of one folder as a run reads them, each read once and held in memory.
//
// The folder is opened once, its path and links resolved at that moment; every file is
// then looked up relative to that handle, opened at most once and read whole. A run that
// checks these bytes and builds its work from them is not touched by what happens to the
// folder's path later: renamed away and another folder renamed into its place, a link to
// it switched to another folder.
//
// What the snapshot sees of an entry the first time (Note, Look or Read) is kept, so that
// FirstChange can tell whether the folder's files have been written over, replaced,
// removed or created since. A change is a change of bytes: an entry counts as changed
// when something stands where nothing stood or the other way round, when it is no longer
// a regular file, when its size moved, or when its identity moved (another inode, device,
// mode, modification or change time) and its bytes are not the ones the run read (read
// again and compared by SHA-256 with those; a file the run did not read cannot be
// compared and counts as changed). So `chmod`, `chgrp`, `touch`, a hard-link snapshot
// (`cp -al`), an overlay's copy-up and the same bytes copied over the file change
// nothing, and only a look after such a move reads the file again: the identity it then
// finds is kept, so that the next look costs no read. Entries are looked up with the
// attributes synchronised with the file's server (statx's AT_STATX_FORCE_SYNC), so that
// on a network file system a change made by another machine is not hidden by this
// machine's cache of attributes.
//
// Look-ups: the folder is listed once at the note and once at each FirstChange, and only
// the names the listing holds are looked up, each once; a read opens the file without a
// look-up where the note saw it. WatchOnly narrows the later looks to the names the
// run's work still depends on.
//
// Names are file names inside the folder ("clf", "setting.txt"); a name holding a
// separator is refused (ENOENT). The folder's path is the program's spelling ("\" or "/").
// One thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class FolderSnapshot {
 public:
  // What a read found. `error` is 0 for a regular file read whole into `bytes`; else
  // ENOENT or ENOTDIR where nothing is there (a link that leads nowhere included),
  // EISDIR for a folder, ENODEV for anything else that is not a regular file (a device,
  // a pipe: never opened), EFBIG for a file above the size its reader allows or its
  // head states (not read), ENOMEM for one whose bytes do not fit in the memory the
  // process may take, or the system's number for an open or a read that failed (EACCES
  // ...).
  struct File {
    int error = 0;
    int64_t size = 0;         // the bytes read; for EFBIG and ENOMEM the size the file has
    int64_t stated = -1;      // EFBIG from the file's head (HeadLimit): the size it states
    std::string bytes;        // the file's bytes (a text's without its byte-order mark);
                              // for EFBIG from the head, the head
    std::string textFault;    // ReadText: why the bytes are no text this program reads
    bool released = false;    // Release dropped the bytes
    bool Missing() const;
  };

  // A limit that a file's first bytes set: up to `headBytes` of them are read first, and
  // `most` gives from them the largest size the file may have, or -1 where they set none
  // (a head cut short, say: its reader names that).
  struct HeadLimit {
    size_t headBytes = 0;
    std::function<int64_t(const std::string& head)> most;
  };

  // How an entry stands against what the snapshot first saw of it.
  enum class Change { kNone, kWritten, kRemoved, kAppeared };
  struct EntryChange {
    std::string name;  // empty for kNone
    Change change = Change::kNone;
  };
  // How the folder itself stands against the one opened: removed, or its path now
  // leading to another folder (a link switched, another folder renamed into its place) or
  // to nothing (renamed away).
  enum class FolderState { kAsOpened, kRemoved, kElsewhere, kGone };

  // Opens the folder `folder` names (links followed). FolderError says whether it did.
  explicit FolderSnapshot(const std::string& folder);
  ~FolderSnapshot();
  FolderSnapshot(const FolderSnapshot&) = delete;
  FolderSnapshot& operator=(const FolderSnapshot&) = delete;

  // 0 when the folder is open and may be searched; else ENOENT or ENOTDIR where nothing
  // is there, ENOTDIR for a file, EACCES where it (or a folder on the way) may not be
  // searched, or the system's number (ELOOP ...).
  int FolderError() const { return folderError_; }
  // The folder's path as given.
  const std::string& Folder() const { return folder_; }
  // "<folder>\<name>", for lines that name a file.
  std::string PathOf(const std::string& name) const;

  // Keeps what stands under each of `names` now, a file or nothing, before any of them is
  // read: a file replaced, or written to another size, after this counts as changed even
  // where the run reads it afterwards, so that the run never takes a file an update wrote
  // while it read the folder; one whose mode, links or change time alone moved is taken
  // as read (see Vouch for its modification time).
  // One listing of the folder; only the names it holds are looked up.
  void Note(const std::vector<std::string>& names);
  // What stands under `name`, without opening it: 0 for a regular file, else an `error`
  // as a read would give it (ENOENT, EISDIR, ENODEV ...). A later Read still reads it.
  int Look(const std::string& name);
  // The file `name`: read on the first call, where it is larger than `maxBytes`, or than
  // `head` allows, it is not read (EFBIG): its size is compared from the opened file
  // before any byte is read (but the head's). Later calls answer what the first one
  // found, whatever their limits.
  const File& Read(const std::string& name, int64_t maxBytes = kWhole, const HeadLimit* head = nullptr);
  // The same for a text file: a UTF-8 byte-order mark before the text is not part of its
  // bytes (as some editors write one); a text that starts with a UTF-16 mark (as Windows
  // PowerShell writes text) keeps its bytes and gets `textFault`.
  const File& ReadText(const std::string& name, int64_t maxBytes);
  // Drops the bytes of a file read (once the run has built what it needs of them); what
  // else was found stays, and the digest its bytes had (Sha256).
  void Release(const std::string& name);
  // The SHA-256 (64 lower-case hexadecimal digits) of the bytes a read of `name` took
  // whole, as a file holds them (a text's byte-order mark included), computed once; empty
  // where no read took it whole.
  const std::string& Sha256(const std::string& name);

  // The bytes read of `name` are the ones the run expects (their digest is the one a
  // record holds): a modification time that moved between the first sight and the read
  // (touch) is then no change.
  void Vouch(const std::string& name);
  // From here on FirstChange looks at `names` only, and at nothing else the snapshot
  // has seen: the names whose files the run's work still depends on.
  void WatchOnly(const std::vector<std::string>& names);
  // The first entry noted, looked at or read (in that order of first sight) that is
  // changed against what the snapshot first saw (see above); kNone where every one is as
  // it was (or the folder did not open).
  EntryChange FirstChange();
  // The folder and its path now (see FolderState); kAsOpened where it did not open.
  FolderState FolderNow() const;
  // Watches every entry of the folder, whatever its name, for `seconds` at most and
  // returns the first one seen to be written, replaced, removed or created meanwhile,
  // as soon as it is seen: an update under way goes on writing. kNone where nothing
  // moved, or the folder did not open. Identities are compared, not bytes.
  EntryChange ChangeWithin(double seconds) const;

  // The name of an entry that the snapshot first saw as the file of `device` and
  // `inode`; empty for none.
  std::string NameOfFile(uint64_t device, uint64_t inode) const;
  // The names the snapshot first saw as symbolic links that lead nowhere.
  std::vector<std::string> DanglingNames() const;

  static constexpr int64_t kWhole = INT64_MAX;

 private:
  // What stands under a name: `error` 0 with the file's identity, or the look-up's error
  // (ENOENT where nothing is there).
  struct Entry {
    int error = 0;
    unsigned mode = 0;  // the file's type and permissions
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    bool dangling = false;  // listed, but a link that leads nowhere
    bool operator==(const Entry& other) const;
  };
  Entry LookUp(const std::string& name) const;
  // The folder's entry names, in `names`; false where it cannot be listed (a folder that
  // may be searched but not read), when each name is looked up instead.
  bool List(std::set<std::string>& names) const;
  // What stands under `name` now: nothing where the listing (when `listed`) lacks it,
  // else its look-up.
  Entry Now(const std::string& name, bool listed, const std::set<std::string>& names) const;
  // Keeps `entry` as what was first seen of `name`, unless something was seen before.
  void Sighted(const std::string& name, const Entry& entry);
  File ReadNow(const std::string& name, int64_t maxBytes, const HeadLimit* head);
  // True where the file `name` holds now, opened afresh, the very bytes the run read of
  // it; `opened` then takes its identity.
  bool SameBytesAsRead(const std::string& name, Entry& opened);

  std::string folder_;
  int fd_ = -1;
  int folderError_ = 0;
  uint64_t folderDevice_ = 0, folderInode_ = 0;
  std::map<std::string, File> files_;
  std::map<std::string, std::string> digests_;  // Sha256 of the files read
  struct Seen {
    std::string name;
    Entry first;                 // what stood under the name when first seen
    bool openedOther = false;    // the read opened another file than that
    bool writtenBeforeRead = false;  // the read found it modified since, at its size
    bool watched = true;         // FirstChange looks at it
  };
  std::vector<Seen> seen_;                 // in the order of first sight
  std::map<std::string, size_t> seenAt_;   // index into seen_
};
