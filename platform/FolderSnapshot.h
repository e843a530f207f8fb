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
// removed or created since: an entry counts as changed when it is another file, or a
// file of another size, modification time or change time (which no tool can set back),
// or when something stands where nothing stood, or the other way round. Entries are
// looked up with the attributes synchronised with the file's server (statx's
// AT_STATX_FORCE_SYNC), so that on a network file system a change made by another
// machine is not hidden by this machine's cache of attributes.
//
// Names are file names inside the folder ("clf", "setting.txt"); a name holding a
// separator is refused (ENOENT). The folder's path is the program's spelling ("\" or "/").
// One thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class FolderSnapshot {
 public:
  // What a read found. `error` is 0 for a regular file read whole into `bytes`; else
  // ENOENT or ENOTDIR where nothing is there (a link that leads nowhere included),
  // EISDIR for a folder, ENODEV for anything else that is not a regular file (a device,
  // a pipe: never opened), EFBIG for a file above the size its reader allows (not read),
  // ENOMEM for one whose bytes do not fit in the memory the process may take, or the
  // system's number for an open or a read that failed (EACCES ...).
  struct File {
    int error = 0;
    int64_t size = 0;         // the bytes read; for EFBIG and ENOMEM the size the file has
    std::string bytes;        // the file's bytes (a text's without its byte-order mark)
    std::string textFault;    // ReadText: why the bytes are no text this program reads
    bool released = false;    // Release dropped the bytes
    bool Missing() const;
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
  // read: a file written or replaced after this counts as changed even where the run
  // reads it afterwards, so that the run never takes a file an update wrote while it
  // read the folder.
  void Note(const std::vector<std::string>& names);
  // What stands under `name`, without opening it: 0 for a regular file, else an `error`
  // as a read would give it (ENOENT, EISDIR, ENODEV ...). A later Read still reads it.
  int Look(const std::string& name);
  // The file `name`: read on the first call, where it is larger than `maxBytes` it is not
  // read (EFBIG): its size is compared from the opened file before any byte is read.
  // Later calls answer what the first one found, whatever their limit.
  const File& Read(const std::string& name, int64_t maxBytes = kWhole);
  // The same for a text file: a UTF-8 byte-order mark before the text is not part of its
  // bytes (as some editors write one); a text that starts with a UTF-16 mark (as Windows
  // PowerShell writes text) keeps its bytes and gets `textFault`.
  const File& ReadText(const std::string& name, int64_t maxBytes);
  // Drops the bytes of a file read (once the run has built what it needs of them); what
  // else was found stays.
  void Release(const std::string& name);

  // The first entry noted, looked at or read (in that order of first sight) that is not
  // as the snapshot first saw it; kNone where every one is (or the folder did not open).
  EntryChange FirstChange() const;
  // The folder and its path now (see FolderState); kAsOpened where it did not open.
  FolderState FolderNow() const;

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
    bool operator==(const Entry& other) const;
  };
  Entry LookUp(const std::string& name) const;
  // Keeps `entry` as what was first seen of `name`, unless something was seen before.
  void Sighted(const std::string& name, const Entry& entry);
  File ReadNow(const std::string& name, int64_t maxBytes);

  std::string folder_;
  int fd_ = -1;
  int folderError_ = 0;
  uint64_t folderDevice_ = 0, folderInode_ = 0;
  std::map<std::string, File> files_;
  struct Seen {
    std::string name;
    Entry first;                 // what stood under the name when first seen
    bool openedOther = false;    // the read opened another file than that
  };
  std::vector<Seen> seen_;                 // in the order of first sight
  std::map<std::string, size_t> seenAt_;   // index into seen_
};
