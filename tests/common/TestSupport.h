#pragma once
// Helpers shared by the test programs: scratch folders, file bytes, child processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh empty folder under the build tree's test-tmp, removed again on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
std::string ReadFileText(const std::string& path);
// Bytes from a hex text such as "02000000 0300"; blanks are ignored.
std::vector<uint8_t> HexBytes(const std::string& hex);
std::string ToHex(const std::vector<uint8_t>& bytes);

struct ProcessResult {
  int status = -1;  // exit status 0..255, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended the process, 0 when it exited (or hung)
  double seconds = 0;  // wall time from the start to the end
  long peakKilobytes = 0;  // the peak resident memory of the process (StartedProcess::Wait), in KiB
  std::string out;
  std::string err;
};

// Copies the example's training subjects "hippocampus_001" and "hippocampus_003" (their
// brain and label pairs) into `folder`, made when missing; returns the example's folder.
std::string CopyTwoExampleSubjects(const std::string& folder);

// Runs a program with arguments (no shell), optionally in another working folder,
// and collects its exit status and both output streams.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = "");

// Where a child's standard output goes: a file (collected), a pipe whose reader is gone,
// a pipe that is full and that nobody reads, or such a pipe that is read (and collected,
// without the bytes that filled it) once the caller's `whileRunning` has returned.
enum class ChildOutput { kFile, kPipeReaderGone, kPipeFull, kPipeFullThenRead };

// Runs `body` in a child made by fork, with its standard error going to a file and its
// standard output as `output` says, and waits up to `seconds` for it (killing it after
// that: a hang, status -1 and signal 0). The body is to end the process; status 121 when
// it returns. The child starts with every signal at its default and none blocked.
// `whileRunning`, when given, is called with the child's process id once it is started,
// before anything is collected: the id stays the child's until the call returns.
ProcessResult RunInChild(const std::function<void()>& body, double seconds = 30.0,
                         ChildOutput output = ChildOutput::kFile,
                         const std::function<void(int pid)>& whileRunning = {});

// Sends this process `first` and, once the fatal end it starts has begun, `second`, so
// that the second signal meets the end under way (sent at once, the lower-numbered of the
// two would be the one taken first).
void SignalSelfAndAgainOnceTheEndHasBegun(int first, int second);

// Polls (every millisecond, for at most `seconds`) until a thread of the process `pid` is
// blocked in a write to the descriptor `fd`; false when none is by then.
bool WaitForBlockedWrite(int pid, int fd, double seconds = 20.0);

// Spins (for at most `seconds`) until `signal`, sent to the process `pid`, is no longer
// pending for it: a thread has taken it, and a call it interrupted has been broken off or
// is to be restarted. False when it is still pending by then.
bool WaitUntilSignalTaken(int pid, int signal, double seconds = 20.0);

// A program started in the background (no shell), its output streams going to files,
// optionally in another working folder, as the leader of a process group of its own
// (as a shell's job is) and with variables ("NAME=value") added to this program's
// environment, each in place of one of that name. It starts with every signal at its
// default and none blocked (a script's background job would have SIGINT ignored). Waited
// for (or killed) on destruction.
class StartedProcess {
 public:
  StartedProcess(const std::vector<std::string>& argv, const std::string& workDir = "", bool ownGroup = false,
                 const std::vector<std::string>& environment = {});
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  int pid() const { return pid_; }
  // What the program has written to its standard output so far.
  std::string OutSoFar() const;
  // Polls (every millisecond) until `ready` holds: true; false when the program ended
  // without it (looked at once more after the end). There is no time bound, so that a
  // busy machine only makes the wait longer; ctest's timeout ends a run that hangs.
  bool WaitUntilOrEnd(const std::function<bool()>& ready);
  // Stops the program, sends it `signal` and lets it go on, so that the signal finds it
  // exactly where it was stopped; a program that WaitUntilStopped found stopped (held at an
  // open by the preload library) gets the signal there and is let go on. Nothing is sent
  // when the program was not started or has already ended.
  void InterruptWhereItIs(int signal);
  // Sends `first` and then `second` to the program at once, as `kill -HUP $pid; kill
  // -TERM $pid` does. Nothing is sent when the program was not started or has been
  // waited for.
  void SignalTwice(int first, int second);
  // Sends `first`, waits until the program has taken it (or has ended), and then sends
  // `second`; nothing as for SignalTwice.
  void SignalOnceTheFirstIsTaken(int first, int second);
  // Sends `signal` to the program's process group (started with ownGroup), as a
  // terminal's Ctrl-C does; nothing when there is no such group.
  void SignalGroup(int signal);
  // Waits until the program has stopped itself or been stopped (SIGSTOP): true then;
  // false when it ended first (Wait gives that end) or was not started.
  bool WaitUntilStopped();
  // Waits until a process of the program's group (started with ownGroup: the program or
  // one that it started, as a shell's command) has stopped itself or been stopped: that
  // process's id, which the caller lets go on (SIGCONT). -1 when the program ended first
  // or has no group of its own. Looks every millisecond, with no time bound.
  int WaitUntilAProcessOfTheGroupStopped();
  // Lets the program go on (SIGCONT) once WaitUntilStopped has found it stopped; nothing
  // is sent otherwise.
  void Continue();
  // Waits for the end; the status as for RunProcess.
  ProcessResult Wait();

