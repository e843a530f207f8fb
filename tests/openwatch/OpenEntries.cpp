// The C library's entry points that open a file by name, each passed on to the next
// definition and shown to the watch (see OpenEntries.h).
#undef _FORTIFY_SOURCE
#include "OpenEntries.h"

#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

__thread int tInside = 0;  // set while a wrapper does its own work

// Runs a wrapper's own work with the flag set; an inner open passes straight on.
struct Guard {
  bool outer;
  Guard() : outer(tInside == 0) { tInside = 1; }
  ~Guard() {
    if (outer) tInside = 0;
  }
};

// The next definition of `name` after this one.
template <class Function>
Function Next(Function& cached, const char* name) {
  if (cached == nullptr) {
    Guard guard;
    cached = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  }
  return cached;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using FopenFn = FILE* (*)(const char*, const char*);
using OpendirFn = DIR* (*)(const char*);

OpenFn gOpen, gOpen64;
OpenAtFn gOpenAt, gOpenAt64;
Open2Fn gOpen2, gOpen64_2;
OpenAt2Fn gOpenAt2, gOpenAt64_2;
FopenFn gFopen, gFopen64;
OpendirFn gOpendir;

bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

const char* KindOfFlags(int flags) {
  if ((flags & O_DIRECTORY) != 0) return "d";
  return (flags & O_ACCMODE) == O_RDONLY ? "r" : "w";
}

const char* KindOfMode(const char* mode) {
  return mode != nullptr && strpbrk(mode, "wax+") != nullptr ? "w" : "r";
}

// `path` as the call resolves it into `out`: as it is when absolute, else after the
// working folder (dirfd AT_FDCWD) or the folder the descriptor `dirfd` names.
void Resolve(int dirfd, const char* path, char* out, size_t size) {
  if (path == nullptr) {
    snprintf(out, size, "(null)");
    return;
  }
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[4096];
  base[0] = '\0';
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) base[0] = '\0';
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    base[n > 0 ? n : 0] = '\0';
  }
  snprintf(out, size, "%s/%s", base, path);
}

// One open watched: OpenWatchBefore before the call, OpenWatchAfter after it. A wrapper
// that is called inside another (tInside) watches nothing.
class Watch {
 public:
  Watch(int dirfd, const char* path) : active_(tInside == 0) {
    if (!active_) return;
    Guard guard;
    const int saved = errno;
    active_ = OpenWatchActive();
    if (active_) {
      Resolve(dirfd, path, resolved_, sizeof resolved_);
      OpenWatchBefore(resolved_);
    }
    errno = saved;
  }
  void Done(const char* kind, bool opened) {
    if (!active_) return;
    Guard guard;
    const int saved = errno;
    OpenWatchAfter(kind, opened, resolved_);
    errno = saved;
  }

 private:
  bool active_;
  char resolved_[8192];
};

}  // namespace

void ResolveOpenEntries() {
  Next(gOpen, "open");
  Next(gOpen64, "open64");
  Next(gOpenAt, "openat");
  Next(gOpenAt64, "openat64");
  Next(gOpen2, "__open_2");
  Next(gOpen64_2, "__open64_2");
  Next(gOpenAt2, "__openat_2");
  Next(gOpenAt64_2, "__openat64_2");
  Next(gFopen, "fopen");
  Next(gFopen64, "fopen64");
  Next(gOpendir, "opendir");
}

extern "C" {

// The variadic entry points read their mode only where the flags ask for one, as the C
// library does.
#define OPENWATCH_MODE(flags)          \
  mode_t mode = 0;                     \
  if (NeedsMode(flags)) {              \
    va_list args;                      \
    va_start(args, flags);             \
    mode = va_arg(args, mode_t);       \
    va_end(args);                      \
  }

int open(const char* path, int flags, ...) {
  OPENWATCH_MODE(flags)
  Watch watch(AT_FDCWD, path);
  const int fd = Next(gOpen, "open")(path, flags, mode);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int open64(const char* path, int flags, ...) {
  OPENWATCH_MODE(flags)
  Watch watch(AT_FDCWD, path);
  const int fd = Next(gOpen64, "open64")(path, flags, mode);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  OPENWATCH_MODE(flags)
  Watch watch(dirfd, path);
  const int fd = Next(gOpenAt, "openat")(dirfd, path, flags, mode);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  OPENWATCH_MODE(flags)
  Watch watch(dirfd, path);
  const int fd = Next(gOpenAt64, "openat64")(dirfd, path, flags, mode);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

// The checked variants that _FORTIFY_SOURCE builds call.
int __open_2(const char* path, int flags) {
  Watch watch(AT_FDCWD, path);
  const int fd = Next(gOpen2, "__open_2")(path, flags);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int __open64_2(const char* path, int flags) {
  Watch watch(AT_FDCWD, path);
  const int fd = Next(gOpen64_2, "__open64_2")(path, flags);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int __openat_2(int dirfd, const char* path, int flags) {
  Watch watch(dirfd, path);
  const int fd = Next(gOpenAt2, "__openat_2")(dirfd, path, flags);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

int __openat64_2(int dirfd, const char* path, int flags) {
  Watch watch(dirfd, path);
  const int fd = Next(gOpenAt64_2, "__openat64_2")(dirfd, path, flags);
  watch.Done(KindOfFlags(flags), fd >= 0);
  return fd;
}

FILE* fopen(const char* path, const char* mode) {
  Watch watch(AT_FDCWD, path);
  FILE* file = Next(gFopen, "fopen")(path, mode);
  watch.Done(KindOfMode(mode), file != nullptr);
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  Watch watch(AT_FDCWD, path);
  FILE* file = Next(gFopen64, "fopen64")(path, mode);
  watch.Done(KindOfMode(mode), file != nullptr);
  return file;
}

DIR* opendir(const char* path) {
  Watch watch(AT_FDCWD, path);
  DIR* folder = Next(gOpendir, "opendir")(path);
  watch.Done("d", folder != nullptr);
  return folder;
}

}  // extern "C"
