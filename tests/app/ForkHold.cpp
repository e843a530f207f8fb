// A preload library for tests that hold a bash script just after it has forked a
// command: put into LD_PRELOAD of the bash that runs the script.
//
//   FORKHOLD_LOG=<file>  each fork, once made, appends the child's process id as one
//                        line "<pid>" to <file>, so that a test can tell which fork
//                        started which command.
//   FORKHOLD_AT=<n>      the n-th fork (from 1) stops bash (SIGSTOP) once the child
//                        exists and the line is written, before fork returns; bash goes
//                        on when it is continued (SIGCONT).
//
// Bash blocks SIGINT and SIGTERM while it forks and takes them as soon as fork has
// returned, before the command it started is under way; a signal sent while it is
// stopped there is taken at that moment, as one that comes while a slow fork runs
// (a loaded machine). Only the process that runs bash counts its forks, and a child of
// a fork never does: the programs the script starts load the library too and pass
// every call on. The real fork is found through dlsym(RTLD_NEXT).
//
// Written against the C library alone, and built without sanitizers, as OpenWatch.cpp.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using ForkFn = pid_t (*)();

ForkFn gFork = nullptr;
int gForks = 0;       // the forks this bash has made
int gDecided = 0;     // gWatched holds for this process
int gWatched = 0;     // this process runs bash and is no child of a fork

bool RunsBash() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  const char* slash = strrchr(exe, '/');
  return strcmp(slash != nullptr ? slash + 1 : exe, "bash") == 0;
}

void AppendLine(const char* path, long value) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  const int n = snprintf(line, sizeof line, "%ld\n", value);
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  close(fd);
}

}  // namespace

extern "C" pid_t fork() {
  if (gFork == nullptr) gFork = reinterpret_cast<ForkFn>(dlsym(RTLD_NEXT, "fork"));
  if (gFork == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (gDecided == 0) {
    gDecided = 1;
    gWatched = RunsBash() ? 1 : 0;
  }
  const pid_t pid = gFork();
  if (pid == 0) {
    gWatched = 0;
    return pid;
  }
  if (pid < 0 || gWatched == 0) return pid;
  const int saved = errno;
  ++gForks;
  const char* log = getenv("FORKHOLD_LOG");
  if (log != nullptr && *log != '\0') AppendLine(log, static_cast<long>(pid));
  const char* at = getenv("FORKHOLD_AT");
  if (at != nullptr && atoi(at) == gForks) raise(SIGSTOP);
  errno = saved;
  return pid;
}
