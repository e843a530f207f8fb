#include "platform/NativePath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/Fatal.h"

namespace {
std::function<void(const std::string&, bool)> gCreationWatch;  // test-only
}  // namespace

std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  if (path.empty()) return nullptr;
  // An open that may create a file is a held step (see FatalExitHold).
  const bool creates = mode != nullptr && std::strpbrk(mode, "wa+") != nullptr;
  if (!creates) return std::fopen(NativePath(path).c_str(), mode);
  FatalExitHold hold;
  return std::fopen(NativePath(path).c_str(), mode);
}

bool OpenInputStream(std::ifstream& in, const std::string& path, std::ios::openmode mode) {
  if (path.empty()) return false;
  in.open(NativePath(path), mode);
  return in.is_open();
}

bool OpenOutputStream(std::ofstream& out, const std::string& path, std::ios::openmode mode) {
  if (path.empty()) return false;
  FatalExitHold hold;
  out.open(NativePath(path), mode);
  return out.is_open();
}

std::string HoldingFolder(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

std::string FileNameOf(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(NativePath(path), ec);
}

bool IsMissingPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // status() reports not_found only for ENOENT and ENOTDIR; other failures give none.
  return std::filesystem::status(NativePath(path), ec).type() == std::filesystem::file_type::not_found;
}

bool IsRegularFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(NativePath(path), ec);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(NativePath(a), NativePath(b), ec);
  return same && !ec;
}

bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat st {};
  if (path.empty() || stat(NativePath(path).c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(NativePath(path), ec);
  return ec ? "" : resolved.string();
}

namespace {

bool SameId(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file that exists, with its identity (links followed).
struct FoundFile {
  std::string path;
  struct stat id;
};

bool AnyIdOf(const std::vector<FoundFile>& files, const struct stat& st) {
  return std::any_of(files.begin(), files.end(), [&](const FoundFile& f) { return SameId(f.id, st); });
}

// The files of `files` that exist, each with its own identity.
std::vector<FoundFile> ExistingFiles(const std::vector<std::string>& files) {
  std::vector<FoundFile> found;
  for (const std::string& file : files) {
    struct stat st {};
    if (!file.empty() && stat(NativePath(file).c_str(), &st) == 0) found.push_back({file, st});
  }
  return found;
}

// True when the folder holds one of the files under its own file name: a look-up of
// each name, which needs no permission to list the folder.
bool HoldsUnderOwnName(const std::string& nativeFolder, const std::vector<FoundFile>& found) {
  for (const FoundFile& f : found) {
    const std::string entry = nativeFolder + "/" + NativePath(FileNameOf(f.path));
    struct stat st {};
    if (stat(entry.c_str(), &st) == 0 && AnyIdOf(found, st)) return true;
  }
  return false;
}

// True when a file of one name on the folder's device lies in the folder (`held` is its
// identity). Otherwise `sought` takes the inodes that a listing must look for: those of
// the files of several names on the folder's device.
bool HoldsTheOneName(const std::string& folder, const struct stat& held, const std::vector<FoundFile>& found,
                     std::vector<ino_t>& sought) {
  for (const FoundFile& f : found) {
    if (f.id.st_dev != held.st_dev) continue;
    if (f.id.st_nlink > 1) {
      sought.push_back(f.id.st_ino);
    } else if (IsSameFile(HoldingFolder(ResolvedPath(f.path)), folder)) {
      return true;
    }
  }
  return false;
}

// One pass over the folder's entry names for an entry that is one of the files under
// another name: a call per entry only for a name whose inode number is sought and for a
// link (or an entry of unknown type). A folder that cannot be listed may hold a symbolic
// link to a file under another name, whatever its link count and device: kUnlisted then,
// the system's error number in `listError` when given.
FolderSearch ListFolderFor(const std::string& nativeFolder, const struct stat& held,
                           const std::vector<FoundFile>& found, const std::vector<ino_t>& sought, int* listError) {
  DIR* listing = opendir(nativeFolder.c_str());
  if (listing == nullptr) {
    if (listError != nullptr) *listError = errno;
    return FolderSearch::kUnlisted;
  }
  FolderSearch result = FolderSearch::kHoldsNot;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) {
        if (listError != nullptr) *listError = errno;
        result = FolderSearch::kUnlisted;
      }
      break;
    }
    struct stat st {};
    if (std::find(sought.begin(), sought.end(), entry->d_ino) != sought.end()) {
      // The entry's own inode, as the listing gives it; confirmed where a file system's
      // listing numbers differ from its files'.
      if (fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == held.st_dev &&
          std::find(sought.begin(), sought.end(), st.st_ino) != sought.end()) {
        result = FolderSearch::kHolds;
        break;
      }
    }
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    if (entry->d_type == DT_UNKNOWN &&
        (fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)))
      continue;
    if (fstatat(dirfd(listing), entry->d_name, &st, 0) == 0 && AnyIdOf(found, st)) {
      result = FolderSearch::kHolds;
      break;
    }
  }
  closedir(listing);
  return result;
}

}  // namespace

