/*
 * Reads per-class lift factors from a model folder's text file into a vector with one entry per
 * class. ReadLiftFactors takes the file from a FolderSnapshot and maps its read errors to
 * messages, then hands the bytes to ParseLiftFactors. ParseLiftFactors works on a copy that starts
 * at 1.0 and copies it into lift only on success. Both report problems through the optional error
 * string.
 */
#include "models/LiftFactors.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "numerics/TextFunctions.h"
#include "platform/FolderSnapshot.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"

namespace {

// The text of a value for a one-line message: at most 32 characters of it, each
// character that does not print shown as '?'.
std::string Shown(const char* start, const char* end) {
  // Example: a 40-character value is shown as its first 32 characters followed by "...".
  const size_t n = static_cast<size_t>(end - start);
  std::string shown(start, n > 32 ? 32 : n);
  for (char& c : shown)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return n > 32 ? shown + "..." : shown;
}

}  // namespace

bool ParseLiftFactors(const std::string& text, int numClasses, const std::string& path, VectorQo<double>& lift,
                      std::string* error) {
  // A class count of zero or less gives an empty vector; the loop then reads nothing and the
  // result is true.
  VectorQo<double> factors(numClasses > 0 ? numClasses : 0, 1.0);
  const char* p = text.c_str();
  const char* const end = p + text.size();
  auto fail = [&](const std::string& line) {
    if (error) *error = line;
    return false;
  };
  // Example with 3 classes: "2 1.5 0 2" sets factor[2] = 1.5 and factor[0] = 2, so the result is
  // {2.0, 1.0, 1.5}.
  for (int read = 0; read < numClasses; ++read) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end) break;  // fewer pairs than classes: the others keep 1.0
    // The class, as "%d" reads it.
    const char* start = p;
    int64_t index = 0;
    if (!ScanWholeNumber(p, index))
      return fail("Cannot read a class and a lift factor at \"" + Shown(start, end) + "\" in " + ShownPath(path));
    // q marks the end of the class text, so the messages quote only the class.
    const char* q = p;
    const bool fits = FitsInt32(index);
    // The factor, as "%f" reads it after the blank of the pattern.
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* after = nullptr;
    errno = 0;
    const float factor = p < end ? std::strtof(p, &after) : 0.0f;
    if (p >= end || after == p)
      return fail("Cannot read the lift factor of class " + Shown(start, q) + " in " + ShownPath(path));
    // The negated comparison also rejects NaN. The factor is checked before the range test, so an
    // ignored class with a bad factor still fails.
    if (!std::isfinite(factor) || !(factor > 0.0f))
      return fail("invalid lift factor " + Shown(p, after) + " of class " + Shown(start, q) + " in " + ShownPath(path) +
                  ": it must be finite and positive");
    p = after;
    // The factor is parsed as a float and then stored as a double.
    if (fits && index >= 0 && index < numClasses) factors[static_cast<int>(index)] = factor;
  }
  lift = factors;
  return true;
}

bool ReadLiftFactors(FolderSnapshot& folder, int numClasses, VectorQo<double>& lift, std::string* error) {
  const FolderSnapshot::File& file = folder.Read(layout::kProbLift, kMaxLiftFileBytes);
  const std::string path = folder.PathOf(layout::kProbLift);
  // A missing file is not an error: every class gets 1.0.
  if (file.Missing()) {
    lift = VectorQo<double>(numClasses > 0 ? numClasses : 0, 1.0);
    return true;
  }
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot read the lift factors " + ShownPath(path) + ": " + why;
    return false;
  };
  // A directory or device counts as not a regular file, and EFBIG means the file exceeds the byte
  // limit.
  if (file.error == EISDIR || file.error == ENODEV) return fail("not a regular file");
  if (file.error == EFBIG) return fail("larger than " + std::to_string(kMaxLiftFileBytes) + " bytes");
  if (file.error != 0) return fail("the file does not open");
  return ParseLiftFactors(file.bytes, numClasses, path, lift, error);
}
