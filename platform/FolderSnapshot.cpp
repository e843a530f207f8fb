#include "platform/FolderSnapshot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/FileDigest.h"
#include "platform/NativePath.h"

namespace {

constexpr const char* kUtf8Mark = "\xEF\xBB\xBF";

bool IsUtf16Mark(const std::string& bytes) {
  return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

// The attributes the snapshot compares, fresh from the file's server on a network file
// system.
constexpr unsigned kAttributes = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME |
                                 STATX_NLINK;

int StatxAt(int dirfd, const char* name, int flags, struct statx& st) {
  return statx(dirfd, name, flags | AT_STATX_FORCE_SYNC, kAttributes, &st) == 0 ? 0 : errno;
}

bool NothingThere(int error) { return error == ENOENT || error == ENOTDIR; }

// A read's error for an entry that is there but is no regular file.
int NotAFileError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

bool ValidName(const std::string& name) { return !name.empty() && name.find_first_of("/\\") == std::string::npos; }

}  // namespace

bool FolderSnapshot::File::Missing() const { return NothingThere(error); }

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
  if (!ValidName(name)) {
    entry.error = ENOENT;
    return entry;
  }
  struct statx st {};
  return EntryOf<Entry>(StatxAt(fd_, name.c_str(), 0, st), st);
}

bool FolderSnapshot::List(std::set<std::string>& names) const {
  names.clear();
  if (fd_ < 0) return false;
  // The handle names the folder only; a listing needs one opened for reading. The open
  // revalidates the folder with its server on a network file system.
  const int listFd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
  const bool whole = errno == 0;
  closedir(dir);
  return whole;
}

FolderSnapshot::Entry FolderSnapshot::Now(const std::string& name, bool listed,
                                          const std::set<std::string>& names) const {
  if (listed && names.count(name) == 0) {
    Entry absent;
    absent.error = ENOENT;
    return absent;
  }
  Entry entry = LookUp(name);
  // Listed (or, unlisted, there as itself), yet nothing is there when followed: a link
  // that leads nowhere.
  if (entry.error == ENOENT && ValidName(name)) {
    struct statx st {};
    entry.dangling = listed || StatxAt(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, st) == 0;
  }
  return entry;
}

void FolderSnapshot::Sighted(const std::string& name, const Entry& entry) {
  if (fd_ < 0 || seenAt_.count(name) != 0) return;
  seenAt_[name] = seen_.size();
  seen_.push_back({name, entry});
}

void FolderSnapshot::Note(const std::vector<std::string>& names) {
  if (fd_ < 0) return;
  std::set<std::string> listedNames;
  const bool listed = List(listedNames);
  for (const std::string& name : names)
    if (seenAt_.count(name) == 0) Sighted(name, Now(name, listed, listedNames));
}

int FolderSnapshot::Look(const std::string& name) {
  const auto found = files_.find(name);
  if (found != files_.end()) return found->second.error;
  const auto seen = seenAt_.find(name);
  const Entry entry = seen != seenAt_.end() ? seen_[seen->second].first : LookUp(name);
  Sighted(name, entry);
  if (entry.error != 0) return entry.error;
  return S_ISREG(entry.mode) ? 0 : NotAFileError(entry.mode);
}

