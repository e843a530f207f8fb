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
//                            the second, and so on. A "*" in a suffix stands for any
//                            run of characters within one name (no "/"), as in
//                            "out/labels.partial-*.img" for a temporary file whose name
//                            carries the process id.
//
// The C library's entry points that open a file by name are replaced by the ones of
// tests/openwatch/OpenEntries.cpp, built into this library; the functions below are what
// they show each open to. A line is one write() to a descriptor opened with O_APPEND, so
// lines of several threads never interleave.
//
// Written against the C library alone (no C++ library calls), so that it can be loaded
// into any build of the program, and built without sanitizers.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "OpenEntries.h"

namespace {

int gHeld = 0;  // the holds taken so far (atomically)

// Whether the `t` characters of `text` match the `s` characters of `pattern`, where a "*"
// matches any run of characters but "/".
bool Matches(const char* text, size_t t, const char* pattern, size_t s) {
  if (s == 0) return t == 0;
  if (*pattern != '*') return t > 0 && *text == *pattern && Matches(text + 1, t - 1, pattern + 1, s - 1);
  for (size_t run = 0; run <= t; ++run) {
    if (Matches(text + run, t - run, pattern + 1, s - 1)) return true;
    if (run < t && text[run] == '/') break;
  }
  return false;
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
  if (s == 0) return false;
  if (memchr(start, '*', s) == nullptr) return t >= s && memcmp(text + t - s, start, s) == 0;
  // A suffix with "*" may match a tail of any length.
  for (size_t from = 0; from <= t; ++from)
    if (Matches(text + from, t - from, start, s)) return true;
  return false;
}

const char* Log() {
  const char* log = getenv("OPENWATCH_LOG");
  return log != nullptr && *log != '\0' ? log : nullptr;
}

}  // namespace

bool OpenWatchActive() { return Log() != nullptr || getenv("OPENWATCH_HOLD") != nullptr; }

void OpenWatchBefore(const char* path) {
  const char* hold = getenv("OPENWATCH_HOLD");
  if (hold == nullptr) return;
  int taken = __atomic_load_n(&gHeld, __ATOMIC_SEQ_CST);
  if (EndsWithHold(path, hold, taken) &&
      __atomic_compare_exchange_n(&gHeld, &taken, taken + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    raise(SIGSTOP);
}

// Appends "<kind> <ok|failed> <path>" to the log; the log's own open passes straight on.
void OpenWatchAfter(const char* kind, bool opened, const char* path) {
  const char* log = Log();
  if (log == nullptr) return;
  char line[8300];
  const int n = snprintf(line, sizeof line, "%s %s %s\n", kind, opened ? "ok" : "failed", path);
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (write(fd, line, length) < 0) {
    // Nothing to do: a test that reads the log finds the line missing.
  }
  close(fd);
}
