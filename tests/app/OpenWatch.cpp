// A preload library for tests that watch which files a run of the program opens, and
// that hold a run at a chosen open: put into LD_PRELOAD of the program a test starts.
//
//   OPENWATCH_LOG=<file>     each open, once made, appends one line
//                            "<kind> <ok|failed> <path>" to <file>: the kind "r" (read
//                            only), "w" (may write) or "d" (a folder); "failed" where the
//                            call returned no file (a missing name that a run probes);
//                            the path as the call resolves it: a relative path joined to
//                            the working folder, or to the folder of the descriptor an
//                            openat call names; "." and ".." are left as they are.
//   OPENWATCH_HOLD=<suffix>  the process stops itself (SIGSTOP) before the first open
//                            whose resolved path ends with <suffix>, and makes that open
//                            once it is continued (SIGCONT). Several suffixes separated
//                            by "|" hold the process in turn: before the first open that
//                            matches the first, then before the next open that matches
//                            the second, and so on.
//
// It replaces the C library's entry points that open a file by name (open, openat,
// fopen, opendir and their 64-bit and checked variants) and passes every call on to the
// next definition, found through dlsym(RTLD_NEXT): the C library's, or a sanitizer's
// interceptor. A line is one write() to a descriptor opened with O_APPEND, so lines of
// several threads never interleave. The library's own calls (the log's open, dlsym) do
// not come back through its wrappers: a thread-local flag sends them straight on.
//
// Written against the C library alone (no C++ library calls), so that it can be loaded
// into any build of the program, and built without sanitizers.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

__thread int tInside = 0;  // set while a wrapper does its own work
int gHeld = 0;             // the holds taken so far (atomically)

// Runs a wrapper's own work with the flag set; an inner open passes straight on.
struct Guard {
  bool outer;
  Guard() : outer(tInside == 0) { tInside = 1; }
  ~Guard() {
    if (outer) tInside = 0;
  }
};

// The next definition of `name` after this library's.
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

// Whether `text` ends with the `n`-th ("|"-separated) suffix of `suffixes`.
bool EndsWithHold(const char* text, const char* suffixes, int n) {
  const char* start = suffixes;
  for (; n > 0 && start != nullptr; --n) {
    start = strchr(start, '|');
    if (start != nullptr) ++start;
  }
  if (start == nullptr) return false;
  const char* end = strchr(start, '|');
  const size_t t = strlen(text), s = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
  return s > 0 && t >= s && memcmp(text + t - s, start, s) == 0;
}

// One open watched: the hold before the call, the log line after it. A wrapper that is
// called inside another (tInside) watches nothing.
class Watch {
 public:
  Watch(int dirfd, const char* path) : active_(tInside == 0) {
    if (!active_) return;
    Guard guard;
    log_ = getenv("OPENWATCH_LOG");
    const char* hold = getenv("OPENWATCH_HOLD");
    if ((log_ == nullptr || *log_ == '\0') && hold == nullptr) {
      active_ = false;
      return;
    }
    Resolve(dirfd, path, resolved_, sizeof resolved_);
    if (hold == nullptr) return;
    int taken = __atomic_load_n(&gHeld, __ATOMIC_SEQ_CST);
    if (EndsWithHold(resolved_, hold, taken) &&
        __atomic_compare_exchange_n(&gHeld, &taken, taken + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      raise(SIGSTOP);
  }
  // Appends "<kind> <ok|failed> <path>" to the log.
  void Done(const char* kind, bool opened) {
    if (!active_ || log_ == nullptr || *log_ == '\0') return;
    Guard guard;
    const int saved = errno;
    char line[8300];
    const int n = snprintf(line, sizeof line, "%s %s %s\n", kind, opened ? "ok" : "failed", resolved_);
    const int fd = Next(gOpen, "open")(log_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
      if (write(fd, line, length) < 0) {
        // Nothing to do: a test that reads the log finds the line missing.
      }
      close(fd);
    }
    errno = saved;
  }

 private:
  bool active_;
  const char* log_ = nullptr;
  char resolved_[8192];
};

}  // namespace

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
