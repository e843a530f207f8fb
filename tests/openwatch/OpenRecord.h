#pragma once
// The files that a test's own process opens while a record is kept: every call of the C
// library that opens a file or folder by name, made by the project's code, the C++
// library's streams or anything else in the process, on any thread, in the order made.
// The entry points of OpenEntries.cpp, linked into the test program, show each open to
// the record; nothing of it is in the program. An open that a sanitizer or the C library
// makes inside another call (opendir's own, say) is not seen.
#include <string>
#include <vector>

struct OpenedFile {
  std::string kind;  // "r" (read only), "w" (may write) or "d" (a folder)
  bool opened = false;  // false for a call that returned no file (a missing name)
  std::string path;  // as the call resolved it (see OpenEntries.h)
};

// Records from its construction to its destruction; one at a time.
class OpenRecord {
 public:
  OpenRecord();
  ~OpenRecord();
  OpenRecord(const OpenRecord&) = delete;
  OpenRecord& operator=(const OpenRecord&) = delete;

  // The opens of paths in `folder` (at any depth, the folder itself as "."), each with
  // its path relative to the folder. A path counts as in the folder by the folder's
  // name as given and by its real path, links resolved: an openat call through a
  // descriptor resolves to the latter.
  std::vector<OpenedFile> OpensIn(const std::string& folder) const;

  // Forgets the opens recorded so far.
  void Clear();

 private:
  std::vector<OpenedFile> opens_;

  friend void OpenWatchAfter(const char* kind, bool opened, const char* path);
};