 private:
  TempFolder capture_;
  int pid_ = -1;
  bool ownGroup_ = false;
  bool waited_ = false;
  bool stopped_ = false;   // WaitUntilStopped found it stopped, and it was not continued yet
  int stoppedResult_ = 0;  // the status collected before Wait (InterruptWhereItIs, WaitUntilStopped), once waited_
  double started_ = 0;
};

// Runs Debian's python3 on a script text with arguments; the result as for RunProcess.
ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args = {});

// Scores a label volume (Analyze header) against its reference with scripts/dice.py and
// expects a score line for each of `labels` labels, each at least `floor`.
void ExpectDiceAtLeast(const std::string& segmentation, const std::string& reference, int labels, double floor);

// The console shows paths with "/": the first line of `text` that holds a "\" fails
// the check, named in its message.
::testing::AssertionResult NoBackslashLine(const std::string& text);

// Replaces every decimal number directly followed by "s" or "min" with "#", so
// log lines that carry processor times can be compared as text.
std::string MaskTimes(const std::string& text);

// Every file and folder under `root` by its relative path: a file maps to its bytes
// (with the number after each "time=" replaced by "#" in the training logs,
// "logfile.txt"), a folder to "<folder>", a link (not followed) to "<link>".
std::map<std::string, std::string> TreeContents(const std::string& root);

// Names under `root` (relative) that a failed or interrupted run must not leave: a
// temporary ".partial" file, a tree's "top" folder of node folders, an empty folder and
// "training_done.txt".
std::vector<std::string> Debris(const std::string& root);

// The text with the number after every "time=" replaced by "#".
std::string MaskTimeFields(const std::string& text);

// Sets the parallel-for worker count for a scope, back to the default afterwards.
class ScopedWorkerCount {
 public:
  explicit ScopedWorkerCount(int workers);
  ~ScopedWorkerCount();
  ScopedWorkerCount(const ScopedWorkerCount&) = delete;
  ScopedWorkerCount& operator=(const ScopedWorkerCount&) = delete;
};

// True when two volumes have the same extents and the same element at every voxel.
template <class Volume>
bool SameVoxels(const Volume& a, const Volume& b) {
  if (a.dim0() != b.dim0() || a.dim1() != b.dim1() || a.dim2() != b.dim2()) return false;
  for (int z = 0; z < a.dim0(); ++z)
    for (int y = 0; y < a.dim1(); ++y)
      for (int x = 0; x < a.dim2(); ++x)
        if (a(z, y, x) != b(z, y, x)) return false;
  return true;
}

// Runs a program as RunProcess does, with both output streams going to one file as "2>&1"
// sends them: `out` holds that log, in the order in which the program wrote its lines.
ProcessResult RunProcessOneLog(const std::vector<std::string>& argv, const std::string& workDir = "");

// The shell commands that run a program (as "$0", its arguments after it) under a file
// size limit of 4 KiB, by the case they stand for: the limit's signal at its default, and
// ignored. Either way a write beyond the limit fails as on a full disk.
struct LimitedShell {
  const char* name;
  std::string command;
};
std::vector<LimitedShell> FileSizeLimitedShells();
