/*
 * Test helpers: scratch folders, byte, text and hex file input and output, child processes with
 * captured output, signals and waits on those children, masking of times in text, listings of
 * folder trees and leftovers, Dice checks, and probes of /proc for blocked writes and pending
 * signals. RunProcess goes through StartedProcess. Its constructor forks and execs with standard
 * output and error sent to files in its own TempFolder, and Wait collects the status and reads
 * those files. Its methods share pid_, stopped_, waited_ and stoppedResult_: once a waitpid call
 * has collected an exit, Wait uses the stored status instead of waiting again. RunInChild instead
 * runs a function in a fork, and can give it a pipe for standard output that is already full.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/Fatal.h"
#include "platform/ParallelFor.h"

namespace fs = std::filesystem;

namespace {
// Shared by every thread that makes a TempFolder; together with the pid it keeps folder names
// apart within one test process and across processes.
std::atomic<int> gFolderCounter{0};

// Seconds on the steady clock; only differences between two calls mean anything, as in the seconds
// of a ProcessResult.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// In a new child: the signals a test sends or a run meets at their default, none
// blocked. A test program started as a script's background job has SIGINT ignored, and
// exec keeps that.
void DefaultSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A normal exit gives its code and signal 0; a killed child gives status -1 and the signal, for
// example -1 and 9 for SIGKILL.
void Collect(int status, ProcessResult& result) {
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A pipe for a child's standard output as `output` says; {-1, -1} for a file. The
// parent keeps the reading end of a full pipe open (and never reads it) until the child
// ends.
struct OutputPipe {
  // Both ends stay -1 for ChildOutput::kFile; for kPipeReaderGone only the write end is open, so
  // the child's writes meet a pipe with no reader.
  int read = -1;
  int write = -1;
  size_t filled = 0;  // the bytes written to fill it
};

// Throws when no pipe can be made or when it cannot be filled; the caller closes both ends.
OutputPipe MakeOutputPipe(ChildOutput output) {
  OutputPipe p;
  if (output == ChildOutput::kFile) return p;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe");
  p.read = fds[0];
  p.write = fds[1];
  if (output == ChildOutput::kPipeReaderGone) {
    close(p.read);
    p.read = -1;
  } else {
    // One page holds it; a page of bytes fills it, and any later write blocks.
    const int size = fcntl(p.write, F_SETPIPE_SZ, 4096);
    // fcntl returns the capacity actually set, or -1 on failure, in which case 65536 bytes are
    // written. Writing exactly the capacity leaves no room, so the child's first write blocks.
    const std::string page(static_cast<size_t>(size > 0 ? size : 65536), 'x');
    if (write(p.write, page.data(), page.size()) != static_cast<ssize_t>(page.size()))
      throw std::runtime_error("the pipe did not fill");
    p.filled = page.size();
  }
  return p;
}
}  // namespace

// Names are "t<pid>_<n>" under SEGMENTER_TEST_TMP; a name that already exists makes
// create_directory fail, and the loop tries the next counter value.
TempFolder::TempFolder() {
  fs::path base(SEGMENTER_TEST_TMP);
  fs::create_directories(base);
  for (;;) {
    fs::path candidate =
        base / ("t" + std::to_string(getpid()) + "_" + std::to_string(gFolderCounter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when the folder is already gone or
  // cannot be removed.
  fs::remove_all(path_, ec);
}

std::string TempFolder::file(const std::string& name) const { return path_ + "/" + name; }

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc replaces any earlier contents; failures to open or write are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFileText(const std::string& path) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Characters other than hex digits are dropped first, so "0a ff" and "0aff" both give {0x0a,
// 0xff}; an odd digit count throws before any byte is parsed.
std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Copies the four files of hippocampus_001 and hippocampus_003 from the example's train folder; it
// returns the example folder, not `folder`. copy_file throws if a target already exists.
std::string CopyTwoExampleSubjects(const std::string& folder) {
  const std::string example = std::string(SEGMENTER_SOURCE_DIR) + "/example/hippocampus";
  fs::create_directories(folder);
  for (const char* subject : {"hippocampus_001", "hippocampus_003"})
    for (const char* part : {".brain.hdr", ".brain.img", ".label.hdr", ".label.img"})
      fs::copy_file(example + "/train/" + subject + part, folder + "/" + subject + part);
  return example;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir) {
  return StartedProcess(argv, workDir).Wait();
}

// Standard output and error go to files in a TempFolder that lives only as long as this call,
// unless `output` asks for a pipe. The child exits with 120 if its output cannot be redirected and
// with 121 if `body` returns.
ProcessResult RunInChild(const std::function<void()>& body, double seconds, ChildOutput output,
                         const std::function<void(int pid)>& whileRunning) {
  ProcessResult result;
  TempFolder capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  const OutputPipe outPipe = MakeOutputPipe(output);
  // Flushed before the fork so that buffered output of the parent is not written a second time by
  // the child.
  std::fflush(nullptr);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    DefaultSignals();
    const int outFd = outPipe.write >= 0 ? outPipe.write : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(120);
    // The child needs only the write end; the parent keeps the read end.
    if (outPipe.read >= 0) close(outPipe.read);
    body();
    _exit(121);
  }
  // The parent's write end must close, or the read below would never see end of file after the
  // child ends.
  if (outPipe.write >= 0) close(outPipe.write);
  if (pid > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (whileRunning) whileRunning(pid);
    std::string piped;
    if (output == ChildOutput::kPipeFullThenRead) {
      // Until the child's end closes the pipe; the filling bytes are left out below.
      fcntl(outPipe.read, F_SETFL, O_NONBLOCK);
      char buffer[4096];
      while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = read(outPipe.read, buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) {
          piped.append(buffer, static_cast<size_t>(n));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    int status = 0;
    pid_t done = 0;
    // Polled with WNOHANG so that a child still running at the deadline can be killed; the read
    // loop has already used part of the same deadline.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done == 0) {
      // On timeout the child is killed and reaped, and result keeps its default values: its output
      // is never read.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else {
      Collect(status, result);
      result.seconds = Now() - start;
      // The `filled` bytes written before the fork come first in the pipe. With a 4096-byte pipe,
      // the first 4096 characters read are the 'x' filler and are dropped.
      result.out = output == ChildOutput::kPipeFullThenRead ? piped.substr(std::min(piped.size(), outPipe.filled))
                                                             : ReadFileText(outPath);
      result.err = ReadFileText(errPath);
    }
  }
  // Closing the read end only now keeps a full pipe's reader present for the child's whole life,
  // as MakeOutputPipe promises.
  if (outPipe.read >= 0) close(outPipe.read);
  return result;
}

StartedProcess::StartedProcess(const std::vector<std::string>& argv, const std::string& workDir, bool ownGroup,
                               const std::vector<std::string>& environment)
    : ownGroup_(ownGroup) {
  const std::string outPath = capture_.file("stdout");
  const std::string errPath = capture_.file("stderr");
  // The environment is made before the fork: the child only calls what is safe there.
  std::vector<std::string> variables;
  // Inherited variables are compared by their name with the '='. Passing {"LANG=C"} drops any
  // inherited "LANG=..." and appends "LANG=C" at the end.
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string variable = *v;
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    if (!replaced) variables.push_back(variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // A copy, because execve needs non-const char pointers; `arguments` and `variables` keep those
  // strings alive until the exec.
  std::vector<std::string> arguments = argv;
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  // Flushed before the fork so that the child does not write the parent's pending output a second
  // time.
  std::fflush(stdout);
  std::fflush(stderr);
  started_ = Now();
  pid_ = fork();
  if (pid_ == 0) {
    DefaultSignals();
    // Exit code 127, like a failed exec, marks a child that could not get its own group or folder.
    if (ownGroup && setpgid(0, 0) != 0) _exit(127);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // The capture files are opened before the chdir, so a relative SEGMENTER_TEST_TMP still
    // resolves from the parent's folder.
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    // execve does no PATH search, so argv[0] must be a path to the program.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The group exists once either side has made it; the parent's call closes the race
  // with a signal sent to the group right after the start.
  if (pid_ > 0 && ownGroup) setpgid(pid_, pid_);
}

// A process that was never collected is killed (its whole group when it has one) and reaped, so no
// zombie or stray child outlives the object.
StartedProcess::~StartedProcess() {
  if (pid_ > 0 && !waited_) {
    // The leader is not collected yet, so its group is still its own.
    kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string StartedProcess::OutSoFar() const { return ReadFileText(capture_.file("stdout")); }

// `ready` is checked before each poll and once more after the end, so output written just before
// the exit still counts. WNOWAIT leaves the exit for Wait to collect.
bool StartedProcess::WaitUntilOrEnd(const std::function<bool()>& ready) {
  for (;;) {
    if (ready()) return true;
    // Ended (reported, not yet collected) or not there at all.
    siginfo_t info{};
    if (pid_ <= 0 || waited_ || waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0)
      return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void StartedProcess::InterruptWhereItIs(int signal) {
  if (pid_ <= 0 || waited_) return;
  // A process already stopped by WaitUntilStopped takes the signal while stopped; Continue then
  // clears stopped_ and sends SIGCONT.
  if (stopped_) {
    kill(pid_, signal);
    Continue();
    return;
  }
  if (kill(pid_, SIGSTOP) != 0) return;
  // The stop has taken effect once waitpid reports it; a program that ended meanwhile is
  // collected by Wait, and gets nothing.
  int status = 0;
  // WUNTRACED makes waitpid report the stop. An exit seen here is stored in stoppedResult_,
  // because waitpid has already collected it.
  if (waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      waited_ = true;
      stoppedResult_ = status;
    }
    return;
  }
  // The signal stays pending while the process is stopped, so it is taken where the stop caught
  // the process once SIGCONT resumes it.
  kill(pid_, signal);
  kill(pid_, SIGCONT);
}

void StartedProcess::SignalTwice(int first, int second) {
  // Until it is waited for, the pid is this program's, even once it has ended.
  if (pid_ <= 0 || waited_) return;
  // Both signals are sent with no wait between them, so both may be pending together.
  kill(pid_, first);
  kill(pid_, second);
}

void StartedProcess::SignalOnceTheFirstIsTaken(int first, int second) {
  if (pid_ <= 0 || waited_) return;
  kill(pid_, first);
  // Spins, so that the second comes as soon as the first is taken, until it is taken or
  // the program has ended (reported, not yet collected: the id is still its own).
  for (;;) {
    // Each check watches the shared pending set for 0.05 s; the waitid probe between checks ends
    // the loop if the process has exited.
    if (WaitUntilSignalTaken(pid_, first, 0.05)) break;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
  }
  kill(pid_, second);
}

void StartedProcess::SignalGroup(int signal) {
  // The negative pid sends to the whole group, which exists only when the constructor asked for
  // one.
  if (pid_ > 0 && ownGroup_ && !waited_) kill(-pid_, signal);
}

bool StartedProcess::WaitUntilStopped() {
  if (pid_ <= 0 || waited_) return false;
  if (stopped_) return true;
  int status = 0;
  pid_t done;
  // Retried on EINTR. Any other failure, or a wait for a process already collected elsewhere,
  // gives false without changing the state.
  while ((done = waitpid(pid_, &status, WUNTRACED)) == -1 && errno == EINTR) {
  }
  if (done != pid_) return false;
  if (WIFSTOPPED(status)) {
    stopped_ = true;
    return true;
  }
  // An exit or kill reported instead of a stop has been collected here, so its status is kept for
  // Wait.
  waited_ = true;
  stoppedResult_ = status;
  return false;
}

// Returns the pid of the first stopped process in the child's group, or -1 once the leader has
// exited, the group is not its own, or the process was already collected.
int StartedProcess::WaitUntilAProcessOfTheGroupStopped() {
  if (pid_ <= 0 || waited_ || !ownGroup_) return -1;
  for (;;) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // "<pid> (<command>) <state> <parent> <group> ...": the command may hold blanks and
      // parentheses, so the fields are read after its last ")". Read with read(): a
      // process may end while it is read, which a stream would throw for.
      char buffer[1024];
      const int fd = open((it->path().string() + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer - 1);
      close(fd);
      if (n <= 0) continue;
      const std::string stat(buffer, static_cast<size_t>(n));
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 1));
      char state = 0;
      long parent = 0, group = 0;
      // After the command come the state, the parent's pid and the group id; 'T' is stopped by a
      // signal and 't' stopped by tracing.
      if (fields >> state >> parent >> group && group == pid_ && (state == 'T' || state == 't'))
        return std::stoi(name);
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// stopped_ is cleared before SIGCONT; a later InterruptWhereItIs then stops the process itself
// again.
void StartedProcess::Continue() {
  // Only a program of ours that is known to be stopped, and not yet collected.
  if (pid_ <= 0 || waited_ || !stopped_) return;
  stopped_ = false;
  kill(pid_, SIGCONT);
}

ProcessResult StartedProcess::Wait() {
  ProcessResult result;
  if (pid_ <= 0) return result;
  int status = stoppedResult_;
  if (!waited_) {
    rusage usage {};
    // wait4 without WUNTRACED reports only ends; the loop stops at an end or when wait4 fails.
    // ru_maxrss is the peak in kilobytes on Linux. It is not set when the status came from an
    // earlier collection.
    while (wait4(pid_, &status, 0, &usage) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    result.peakKilobytes = usage.ru_maxrss;
  }
  waited_ = true;
  Collect(status, result);
  result.seconds = Now() - started_;
  result.out = ReadFileText(capture_.file("stdout"));
  result.err = ReadFileText(capture_.file("stderr"));
  return result;
}

std::string MaskTimeFields(const std::string& text) {
  std::string out;
  size_t at = 0;
  // Only the digits and dots after "time=" are replaced: "time=12.5s done" becomes "time=#s done".
  for (size_t hit; (hit = text.find("time=", at)) != std::string::npos;) {
    size_t end = hit + 5;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    out += text.substr(at, hit + 5 - at) + "#";
    at = end;
  }
  return out + text.substr(at);
}

// Keys are paths relative to `root` with '/' separators; folders and links have placeholder
// values, and logfile.txt has its time fields masked so that two runs compare equal.
std::map<std::string, std::string> TreeContents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      contents[relative] = "<link>";
    } else if (entry.is_directory()) {
      contents[relative] = "<folder>";
    } else {
      const std::string bytes = ReadFileText(entry.path().string());
      contents[relative] = entry.path().filename() == "logfile.txt" ? MaskTimeFields(bytes) : bytes;
    }
  }
  return contents;
}

// Leftovers of an unfinished or failed write: names containing ".partial", files named "top" or
// "training_done.txt", and empty folders. An empty list means nothing was left.
std::vector<std::string> Debris(const std::string& root) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    const bool emptyFolder = e.is_directory() && fs::is_empty(e.path());
    if (name.find(".partial") != std::string::npos || name == "top" || name == "training_done.txt" || emptyFolder)
      found.push_back(fs::relative(e.path(), root).string());
  }
  return found;
}

ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SEGMENTER_PYTHON, "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

::testing::AssertionResult NoBackslashLine(const std::string& text) {
  // Splits on '\n'; the first line that holds a backslash fails the check and is quoted in the
  // message.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find('\\') != std::string::npos) return ::testing::AssertionFailure() << "a line with '\\': " << line;
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

// "took 1.25s, then -0.5min" becomes "took #s, then #min". "3s" stays, because a number needs a
// '.' with digits after it, and "1.5x" stays, because no unit follows.
std::string MaskTimes(const std::string& text) {
  // A number is an optional '-', digits, '.', digits; masked when "s" or "min" follows.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    if (text[j] == '-') ++j;
    size_t intStart = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    bool number = false;
    if (j > intStart && j < text.size() && text[j] == '.') {
      size_t fracStart = ++j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      number = j > fracStart;
    }
    // compare past the end of text returns nonzero, so a number at the very end is never masked.
    if (number && (text.compare(j, 1, "s") == 0 || text.compare(j, 3, "min") == 0)) {
      out += '#';
      i = j;
    } else if (j > i) {
      out.append(text, i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The count is set for the object's lifetime, and SetWorkerCount(0) is called when it ends.
ScopedWorkerCount::ScopedWorkerCount(int workers) { SetWorkerCount(workers); }
ScopedWorkerCount::~ScopedWorkerCount() { SetWorkerCount(0); }

void ExpectDiceAtLeast(const std::string& segmentation, const std::string& reference, int labels, double floor) {
  const ProcessResult dice =
      RunProcess({SEGMENTER_PYTHON, std::string(SEGMENTER_SOURCE_DIR) + "/scripts/dice.py", segmentation, reference});
  ASSERT_EQ(dice.status, 0) << dice.err;
  // Each "label <digits>: Dice <digits and points>" of the output. Read by hand: the
  // regular expression library took most of this file's compile time.
  const std::string& out = dice.out;
  const std::string label = "label ", score = ": Dice ";
  const auto digit = [&](size_t i) { return i < out.size() && std::isdigit(static_cast<unsigned char>(out[i])); };
  int labelsScored = 0;
  // Matches that do not fit "label <digits>: Dice <value>" are skipped, not failed; each score
  // that does fit must be at least `floor`, and exactly `labels` of them must appear.
  for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
    const size_t number = at + label.size();
    size_t end = number;
    while (digit(end)) ++end;
    if (end == number || out.compare(end, score.size(), score) != 0) continue;
    const size_t value = end + score.size();
    size_t valueEnd = value;
    while (digit(valueEnd) || (valueEnd < out.size() && out[valueEnd] == '.')) ++valueEnd;
    if (valueEnd == value) continue;
    EXPECT_GE(std::stod(out.substr(value, valueEnd - value)), floor)
        << "label " << out.substr(number, end - number) << "\n" << out;
    ++labelsScored;
  }
  EXPECT_EQ(labelsScored, labels) << out;
}

void SignalSelfAndAgainOnceTheEndHasBegun(int first, int second) {
  kill(getpid(), first);
  while (!FatalEndBegun()) std::this_thread::yield();
  kill(getpid(), second);
}

bool WaitForBlockedWrite(int pid, int fd, double seconds) {
  // /proc/<pid>/task/<tid>/syscall starts with the call's number and its first argument
  // while the thread is blocked in a call.
  char prefix[64];
  // The prefix is the write call's number, then the descriptor in hex, then a space; fd 1 gives
  // "<number> 0x1 ". Every thread of the process is checked.
  std::snprintf(prefix, sizeof prefix, "%ld 0x%x ", static_cast<long>(SYS_write), static_cast<unsigned>(fd));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (fs::directory_iterator it(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::ifstream file(it->path() / "syscall");
      std::string call;
      std::getline(file, call);
      if (call.compare(0, std::strlen(prefix), prefix) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool WaitUntilSignalTaken(int pid, int signal, double seconds) {
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  // ShdPnd is a hex mask of the signals pending for the whole process, with bit signal-1 for each
  // signal; signal 2 is bit 0x2.
  const unsigned long long bit = 1ull << (signal - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(status);
    std::string line;
    bool pending = false;
    while (std::getline(file, line))
      if (line.compare(0, 7, "ShdPnd:") == 0) pending = (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
    // A status file that cannot be read, for example after the process is gone, leaves the stream
    // failed without end of file, and the wait gives false.
    if (!file.eof() && !file.good()) return false;
    // The loop spins without sleeping, so a taken signal is seen at once.
    if (!pending) return true;
  }
  return false;
}

ProcessResult RunProcessOneLog(const std::vector<std::string>& argv, const std::string& workDir) {
  // sh takes the program as $0 and its arguments as "$@"; exec with 2>&1 puts both streams into
  // one log in `out`.
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return RunProcess(shell, workDir);
}

std::vector<LimitedShell> FileSizeLimitedShells() {
  // The limit of 4 from ulimit -f applies to the exec'd program. When SIGXFSZ is ignored, a write
  // past the limit fails with EFBIG instead of killing the process.
  const std::string limited = "ulimit -f 4; exec \"$0\" \"$@\"";
  return {{"the limit's signal at its default", limited}, {"the limit's signal ignored", "trap '' XFSZ; " + limited}};
}
