#include "platform/InterruptWatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/ConsoleStreams.h"
#include "platform/Fatal.h"

#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer refuses new threads after a fork
namespace {

// Appends `line` to the file with one write, safe from any thread.
void AppendMark(const std::string& path, const char* line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, std::char_traits<char>::length(line));
  static_cast<void>(written);  // a missing mark shows in the test
  close(fd);
}

void Mark(const std::string& path) { AppendMark(path, ""); }

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Looks every millisecond until `done` holds. On a loaded machine a thread that sleeps
// between looks gets the processor soon after each wake, where one that spins waits for
// its turn among the busy processes (for more than a tenth of a second at times). There is
// no time bound: a child that waits for a moment of its own is ended by RunInChild's bound
// when the moment never comes, and a busy machine only makes the wait longer.
void PollUntil(const std::function<bool()>& done) {
  while (!done()) Sleep(1);
}

// True once the child `pid` (not collected yet: the id is still its own) has ended.
bool Ended(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Looks every millisecond until `done` holds (true) or the child `pid` has ended without
// it (false, after a last look).
bool PollUntilOrEnded(int pid, const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    if (Ended(pid)) return done();
    Sleep(1);
  }
}

// Until the child `pid` has made the file `path` (true) or has ended (false).
bool WaitForFile(int pid, const std::string& path) {
  return PollUntilOrEnded(pid, [&] { return access(path.c_str(), F_OK) == 0; });
}

// Until a thread of the child `pid` is blocked in a write to `fd` (true) or the child has
// ended (false).
bool WaitForBlockedWriteOrEnd(int pid, int fd) {
  for (;;) {
    if (WaitForBlockedWrite(pid, fd, 0.1)) return true;
    if (Ended(pid)) return false;
  }
}

// True once `signal`, sent to this process, is no longer pending and a thread of it is
// blocked waiting for signals again: the watching thread has taken it and is done with it.
bool TakenAndWaitingAgain(int signal) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 7, "ShdPnd:") == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0)
      return false;
  const std::string waiting = std::to_string(SYS_rt_sigtimedwait) + " ";
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "syscall");
    std::string call;
    std::getline(file, call);
    if (call.compare(0, waiting.size(), waiting) == 0) return true;
  }
  return false;
}

// Moments that a child made by fork records for its test, in memory the two share:
// nanoseconds of the steady clock, one clock for both processes; 0 until recorded.
class SharedMoments {
 public:
  enum Slot {
    kSent,     // a signal the test times from was sent
    kBegun,    // the run's end was set off (its first signal sent, or the fatal end called)
    kLetGo,    // another thread let go of what it held
    kBlocked,  // a write of the end was seen blocked on the console
    kSlots
  };
  SharedMoments() {
    void* page = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("no memory to share with a child");
    at_ = static_cast<std::atomic<long long>*>(page);
    for (int slot = 0; slot < kSlots; ++slot) new (&at_[slot]) std::atomic<long long>(0);
  }
  ~SharedMoments() { munmap(at_, kBytes); }
  SharedMoments(const SharedMoments&) = delete;
  SharedMoments& operator=(const SharedMoments&) = delete;

  void Clear() {
    for (int slot = 0; slot < kSlots; ++slot) at_[slot] = 0;
  }
  void Record(Slot slot) { at_[slot] = Now(); }
  bool Recorded(Slot slot) const { return at_[slot] != 0; }
  // Seconds from the moment in `from` to the one in `to`; infinite when either is missing.
  double Seconds(Slot from, Slot to) const { return Between(at_[from], at_[to]); }
  double SecondsSince(Slot from) const { return Between(at_[from], Now()); }

 private:
  static constexpr size_t kBytes = sizeof(std::atomic<long long>) * kSlots;
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static double Between(long long from, long long to) {
    if (from == 0 || to == 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(to - from) / 1e9;
  }
  std::atomic<long long>* at_ = nullptr;
};

std::string Line(const char* name) {
  return std::string("Interrupted by ") + name + ": the run stopped before finishing its job\n";
}

}  // namespace

