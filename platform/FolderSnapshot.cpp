#include "platform/FolderSnapshot.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/NativePath.h"

namespace {

bool IsUtf16Mark(const std::string& bytes) {
  return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

// The attributes the snapshot compares, fresh from the file's server on a network file
// system.
constexpr unsigned kAttributes = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_NLINK;

int StatxAt(int dirfd, const char* name, int flags, struct statx& st) {
  return statx(dirfd, name, flags | AT_STATX_FORCE_SYNC, kAttributes, &st) == 0 ? 0 : errno;
}

}  // namespace

bool FolderSnapshot::File::Missing() const { return error == ENOENT || error == ENOTDIR; }

bool FolderSnapshot::Entry::operator==(const Entry& other) const {
  if (error != other.error) return false;
  return error != 0 || (mode == other.mode && device == other.device && inode == other.inode &&
                        size == other.size && modifiedSeconds == other.modifiedSeconds &&
                        modifiedNanoseconds == other.modifiedNanoseconds && changedSeconds == other.changedSeconds &&
                        changedNanoseconds == other.changedNanoseconds);
}

namespace {

template <class Entry>
Entry EntryOf(int error, const struct statx& st) {
  Entry entry;
  entry.error = error;
  if (error != 0) return entry;
  entry.mode = st.stx_mode;
  entry.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  entry.inode = st.stx_ino;
  entry.size = static_cast<int64_t>(st.stx_size);
  entry.modifiedSeconds = st.stx_mtime.tv_sec;
  entry.modifiedNanoseconds = st.stx_mtime.tv_nsec;
  entry.changedSeconds = st.stx_ctime.tv_sec;
  entry.changedNanoseconds = st.stx_ctime.tv_nsec;
  return entry;
}

}  // namespace

FolderSnapshot::FolderSnapshot(const std::string& folder) : folder_(folder) {
  const std::string native = NativePath(folder);
  if (native.empty()) {
    folderError_ = ENOENT;
    return;
  }
  // A handle that only names the folder: no read permission on it is needed, but every
  // look-up through it needs permission to search it, which "." tries at once.
  fd_ = open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct statx st {};
  if (fd_ < 0 || (folderError_ = StatxAt(fd_, ".", 0, st)) != 0) {
    if (fd_ < 0) folderError_ = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  folderDevice_ = makedev(st.stx_dev_major, st.stx_dev_minor);
  folderInode_ = st.stx_ino;
}

FolderSnapshot::~FolderSnapshot() {
  if (fd_ >= 0) close(fd_);
}

std::string FolderSnapshot::PathOf(const std::string& name) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

FolderSnapshot::Entry FolderSnapshot::LookUp(const std::string& name) const {
  Entry entry;
  if (fd_ < 0) {
    entry.error = folderError_;
    return entry;
  }
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    entry.error = ENOENT;
    return entry;
  }
  struct statx st {};
  return EntryOf<Entry>(StatxAt(fd_, name.c_str(), 0, st), st);
}

void FolderSnapshot::Sighted(const std::string& name, const Entry& entry) {
  if (fd_ < 0 || seenAt_.count(name) != 0) return;
  seenAt_[name] = seen_.size();
  seen_.push_back({name, entry});
}

void FolderSnapshot::Note(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (seenAt_.count(name) == 0) Sighted(name, LookUp(name));
}

namespace {

// A read's error for an entry that is there but is no regular file.
int NotAFileError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

}  // namespace

int FolderSnapshot::Look(const std::string& name) {
  const auto found = files_.find(name);
  if (found != files_.end()) return found->second.error;
  const Entry entry = LookUp(name);
  Sighted(name, entry);
  if (entry.error != 0) return entry.error;
  return S_ISREG(entry.mode) ? 0 : NotAFileError(entry.mode);
}

FolderSnapshot::File FolderSnapshot::ReadNow(const std::string& name, int64_t maxBytes) {
  File file;
  // What is not a regular file is named without being opened: opening a device or a pipe
  // may wait or act.
  const Entry before = LookUp(name);
  Sighted(name, before);
  if (before.error != 0) {
    file.error = before.error;
    return file;
  }
  if (!S_ISREG(before.mode)) {
    file.error = NotAFileError(before.mode);
    return file;
  }
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  // The entry may have changed between the look-up and the open: the open file decides.
  struct statx st {};
  const int statError = StatxAt(fd, "", AT_EMPTY_PATH, st);
  if (statError != 0 || !S_ISREG(st.stx_mode)) {
    file.error = statError != 0 ? statError : NotAFileError(st.stx_mode);
    close(fd);
    return file;
  }
  // A file that is not what the snapshot first saw under its name was written or
  // replaced since: FirstChange tells it from here on, whatever becomes of it later.
  const Entry opened = EntryOf<Entry>(0, st);
  Seen& seen = seen_[seenAt_.at(name)];
  if (seen.first.error == 0 && !(seen.first == opened)) seen.openedOther = true;
  file.size = opened.size;
  if (opened.size > maxBytes) {
    file.error = EFBIG;
    close(fd);
    return file;
  }
  // Read to the end, whatever the size said: a file may grow or shrink meanwhile.
  try {
    file.bytes.reserve(static_cast<size_t>(opened.size));
    char buffer[64 * 1024];
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        file.error = errno;
        break;
      }
      if (n == 0) break;
      file.bytes.append(buffer, static_cast<size_t>(n));
      if (static_cast<int64_t>(file.bytes.size()) > maxBytes) {
        file.error = EFBIG;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    file.error = ENOMEM;
  }
  close(fd);
  if (file.error != 0) {
    if (file.error == EFBIG) file.size = static_cast<int64_t>(file.bytes.size());
    std::string().swap(file.bytes);
    return file;
  }
  file.size = static_cast<int64_t>(file.bytes.size());
  return file;
}

const FolderSnapshot::File& FolderSnapshot::Read(const std::string& name, int64_t maxBytes) {
  const auto found = files_.find(name);
  if (found != files_.end()) return found->second;
  File file;
  if (fd_ < 0) {
    file.error = folderError_;
  } else if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    file.error = ENOENT;
  } else {
    file = ReadNow(name, maxBytes);
  }
  return files_.emplace(name, std::move(file)).first->second;
}

