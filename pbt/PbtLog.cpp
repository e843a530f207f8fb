/*
 * Appends training text to a named log file, or to standard output, and reports only the first
 * failure of each file. It also formats printf-style text into std::string. FormatText and
 * AppendFormat both hand their argument list to AppendFormatV, which tries a stack buffer first
 * and falls back to a heap buffer sized by the first pass.
 */
#include "pbt/PbtLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "numerics/TextFunctions.h"
#include "platform/ConsoleStreams.h"
#include "platform/NativePath.h"
#include "platform/SystemReason.h"

namespace {

// The first failure of each log file is reported, not every line it costs.
void ReportLogFailure(const char* what, const char* fileName, int reason) {
  // Shared by all callers; the mutex guards the set of names already reported.
  static std::mutex lock;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> guard(lock);
    // insert returns false for a name already present, so a repeated failure prints nothing.
    if (!reported.insert(fileName).second) return;
  }
  PrintProblem(WithReason(std::string(what) + ShownPath(fileName), reason));
}

}  // namespace

void WriteLog(const char* fileName, const char* text) {
  if (fileName == nullptr || fileName[0] == '\0') {
    std::fputs(text, stdout);
    return;
  }
  errno = 0;
  std::FILE* f = OpenFile(fileName, "a");
  if (f == nullptr) {
    ReportLogFailure("Unable to open logfile: ", fileName, errno);
    return;
  }
  errno = 0;
  // The reason is captured before fclose, which may overwrite errno; if only the close fails, the
  // close's own errno is reported.
  const bool written = std::fputs(text, f) >= 0;
  const int writeReason = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) ReportLogFailure("Unable to write logfile: ", fileName, written ? errno : writeReason);
}

namespace {
void AppendFormatV(std::string& text, const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf consumes the list, so it works on a copy and keeps args for a second pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  // A negative result is a formatting error and leaves text unchanged.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    text.append(small, static_cast<size_t>(n));
    return;
  }
  // n excludes the terminator: a 300-character result needs 301 bytes.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  text.append(big.data(), static_cast<size_t>(n));
}
}  // namespace

std::string FormatText(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatV(text, format, args);
  va_end(args);
  return text;
}

void AppendFormat(std::string& text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(text, format, args);
  va_end(args);
}