// Each watched signal ends the run after the registered cleanups with its line, and then
// by that same signal, so that a calling shell sees the death by the signal; a signal
// ignored before the watch starts stays ignored; once the watch has ended, a signal has
// its default effect at once (there is nothing left to clean up); a write that finds the
// console's reader gone ends the run the same way, by SIGPIPE. The line goes to
// standard error, never to standard output.
TEST(InterruptWatch, EndsTheRunThroughTheFatalPathAndThenByTheSignal) {
  TempFolder tmp;
  const std::string mark = tmp.file("cleaned");
  const struct Case {
    const char* name;
    int signal;  // sent to the process; 0: a line written to stdout instead
    bool ignoredBefore;
    bool endedBefore;
    ChildOutput output;
    int diedOf;  // 0: the body returned (status 121)
    std::string err;
    bool cleaned;
  } cases[] = {
      {"SIGINT", SIGINT, false, false, ChildOutput::kFile, SIGINT, Line("SIGINT"), true},
      {"SIGTERM", SIGTERM, false, false, ChildOutput::kFile, SIGTERM, Line("SIGTERM"), true},
      {"SIGHUP", SIGHUP, false, false, ChildOutput::kFile, SIGHUP, Line("SIGHUP"), true},
      {"SIGHUP ignored, as under nohup", SIGHUP, true, false, ChildOutput::kFile, 0, "", false},
      {"SIGINT after the end of the watch", SIGINT, false, true, ChildOutput::kFile, SIGINT, "", false},
      {"a console whose reader is gone", 0, false, false, ChildOutput::kPipeReaderGone, SIGPIPE, Line("SIGPIPE"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mark.c_str());
    const ProcessResult r = RunInChild(
        [&] {
          if (c.ignoredBefore) signal(c.signal, SIG_IGN);
          StartInterruptWatch();
          FatalCleanup cleanup([&] { Mark(mark); });
          if (c.endedBefore) EndInterruptWatch();
          if (c.signal != 0) {
            kill(getpid(), c.signal);
          } else {
            std::puts("a line");
            std::fflush(stdout);
          }
          // A run that is to die waits for its end, however late a loaded machine lets
          // it come; one that is not returns after a while.
          Sleep(c.diedOf == 0 ? 300 : 20000);
        },
        30.0, c.output);
    EXPECT_EQ(r.signal, c.diedOf);
    EXPECT_EQ(r.status, c.diedOf == 0 ? 121 : -1);
    EXPECT_EQ(r.err, c.err);
    if (c.output == ChildOutput::kFile) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(access(mark.c_str(), F_OK) == 0, c.cleaned);
  }
}

// The end does not hang on a console that takes nothing (both streams into a full pipe
// nobody reads, as "2>&1 |" into a reader that has stopped): it cleans up first and gives
// up on the line after a few seconds. A second signal while the line's write blocks cuts
// that short; the run still ends by the first signal, cleanup done.
TEST(InterruptWatch, AnEndThatWaitsOnTheConsoleIsBoundedAndASecondSignalCutsItShort) {
  TempFolder tmp;
  const std::string mark = tmp.file("cleaned");
  SharedMoments moments;
  const struct Case {
    const char* name;
    int second;  // sent once the end's write blocks on the console, 0 for none
    double within;  // seconds from the last signal to the end; the write alone gets three
  } cases[] = {
      {"a full pipe", 0, 8.0},
      {"a full pipe and a second signal", SIGTERM, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(mark.c_str());
    moments.Clear();
    const ProcessResult r = RunInChild(
        [&] {
          // Standard error, where the line goes, into the full pipe as well.
          if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(122);
          StartInterruptWatch();
          FatalCleanup cleanup([&] { Mark(mark); });
          moments.Record(SharedMoments::kSent);
          kill(getpid(), SIGINT);
          // Until the line's write blocks: a write that does not lets the end finish, and
          // this thread ends with the process.
          while (!WaitForBlockedWrite(getpid(), STDERR_FILENO, 1.0)) {
          }
          moments.Record(SharedMoments::kBlocked);
          if (c.second != 0) {
            moments.Record(SharedMoments::kSent);
            kill(getpid(), c.second);
          }
          Sleep(30000);
        },
        30.0, ChildOutput::kPipeFull);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_TRUE(moments.Recorded(SharedMoments::kBlocked)) << "the line's write never blocked";
    EXPECT_LT(moments.SecondsSince(SharedMoments::kSent), c.within);
    EXPECT_TRUE(access(mark.c_str(), F_OK) == 0);
  }
}

// A held step of another thread that never ends keeps the end waiting a few seconds at
// most; a second signal ends that wait at once, and the cleanups still run and the line
// still goes to a console that takes it.
TEST(InterruptWatch, ASecondSignalEndsTheWaitForAStuckStep) {
  TempFolder tmp;
  const std::string mark = tmp.file("cleaned");
  SharedMoments moments;
  const ProcessResult r = RunInChild([&] {
    StartInterruptWatch();
    FatalCleanup cleanup([&] { Mark(mark); });
    std::atomic<bool> held{false};
    std::thread([&] {
      FatalExitHold stuck;
      held = true;
      Sleep(60000);
    }).detach();
    PollUntil([&] { return held.load(); });
    kill(getpid(), SIGTERM);
    // Once the end has begun: sent before, SIGINT would be the first one taken.
    PollUntil(FatalEndBegun);
    Sleep(100);
    moments.Record(SharedMoments::kSent);
    kill(getpid(), SIGINT);
    Sleep(30000);
  });
  EXPECT_EQ(r.signal, SIGTERM);
  // The step alone would keep the end waiting five seconds from its start.
  EXPECT_LT(moments.SecondsSince(SharedMoments::kSent), 2.5);
  EXPECT_EQ(r.err, Line("SIGTERM"));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(access(mark.c_str(), F_OK) == 0);
}
// A second signal is the end's own unless it comes while the end waits: during the
// cleanups (the same signal again or another one, or a SIGALRM from outside, the signal
// that bounds the end's writes) it neither costs the line nor the console text still
// buffered; while the end waits for a console line or a held step of another thread
// that is about to end, it leaves that line or step the moment it needs. Each run dies
// by the first signal, after its cleanup; a fatal end that has no signal of its own dies
// by the one that came during its cleanup. Without a timer to bound the writes, where a
// signal that comes during the writes closes the console to them, one that came during
// the cleanups still costs nothing: the ending thread takes it before its writes begin.
TEST(InterruptWatch, ASecondSignalDuringTheEndKeepsTheLineAndTheCleanup) {
  TempFolder tmp;
  const std::string marks = tmp.file("marks");
  SharedMoments moments;
  enum Holder { kNothing, kConsole, kHeldStep };  // what another thread holds
  const struct Case {
    const char* name;
    int first;   // 0: a fatal end of the main thread instead
    int second;  // sent from the cleanup when nothing is held, else while the end waits
    Holder holder;  // held from before the end until 5 ms after the wait was cut
    const char* marksAfter;
    int diedOf;
    bool timer = true;  // false: RLIMIT_SIGPENDING 0, so that no timer can be made
  } cases[] = {
      {"the same signal during the cleanup", SIGHUP, SIGHUP, kNothing, "cleanup\n", SIGHUP},
      {"another signal during the cleanup", SIGHUP, SIGTERM, kNothing, "cleanup\n", SIGHUP},
      {"SIGALRM during the cleanup", SIGINT, SIGALRM, kNothing, "cleanup\n", SIGINT},
      {"a signal during the cleanup of a fatal end", 0, SIGTERM, kNothing, "cleanup\n", SIGTERM},
      {"while another thread ends its console line", SIGHUP, SIGTERM, kConsole, "cleanup\n", SIGHUP},
      {"while another thread ends a held step", SIGINT, SIGINT, kHeldStep, "step done\ncleanup\n", SIGINT},
      {"another signal during the cleanup, without a timer", SIGHUP, SIGTERM, kNothing, "cleanup\n", SIGHUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A loaded machine may keep the holder from the processor for longer than the tenth
    // of a second the cut leaves; the end then rightly gives up on it, and the run shows
    // nothing. Such a run is tried again: a run shows what it is to where the holder let
    // go within half that time of the second signal, which comes before the cut.
    for (int attempt = 1;; ++attempt) {
      unlink(marks.c_str());
      moments.Clear();
      const ProcessResult r = RunInChild([&] {
        if (!c.timer) {
          const struct rlimit none = {0, 0};
          if (setrlimit(RLIMIT_SIGPENDING, &none) != 0) _exit(122);
        }
        StartInterruptWatch();
        FatalCleanup cleanup([&] {
          if (c.holder == kNothing) {
            // Blocked during the cleanups on every thread but the watching one, which
            // takes it now or, when it is the ending thread, once the cleanups are done.
            kill(getpid(), c.second);
            if (c.first == 0) {
              // The cleanup lasts until the watching thread is done with it.
              PollUntil([&] { return TakenAndWaitingAgain(c.second); });
            } else {
              Sleep(300);
            }
          }
          AppendMark(marks, "cleanup\n");
        });
        std::fputs("progress still in the buffer\n", stdout);
        std::atomic<bool> holding{false};
        // The holder lets go 5 ms after the cut (an end that gave up at the cut would not
        // wait that long), well within the tenth of a second the cut leaves.
        const auto holdUntilAfterTheCut = [&] {
          holding = true;
          PollUntil(FatalEndWaitCutForTesting);
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
          PollUntil([&] { return std::chrono::steady_clock::now() >= until; });
        };
        if (c.holder != kNothing) {
          std::thread([&] {
            if (c.holder == kConsole) {
              flockfile(stdout);
              holdUntilAfterTheCut();
              std::fputs("a line of another thread\n", stdout);
              funlockfile(stdout);
            } else {
              FatalExitHold step;
              holdUntilAfterTheCut();
              AppendMark(marks, "step done\n");
            }
            moments.Record(SharedMoments::kLetGo);
            Sleep(30000);
          }).detach();
          PollUntil([&] { return holding.load(); });
        }
        moments.Record(SharedMoments::kBegun);
        if (c.first == 0) FatalExit(3, "Fatal line\n");
        kill(getpid(), c.first);
        if (c.holder != kNothing) {
          // The end waits for the holder until this cuts the wait.
          PollUntil(FatalEndBegun);
          moments.Record(SharedMoments::kSent);
          kill(getpid(), c.second);
        }
        Sleep(30000);
      });
      const double letGo = moments.Seconds(SharedMoments::kSent, SharedMoments::kLetGo);
      const bool missed = c.holder != kNothing && !(letGo < 0.05);
      if (missed && attempt < 5) continue;
      EXPECT_EQ(r.signal, c.diedOf);
      // The end waited for nothing it was not to (a held step or the console holds it five
      // seconds at most): timed from its start, so that a busy machine's slow start of the
      // child does not count.
      EXPECT_LT(moments.SecondsSince(SharedMoments::kBegun), 4.0);
      EXPECT_EQ(r.err, c.first == 0 ? "Fatal line\n" : Line(c.first == SIGHUP ? "SIGHUP" : "SIGINT"));
      EXPECT_EQ(r.out, std::string("progress still in the buffer\n") +
                           (c.holder == kConsole ? "a line of another thread\n" : ""));
      EXPECT_EQ(ReadFileText(marks), c.marksAfter);
      break;
    }
  }
}

// A signal during the end's writes, while a write blocks on a full console pipe: with the
// timer that bounds the writes, the write under way goes on (the handler restarts it) and
// nothing is lost once the console takes output again; without a timer (no pending
// signal may be queued, so none can be made), the signal ends the writes at once and the
// run dies by the first signal. That holds too where the watching thread takes the
// signal while another thread ends the run (a worker's fatal end; a signal sent to the
// process goes to either of the two, here it is sent to the watching thread): the write
// that blocks the ending thread is broken off.
TEST(InterruptWatch, ASignalDuringTheWritesKeepsAWriteTheConsoleTakesAndEndsOneWithoutATimer) {
  TempFolder tmp;
  const std::string ready = tmp.file("ready");
  const std::string mark = tmp.file("cleaned");
  const struct Case {
    const char* name;
    bool timer;  // false: RLIMIT_SIGPENDING 0, so that no timer can be made
    // A worker's fatal end instead of a first SIGTERM; the SIGTERM during the writes goes
    // to the watching thread.
    bool workerEnds = false;
  } cases[] = {
      {"with a timer, the console read after the second signal", true},
      {"without a timer, a console that takes nothing", false},
      {"without a timer, a worker's end, the signal taken by the watching thread", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a timer, a loaded machine may keep this process from reading the console for
    // longer than the tenth of a second the write has once the signal has met it; the
    // write is then rightly broken off, and the run shows nothing. Such a run is tried
    // again: a run shows what it is to where the reading began within half that time of
    // the signal.
    for (int attempt = 1;; ++attempt) {
      unlink(ready.c_str());
      unlink(mark.c_str());
      bool blocked = false;
      bool toWatcher = false;
      bool taken = false;
      std::chrono::steady_clock::time_point second, reading;
      const ProcessResult r = RunInChild(
          [&] {
            if (!c.timer) {
              const struct rlimit none = {0, 0};
              if (setrlimit(RLIMIT_SIGPENDING, &none) != 0) _exit(122);
            }
            TrackConsoleStreams();
            StartInterruptWatch();
            FatalCleanup cleanup([&] { Mark(mark); });
            std::fputs("progress still in the buffer\n", stdout);
            if (c.workerEnds) {
              // The watching thread is the one that is not this one, so far.
              std::string watcher;
              for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
                if (std::stol(task.path().filename().string()) != getpid()) watcher = task.path().filename().string();
              WriteFileText(ready + ".tmp", watcher);
              std::filesystem::rename(ready + ".tmp", ready);
              std::thread([] { FatalExit(3, "Fatal line\n"); }).detach();
            } else {
              Mark(ready);
            }
            Sleep(30000);
          },
          30.0, c.timer ? ChildOutput::kPipeFullThenRead : ChildOutput::kPipeFull,
          [&](int pid) {
            if (!WaitForFile(pid, ready)) return;
            if (!c.workerEnds) kill(pid, SIGTERM);
            blocked = WaitForBlockedWriteOrEnd(pid, 1);
            if (!blocked) return;
            if (c.workerEnds) {
              const std::string watcher = ReadFileText(ready);
              toWatcher = !watcher.empty() && syscall(SYS_tgkill, pid, std::stol(watcher), SIGTERM) == 0;
            } else {
              kill(pid, SIGTERM);
            }
            second = std::chrono::steady_clock::now();
            // The console is read only once the signal has met the blocked write; from then
            // on the write has a tenth of a second.
            if (c.timer) {
              while (!(taken = WaitUntilSignalTaken(pid, SIGTERM, 0.05)) && !Ended(pid)) {
              }
            }
            reading = std::chrono::steady_clock::now();
          });
      const double afterSecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
      const bool missed = c.timer && blocked && !(reading - second < std::chrono::milliseconds(50));
      if (missed && attempt < 5) continue;
      ASSERT_TRUE(blocked);
      EXPECT_EQ(toWatcher, c.workerEnds);
      EXPECT_EQ(r.signal, SIGTERM);
      // Without a timer, a write that the signal did not break off would block for good.
      EXPECT_LT(afterSecond, 3.0);
      EXPECT_TRUE(access(mark.c_str(), F_OK) == 0);
      if (c.timer) {
        EXPECT_TRUE(taken);
        EXPECT_EQ(r.out, "progress still in the buffer\n");
        EXPECT_EQ(r.err, Line("SIGTERM"));
      }
      break;
    }
  }
}

// A Ctrl-C that also ended the console's reader: the run dies by the interrupt, not by the
// broken pipe its writes meet, so that a calling shell stops its loop. Where both wait
// for the watch at once, the interrupt is taken as the run's first signal (the end then
// waits for a held step as for any first signal); where the interrupt comes during an end
// begun by the broken pipe, it decides the death.
TEST(InterruptWatch, AnInterruptThatComesWithABrokenPipeDecidesTheDeath) {
  TempFolder tmp;
  const std::string marks = tmp.file("marks");
  const std::string ready = tmp.file("ready");
  SharedMoments moments;
  const struct Case {
    const char* name;
    bool together;  // both wait for the watch; else SIGINT comes during the broken pipe's end
    const char* marksAfter;
  } cases[] = {
      {"both pending at once, a held step open", true, "step done\ncleanup\n"},
      {"the interrupt during the broken pipe's cleanup", false, "cleanup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(marks.c_str());
    unlink(ready.c_str());
    moments.Clear();
    bool queued = false;
    const ProcessResult r = RunInChild(
        [&] {
          StartInterruptWatch();
          FatalCleanup cleanup([&] {
            if (!c.together) {
              // Blocked during the cleanups; the end takes it before its writes.
              kill(getpid(), SIGINT);
              Sleep(100);
            }
            AppendMark(marks, "cleanup\n");
          });
          if (c.together) {
            std::thread([&] {
              {
                FatalExitHold step;
                // The watching thread is the one that is neither this one nor the main one.
                std::string watcher;
                for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                  const std::string tid = task.path().filename().string();
                  if (std::stol(tid) != getpid() && std::stol(tid) != syscall(SYS_gettid)) watcher = tid;
                }
                WriteFileText(ready + ".tmp", watcher);
                std::filesystem::rename(ready + ".tmp", ready);
                while (!FatalEndBegun()) std::this_thread::yield();
                Sleep(300);
                AppendMark(marks, "step done\n");
              }
              Sleep(30000);
            }).detach();
          } else {
            moments.Record(SharedMoments::kSent);
            std::fputs("a line\n", stdout);
            std::fflush(stdout);
          }
          Sleep(30000);
        },
        30.0, c.together ? ChildOutput::kFile : ChildOutput::kPipeReaderGone,
        [&](int pid) {
          if (!c.together) return;
          if (!WaitForFile(pid, ready)) return;
          // Stopped, so that both signals wait for the watching thread: the interrupt for
          // the process, the broken pipe for that thread, as a writing thread forwards it.
          siginfo_t info{};
          if (kill(pid, SIGSTOP) != 0 ||
              waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
              info.si_code != CLD_STOPPED)
            return;
          const std::string watcher = ReadFileText(ready);
          moments.Record(SharedMoments::kSent);
          queued = !watcher.empty() && kill(pid, SIGINT) == 0 &&
                   syscall(SYS_tgkill, pid, std::stol(watcher), SIGPIPE) == 0;
          kill(pid, SIGCONT);
        });
    if (c.together) {
      EXPECT_TRUE(queued);
    }
    EXPECT_EQ(r.signal, SIGINT) << r.status;
    // Dead of the signals, not after the 30 s sleep; timed from them, so that a busy
    // machine's slow start of the child does not count.
    EXPECT_LT(moments.SecondsSince(SharedMoments::kSent), 10.0);
    EXPECT_EQ(ReadFileText(marks), c.marksAfter);
  }
}
#endif