const FolderSnapshot::File& FolderSnapshot::ReadText(const std::string& name, int64_t maxBytes) {
  const bool first = files_.find(name) == files_.end();
  const File& read = Read(name, maxBytes);
  if (!first || read.error != 0) return read;
  File& file = files_.find(name)->second;
  if (file.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file.bytes.erase(0, 3);
  } else if (IsUtf16Mark(file.bytes)) {
    file.textFault = "it is UTF-16 text, as Windows PowerShell saves text; save it as UTF-8 or ASCII text";
  }
  return file;
}

void FolderSnapshot::Release(const std::string& name) {
  const auto found = files_.find(name);
  if (found == files_.end()) return;
  std::string().swap(found->second.bytes);  // an assignment would keep the buffer
  found->second.released = true;
}

FolderSnapshot::EntryChange FolderSnapshot::FirstChange() const {
  for (const Seen& seen : seen_) {
    const Entry& was = seen.first;
    const Entry now = LookUp(seen.name);
    if (seen.openedOther) return {seen.name, Change::kWritten};
    if (was == now) continue;
    const bool wasThere = was.error != ENOENT && was.error != ENOTDIR;
    const bool isThere = now.error != ENOENT && now.error != ENOTDIR;
    const Change change = wasThere && !isThere ? Change::kRemoved : !wasThere && isThere ? Change::kAppeared
                                                                                         : Change::kWritten;
    return {seen.name, change};
  }
  return {};
}

FolderSnapshot::FolderState FolderSnapshot::FolderNow() const {
  if (fd_ < 0) return FolderState::kAsOpened;
  struct statx st {};
  if (StatxAt(AT_FDCWD, NativePath(folder_).c_str(), 0, st) == 0) {
    const bool same = makedev(st.stx_dev_major, st.stx_dev_minor) == folderDevice_ && st.stx_ino == folderInode_;
    return same ? FolderState::kAsOpened : FolderState::kElsewhere;
  }
  // The path leads nowhere now: the folder removed, or renamed away.
  if (StatxAt(fd_, "", AT_EMPTY_PATH, st) == 0 && st.stx_nlink == 0) return FolderState::kRemoved;
  return FolderState::kGone;
}
