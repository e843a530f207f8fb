#pragma once
// Trimming, splitting and path-name functions. Only the space character counts
// as blank; tabs and line ends are kept.
#include <cstdint>
#include <string>
#include <vector>

// Copies without leading / trailing / both leading and trailing spaces.
std::string TrimLeading(const std::string& text);
std::string TrimTrailing(const std::string& text);
std::string TrimBoth(const std::string& text);
// A copy without the spaces and tabs at both ends (for text that editors indent).
std::string TrimSpacesAndTabs(const std::string& text);

// out := the trimmed text of inout before the first (last) `separator`, or the
// empty string when it does not occur. With moveAfter set and the separator
// found, inout becomes the text after it (untrimmed). Nothing happens when
// inout is empty.
void SplitAtFirst(std::string& out, std::string& inout, char separator, bool moveAfter);
void SplitAtLast(std::string& out, std::string& inout, char separator, bool moveAfter);

// The text before the last '.', or the whole path when that is empty or blanks
// alone. Not trimmed:
// blanks are part of a path's names. The last '.' may lie in a folder name:
// "old.data/file" gives "old".
std::string StripExtension(const std::string& path);

// The file name without folder and extension; the later of the last '/' and the
// last '\' wins. "/file.txt" gives "/file" (a leading separator alone is kept).
std::string BaseName(const std::string& path);

// Every '/' becomes '\', in place; returns the path for chaining.
std::string& ToBackslashes(std::string& path);

// A path as the console shows it: as the system spells it (NativePath: every '\' becomes
// '/'). Paths are built and stored with '\'; a line shows the name a shell on this system
// can take back.
std::string ShownPath(std::string path);

// The lines of a text as copies and editors leave it: lines end at "\n" and lose a "\r"
// before it, and a last line without a line end counts (a text that ends with "\n" has
// no empty line after it). A byte-order mark is the file reader's to take off: here it is
// text of the first line.
std::vector<std::string> TextLines(const std::string& text);

// A line of a user's text as a message shows it: in double quotes, a tab as "\t" and any
// other control character as '?', cut after 60 characters with "..." where it is longer.
std::string QuotedLine(const std::string& line);

// Removes one trailing '/' or '\' in place.
void StripTrailingSlash(std::string& path);

// Reads a whole number at `p` as "%d" does: white space skipped, an optional sign,
// then at least one decimal digit; `p` moves past the last digit. False, `p` unchanged,
// when no digit follows. `value` is the number, held at 2^32 in magnitude when it is
// larger, so that a number outside the 32-bit range stays outside it.
bool ScanWholeNumber(const char*& p, int64_t& value);
// True when `value` fits a 32-bit signed integer.
inline bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Appends the text to "printf.txt" in the working folder; nothing when it does not open.
void LogToFile(const std::string& text);
