/*
 * Text helpers for messages, lines of files and path names: trimming, splitting at a separator,
 * breaking text into lines, taking a path apart, a clamped number scanner and an appending log.
 * The functions share no state. SplitAtFirst and SplitAtLast both work through one local helper
 * that trims the part before the separator. BaseName builds on StripExtension, so a '.' in a
 * folder name shortens its input before the separators are sought.
 */
#include "numerics/TextFunctions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/NativePath.h"

std::string TrimLeading(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : text.substr(b);
}

std::string TrimTrailing(const std::string& text) {
  size_t e = text.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : text.substr(0, e + 1);
}

// "  a b  " gives "a b"; a text of blanks alone gives the empty string.
std::string TrimBoth(const std::string& text) { return TrimLeading(TrimTrailing(text)); }

std::string TrimSpacesAndTabs(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // The last position cannot be npos once a first exists: "\t a b \t" gives "a b".
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string QuotedLine(const std::string& line) {
  constexpr size_t kShown = 60;
  // The cut comes before control characters are replaced, so a 61-character line shows 60
  // characters and "...".
  std::string shown = line.size() > kShown ? line.substr(0, kShown) + "..." : line;
  std::string quoted = "\"";
  for (char c : shown) {
    if (c == '\t') {
      quoted += "\\t";
    } else {
      quoted += std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c;
    }
  }
  return quoted + "\"";
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  // The loop ends when start reaches the end, so "a\n" gives one line, "a\n\nb" three, and the
  // empty text none.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

namespace {

void SplitAt(size_t pos, std::string& out, std::string& inout, bool moveAfter) {
  std::string before;
  // Without the separator, out becomes empty and inout stays as it is.
  if (pos != std::string::npos) {
    before = inout.substr(0, pos);
    if (moveAfter) inout = inout.substr(pos + 1);
  }
  out = TrimBoth(before);
}

}  // namespace

void SplitAtFirst(std::string& out, std::string& inout, char separator, bool moveAfter) {
  if (inout.empty()) return;
  SplitAt(inout.find(separator), out, inout, moveAfter);
}

void SplitAtLast(std::string& out, std::string& inout, char separator, bool moveAfter) {
  if (inout.empty()) return;
  SplitAt(inout.rfind(separator), out, inout, moveAfter);
}

std::string StripExtension(const std::string& path) {
  if (path.empty()) return std::string();
  // Path names are not trimmed: blanks at either end of a name are part of it.
  // A text of blanks alone before the last '.' is no name: the whole path stays.
  const size_t dot = path.rfind('.');
  // ".bashrc" keeps its whole name, because the first non-blank character is at the dot itself.
  if (dot == std::string::npos || path.find_first_not_of(' ') >= dot) return path;
  return path.substr(0, dot);
}

std::string BaseName(const std::string& path) {
  if (path.empty()) return std::string();
  const std::string s = StripExtension(path);
  const size_t slash = s.rfind('/'), back = s.rfind('\\');
  // The later separator wins; a '/' only at the very start is kept ("/file").
  const size_t before = slash == std::string::npos ? 0 : slash;
  const size_t beforeBack = back == std::string::npos ? 0 : back;
  // "a\\b/c.txt" gives slash 3 and back 1, so the cut is 3 and the result is "c". For "/file.txt"
  // both positions count as 0 and the cut is back, npos, so the whole "/file" stays.
  const size_t cut = before > beforeBack ? slash : back;
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string& ToBackslashes(std::string& path) {
  for (char& ch : path) {
    if (ch == '/') ch = '\\';
  }
  return path;
}

// The console shows a path as the system spells it.
std::string ShownPath(std::string path) { return NativePath(path); }

void StripTrailingSlash(std::string& path) {
  // Only one is removed: "a//" becomes "a/".
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
}

void LogToFile(const std::string& text) {
  std::FILE* f = OpenFile("printf.txt", "at");
  if (f == nullptr) return;
  std::fprintf(f, "%s", text.c_str());
  // The file is closed after each call, so the text is flushed before LogToFile returns.
  std::fclose(f);
}

bool ScanWholeNumber(const char*& p, int64_t& value) {
  const char* q = p;
  while (std::isspace(static_cast<unsigned char>(*q))) ++q;
  bool negative = false;
  // The sign is consumed on a local cursor, so p stays unchanged when no digit follows it.
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
  constexpr int64_t kHeld = int64_t{1} << 32;
  int64_t v = 0;
  // The clamp is applied at every digit, so v * 10 + 9 never exceeds the int64 range.
  // "99999999999" gives 4294967296, and with a '-' it gives -4294967296; both fail FitsInt32.
  for (; std::isdigit(static_cast<unsigned char>(*q)); ++q) v = std::min(kHeld, v * 10 + (*q - '0'));
  value = negative ? -v : v;
  p = q;
  return true;
}