FolderSearch SearchFolderFor(const std::string& folder, const std::vector<std::string>& files, int* listError) {
  if (listError != nullptr) *listError = 0;
  if (folder.empty()) return FolderSearch::kHoldsNot;
  const std::string nativeFolder = NativePath(folder);
  struct stat held {};
  if (stat(nativeFolder.c_str(), &held) != 0 || !S_ISDIR(held.st_mode)) return FolderSearch::kHoldsNot;
  const std::vector<FoundFile> found = ExistingFiles(files);
  if (found.empty()) return FolderSearch::kHoldsNot;
  if (HoldsUnderOwnName(nativeFolder, found)) return FolderSearch::kHolds;
  std::vector<ino_t> sought;
  if (HoldsTheOneName(folder, held, found, sought)) return FolderSearch::kHolds;
  return ListFolderFor(nativeFolder, held, found, sought, listError);
}

int FolderError(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat st {};
  if (stat(NativePath(path).c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int FolderWriteError(const std::string& path) {
  if (path.empty()) return ENOENT;
  return faccessat(AT_FDCWD, NativePath(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int FileReadError(const std::string& path, int64_t* size) {
  if (path.empty()) return ENOENT;
  const std::string native = NativePath(path);
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENODEV;
  if (faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0) return errno;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return 0;
}

int ReplaceError(const std::string& path) {
  if (path.empty() || geteuid() == 0) return 0;
  struct stat entry {};
  struct stat folder {};
  if (lstat(NativePath(path).c_str(), &entry) != 0 || stat(NativePath(HoldingFolder(path)).c_str(), &folder) != 0)
    return 0;  // nothing to replace, or a folder the write reports itself
  const uid_t user = geteuid();
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  return sticky && entry.st_uid != user && folder.st_uid != user ? EPERM : 0;
}

std::string EntryPath(const std::string& path) {
  if (path.empty()) return "";
  const std::filesystem::path native(NativePath(path));
  const std::filesystem::path name = native.filename();
  if (name.empty() || name == "." || name == "..") return "";
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::absolute(native, ec).parent_path();
  if (ec) return "";
  const std::filesystem::path folder = std::filesystem::weakly_canonical(parent, ec);
  return ec ? "" : (folder / name).lexically_normal().string();
}

std::string DanglingLinkEnd(const std::string& path) {
  if (path.empty()) return "";
  std::error_code ec;
  std::filesystem::path at(NativePath(path));
  // Follows the chain by hand: each target is read beside the folder where its link
  // really lies, as the system reads it. The system follows at most kMaxLinks links in
  // one look-up, the links of the folders on the way included: the end is confirmed by
  // a look-up of the whole path, which then finds nothing rather than too many links.
  constexpr int kMaxLinks = 40;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) {
      if (hop == 0 || errno != ENOENT) return "";
      return stat(NativePath(path).c_str(), &st) != 0 && errno == ENOENT ? EntryPath(at.string()) : "";
    }
    if (!S_ISLNK(st.st_mode) || hop == kMaxLinks) return "";
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) return "";
    const std::filesystem::path folder = std::filesystem::absolute(at, ec).parent_path();
    if (ec) return "";
    at = target.is_absolute() ? target : folder / target;
  }
  return "";
}

std::string FitFileName(const std::string& stem, const std::string& tail, size_t limit) {
  if (tail.size() > limit) return "";
  if (stem.size() + tail.size() <= limit) return stem + tail;
  size_t keep = limit - tail.size();
  // The first byte left out must not continue a character (10xxxxxx); one character
  // has at most three such bytes.
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80; ++back) --keep;
  return stem.substr(0, keep) + tail;
}

std::string CreateUniqueFile(const std::string& stem, const std::string& mark, const std::string& suffix,
                             const std::function<void(const std::string& name, bool reserved)>& reserve) {
  const size_t separator = stem.find_last_of("/\\");
  const std::string folder = HoldingFolder(stem);
  const std::string fileStem = FileNameOf(stem);
  const std::string prefix = separator == std::string::npos ? "" : stem.substr(0, separator + 1);
  const long nameMax = pathconf(NativePath(folder).c_str(), _PC_NAME_MAX);
  const size_t limit = nameMax > 0 ? static_cast<size_t>(nameMax) : 255;
  const std::string pid = std::to_string(static_cast<long long>(getpid()));
  FatalExitHold hold;
  for (int n = 0; n < 100; ++n) {
    const std::string fileName = FitFileName(fileStem, mark + pid + "-" + std::to_string(n) + suffix, limit);
    if (fileName.empty()) {
      errno = ENAMETOOLONG;
      return "";
    }
    const std::string name = prefix + fileName;
    const std::string native = NativePath(name);
    // A name that is taken (a file left by an earlier process of the same id) is never
    // reserved, so the caller's cleanup cannot remove another's file.
    struct stat st {};
    if (lstat(native.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return "";
    if (reserve) reserve(name, true);
    if (gCreationWatch) gCreationWatch(name, false);
    // "x": the open fails when anything exists under the name.
    std::FILE* f = std::fopen(native.c_str(), "wbx");
    int error = errno;
    if (f != nullptr) {
      if (std::fclose(f) == 0) {
        if (gCreationWatch) gCreationWatch(name, true);
        return name;
      }
      error = errno;
      std::remove(native.c_str());
    }
    if (reserve) reserve(name, false);
    if (f != nullptr || error != EEXIST) {
      errno = error;  // the reason, for the caller's line
      return "";
    }
  }
  errno = EEXIST;
  return "";
}

void WatchFileCreationForTesting(std::function<void(const std::string& name, bool made)> hook) {
  gCreationWatch = std::move(hook);
}
