#include "platform/FolderSnapshot.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NativePath.h"

namespace {

bool IsUtf16Mark(const std::string& bytes) {
  return bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0;
}

}  // namespace

bool FolderSnapshot::File::Missing() const { return error == ENOENT || error == ENOTDIR; }

FolderSnapshot::FolderSnapshot(const std::string& folder) : folder_(folder) {
  const std::string native = NativePath(folder);
  if (native.empty()) {
    folderError_ = ENOENT;
    return;
  }
  // A handle that only names the folder: no read permission on it is needed, but every
  // look-up through it needs permission to search it, which "." tries at once.
  fd_ = open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || fstatat(fd_, ".", &st, 0) != 0) {
    folderError_ = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

FolderSnapshot::~FolderSnapshot() {
  if (fd_ >= 0) close(fd_);
}

std::string FolderSnapshot::PathOf(const std::string& name) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

FolderSnapshot::File FolderSnapshot::ReadNow(const std::string& name, int64_t maxBytes, Identity& identity) const {
  File file;
  if (fd_ < 0) {
    file.error = folderError_;
    return file;
  }
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
    file.error = ENOENT;
    return file;
  }
  // What is not a regular file is named without being opened: opening a device or a pipe
  // may wait or act.
  struct stat st {};
  if (fstatat(fd_, name.c_str(), &st, 0) != 0) {
    file.error = errno;
    return file;
  }
  if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
    file.error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return file;
  }
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  // The entry may have changed between the look-up and the open: the open file decides.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    close(fd);
    return file;
  }
  identity = {true, st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
              static_cast<int64_t>(st.st_mtim.tv_nsec)};
  if (static_cast<int64_t>(st.st_size) > maxBytes) {
    file.error = EFBIG;
    close(fd);
    return file;
  }
  // Read to the end, whatever the size said: a file may grow or shrink meanwhile.
  file.bytes.reserve(static_cast<size_t>(st.st_size));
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
  close(fd);
  if (file.error != 0) {
    std::string().swap(file.bytes);
    return file;
  }
  file.size = static_cast<int64_t>(file.bytes.size());
  return file;
}

const FolderSnapshot::File& FolderSnapshot::Read(const std::string& name, int64_t maxBytes) {
  const auto found = files_.find(name);
  if (found != files_.end()) return found->second;
  Identity identity;
  File file = ReadNow(name, maxBytes, identity);
  if (identity.opened) opened_.emplace_back(name, identity);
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

std::string FolderSnapshot::ChangedFile() const {
  for (const auto& [name, was] : opened_) {
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, 0) != 0 || st.st_dev != was.device || st.st_ino != was.inode ||
        static_cast<int64_t>(st.st_size) != was.size || static_cast<int64_t>(st.st_mtim.tv_sec) != was.modifiedSeconds ||
        static_cast<int64_t>(st.st_mtim.tv_nsec) != was.modifiedNanoseconds)
      return name;
  }
  return "";
}