FolderSnapshot::File FolderSnapshot::ReadNow(const std::string& name, int64_t maxBytes, const HeadLimit* head) {
  File file;
  // What the note saw is what the run reads, or a change: a file that was not there is
  // missing for this run, whatever stands there now (FirstChange tells it), and what is
  // not a regular file is named without being opened (opening a device or a pipe may
  // wait or act). A name not noted is looked up first.
  const auto seenAt = seenAt_.find(name);
  const Entry before = seenAt != seenAt_.end() ? seen_[seenAt->second].first : LookUp(name);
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
  // The entry may have changed between the first sight and the open: the open file
  // decides.
  struct statx st {};
  const int statError = StatxAt(fd, "", AT_EMPTY_PATH, st);
  if (statError != 0 || !S_ISREG(st.stx_mode)) {
    file.error = statError != 0 ? statError : NotAFileError(st.stx_mode);
    close(fd);
    return file;
  }
  // Another file than the snapshot first saw under its name, or the same one at another
  // size, was replaced or written since: FirstChange tells it from here on, whatever
  // becomes of it later. Where only its mode, links or change time moved (chmod, chgrp, a
  // hard link, touch -a), no byte did: what is read now is what the run takes, and later
  // looks compare with its bytes. Where its modification time moved too (touch, or a
  // write in place at the same size), it is a change unless Vouch says the bytes read
  // are the ones the run expects.
  const Entry opened = EntryOf<Entry>(0, st);
  Seen& seen = seen_[seenAt_.at(name)];
  if (seen.first.error == 0 && !(seen.first == opened)) {
    if (seen.first.device == opened.device && seen.first.inode == opened.inode && seen.first.size == opened.size) {
      seen.writtenBeforeRead = seen.first.modifiedSeconds != opened.modifiedSeconds ||
                               seen.first.modifiedNanoseconds != opened.modifiedNanoseconds;
      seen.first = opened;
    } else {
      seen.openedOther = true;
    }
  }
  file.size = opened.size;
  if (opened.size > maxBytes) {
    file.error = EFBIG;
    close(fd);
    return file;
  }
  if (head != nullptr && head->most) {
    std::string bytes(head->headBytes, '\0');
    ssize_t n;
    do {
      n = pread(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      file.error = errno;
      close(fd);
      return file;
    }
    bytes.resize(static_cast<size_t>(n));
    const int64_t most = head->most(bytes);
    if (most >= 0 && opened.size > most) {
      file.error = EFBIG;
      file.stated = most;
      file.bytes = std::move(bytes);
      close(fd);
      return file;
    }
    if (most >= 0) maxBytes = std::min(maxBytes, most);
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

const FolderSnapshot::File& FolderSnapshot::Read(const std::string& name, int64_t maxBytes, const HeadLimit* head) {
  const auto found = files_.find(name);
  if (found != files_.end()) return found->second;
  File file;
  if (fd_ < 0) {
    file.error = folderError_;
  } else if (!ValidName(name)) {
    file.error = ENOENT;
  } else {
    file = ReadNow(name, maxBytes, head);
  }
  return files_.emplace(name, std::move(file)).first->second;
}

const FolderSnapshot::File& FolderSnapshot::ReadText(const std::string& name, int64_t maxBytes) {
  const bool first = files_.find(name) == files_.end();
  const File& read = Read(name, maxBytes);
  if (!first || read.error != 0) return read;
  File& file = files_.find(name)->second;
  if (file.bytes.compare(0, 3, kUtf8Mark) == 0) {
    // The digest is the file's: taken before the mark goes.
    Sha256(name);
    file.bytes.erase(0, 3);
  } else if (IsUtf16Mark(file.bytes)) {
    file.textFault = "it is UTF-16 text, as Windows PowerShell saves text; save it as UTF-8 or ASCII text";
  }
  return file;
}

const std::string& FolderSnapshot::Sha256(const std::string& name) {
  static const std::string kNone;
  const auto known = digests_.find(name);
  if (known != digests_.end()) return known->second;
  const auto found = files_.find(name);
  if (found == files_.end() || found->second.error != 0 || found->second.released) return kNone;
  return digests_[name] = Sha256Hex(found->second.bytes);
}

void FolderSnapshot::Release(const std::string& name) {
  const auto found = files_.find(name);
  if (found == files_.end()) return;
  // Kept so that a later look can tell the same bytes from new ones.
  Sha256(name);
  std::string().swap(found->second.bytes);  // an assignment would keep the buffer
  found->second.released = true;
}

void FolderSnapshot::Vouch(const std::string& name) {
  const auto seen = seenAt_.find(name);
  if (seen != seenAt_.end()) seen_[seen->second].writtenBeforeRead = false;
}

void FolderSnapshot::WatchOnly(const std::vector<std::string>& names) {
  const std::set<std::string> kept(names.begin(), names.end());
  for (Seen& seen : seen_) seen.watched = kept.count(seen.name) != 0;
}

bool FolderSnapshot::SameBytesAsRead(const std::string& name, Entry& opened) {
  const std::string digest = Sha256(name);
  if (digest.empty()) return false;
  const int64_t size = files_.at(name).size;
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct statx st {};
  bool same = StatxAt(fd, "", AT_EMPTY_PATH, st) == 0 && S_ISREG(st.stx_mode) &&
              static_cast<int64_t>(st.stx_size) == size;
  if (same) {
    std::string hex;
    int64_t bytes = 0;
    int error = 0;
    same = Sha256HexOfOpenFile(fd, hex, bytes, error) && bytes == size && hex == digest;
    opened = EntryOf<Entry>(0, st);
  }
  close(fd);
  return same;
}

FolderSnapshot::EntryChange FolderSnapshot::FirstChange() {
  if (fd_ < 0) return {};
  std::set<std::string> names;
  const bool listed = List(names);
  for (Seen& seen : seen_) {
    if (!seen.watched) continue;
    if (seen.openedOther || seen.writtenBeforeRead) return {seen.name, Change::kWritten};
    const Entry& was = seen.first;
    const Entry now = Now(seen.name, listed, names);
    if (was == now) continue;
    const bool wasThere = !NothingThere(was.error);
    const bool isThere = !NothingThere(now.error);
    if (wasThere && !isThere) return {seen.name, Change::kRemoved};
    if (!wasThere && isThere) return {seen.name, Change::kAppeared};
    if (!wasThere) continue;  // nothing there, for one reason or another
    // A file whose identity moved, the same size: changed only where its bytes did.
    Entry opened;
    if (was.error == 0 && now.error == 0 && S_ISREG(was.mode) && S_ISREG(now.mode) && was.size == now.size &&
        files_.count(seen.name) != 0 && SameBytesAsRead(seen.name, opened)) {
      seen.first = opened;
      continue;
    }
    return {seen.name, Change::kWritten};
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

FolderSnapshot::EntryChange FolderSnapshot::ChangeWithin(double seconds) const {
  if (fd_ < 0) return {};
  // Every entry as it stands now; an entry that cannot be followed (a link that leads
  // nowhere) by the link itself.
  const auto entryNow = [&](const std::string& name) {
    struct statx st {};
    int error = StatxAt(fd_, name.c_str(), 0, st);
    if (error == ENOENT) error = StatxAt(fd_, name.c_str(), AT_SYMLINK_NOFOLLOW, st);
    return EntryOf<Entry>(error, st);
  };
  const auto folderNow = [&] {
    struct statx st {};
    return EntryOf<Entry>(StatxAt(fd_, "", AT_EMPTY_PATH, st), st);
  };
  const Entry folder = folderNow();
  std::set<std::string> names;
  if (!List(names)) return {};
  std::map<std::string, Entry> entries;
  for (const std::string& name : names)
    if (name != "." && name != "..") entries[name] = entryNow(name);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& [name, was] : entries) {
      const Entry now = entryNow(name);
      if (now == was) continue;
      return {name, NothingThere(now.error) ? Change::kRemoved : Change::kWritten};
    }
    // An entry created, removed or renamed moves the folder's own times.
    if (folderNow() == folder) continue;
    std::set<std::string> after;
    if (!List(after)) return {".", Change::kWritten};
    for (const std::string& name : after)
      if (name != "." && name != ".." && entries.count(name) == 0) return {name, Change::kAppeared};
    for (const auto& [name, was] : entries)
      if (after.count(name) == 0) return {name, Change::kRemoved};
    return {".", Change::kWritten};
  }
  return {};
}

std::string FolderSnapshot::NameOfFile(uint64_t device, uint64_t inode) const {
  for (const Seen& seen : seen_)
    if (seen.first.error == 0 && seen.first.device == device && seen.first.inode == inode) return seen.name;
  return "";
}

std::vector<std::string> FolderSnapshot::DanglingNames() const {
  std::vector<std::string> names;
  for (const Seen& seen : seen_)
    if (seen.first.dangling) names.push_back(seen.name);
  return names;
}
