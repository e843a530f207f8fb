#pragma once
// The files of one folder as a run reads them, each read once and held in memory.
//
// The folder is opened once, its path and links resolved at that moment; every file is
// then looked up relative to that handle, opened at most once and read whole. A run that
// checks these bytes and builds its work from them is not touched by what happens to the
// folder's path later: renamed away and another folder renamed into its place, a link to
// it switched to another folder, files written over in place or replaced by new ones.
// ChangedFile tells whether a file it read has been written or replaced since.
//
// Names are file names inside the folder ("clf", "setting.txt"); a name holding a
// separator is refused (ENOENT). The folder's path is the program's spelling ("\" or "/").
// One thread only.
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class FolderSnapshot {
 public:
  // What a read found. `error` is 0 for a regular file read whole into `bytes`; else
  // ENOENT or ENOTDIR where nothing is there (a link that leads nowhere included),
  // EISDIR for a folder, ENODEV for anything else that is not a regular file (a device,
  // a pipe: never opened), EFBIG for a file above the size its reader allows, or the
  // system's number for an open or a read that failed (EACCES ...).
  struct File {
    int error = 0;
    int64_t size = 0;         // bytes read
    std::string bytes;        // the file's bytes (a text's without its byte-order mark)
    std::string textFault;    // ReadText: why the bytes are no text this program reads
    bool released = false;    // Release dropped the bytes
    bool Missing() const;
  };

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

  // The file `name`: read on the first call, where it is larger than `maxBytes` it is not
  // read (EFBIG); later calls answer what the first one found, whatever their limit.
  const File& Read(const std::string& name, int64_t maxBytes = kWhole);
  // The same for a text file: a UTF-8 byte-order mark before the text is not part of its
  // bytes (as some editors write one); a text that starts with a UTF-16 mark (as Windows
  // PowerShell writes text) keeps its bytes and gets `textFault`.
  const File& ReadText(const std::string& name, int64_t maxBytes);
  // Drops the bytes of a file read (once the run has built what it needs of them); what
  // else was found stays.
  void Release(const std::string& name);

  // The first file read (in the order of reading) whose entry in the folder is now
  // another file, or whose size or modification time differ from when it was opened:
  // written over or replaced since. Empty when none is (or the folder did not open).
  std::string ChangedFile() const;

  static constexpr int64_t kWhole = INT64_MAX;

 private:
  struct Identity {
    bool opened = false;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
  };
  File ReadNow(const std::string& name, int64_t maxBytes, Identity& identity) const;

  std::string folder_;
  int fd_ = -1;
  int folderError_ = 0;
  std::map<std::string, File> files_;
  std::vector<std::pair<std::string, Identity>> opened_;  // in the order of reading
};
