#include "models/AppearanceSettings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "numerics/TextFunctions.h"
#include "platform/Conversions.h"
#include "platform/NativePath.h"

namespace {

// Scans up to `count` whole numbers from `text` as consecutive "%d" conversions do:
// each skips white space, takes an optional sign and at least one digit, and stops at
// the first other character. A number that does not fit 32 bits ends the scan.
// Returns how many were scanned.
int ScanWholeNumbers(const char* text, int* out, int count) {
  for (int n = 0; n < count; ++n) {
    int64_t value = 0;
    if (!ScanWholeNumber(text, value) || !FitsInt32(value)) return n;
    out[n] = static_cast<int>(value);
  }
  return count;
}

bool ScanOne(const std::string& text, int& value) { return ScanWholeNumbers(text.c_str(), &value, 1) == 1; }

// What splits a value into its fields.
constexpr const char* kFieldSeparators = " \t\r\n";

// The key of a piece as the reader takes it: the text before its first ':', blanks
// trimmed (empty where there is none); `value` takes the text after it. Text from a NUL
// byte on is not part of the piece's line.
std::string PieceKey(const std::string& piece, std::string& value) {
  value = piece.substr(0, piece.find('\0'));
  std::string key;
  SplitAtFirst(key, value, ':', true);
  return key;
}

// Calls `read` with each piece of the text, as the file reader's 200-byte buffer takes
// them: through a line end, at most kSettingsPiece characters.
template <class Read>
void ForEachPiece(const std::string& text, Read read) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - at > kSettingsPiece) end = at + kSettingsPiece;
    read(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace

void ReadAppearanceSettingsPiece(const std::string& piece, AppearanceSettings& settings) {
  std::string line;
  const std::string key = PieceKey(piece, line);
  if (key.empty()) return;
  int v = 0;
  if (key == "ModelType") {
    if (ScanOne(line, v)) settings.modelType = v;
  } else if (key == "NumberofClasses") {
    if (ScanOne(line, v)) settings.numClasses = v;
  } else if (key == "Radius") {
    if (ScanOne(line, v)) settings.radius = v;
  } else if (key == "Sub-volume") {
    int b[6];
    if (ScanWholeNumbers(line.c_str(), b, 6) == 6) {
      settings.box = SubVolume(b[0], b[1], b[2], b[3], b[4], b[5]);
      settings.shortSubVolume = false;
    } else {
      settings.shortSubVolume = true;
    }
  } else if (key == "IntensityType") {
    if (ScanOne(line, v)) {
      settings.intensityType = LowByte(v);
      settings.hasIntensityType = true;
    }
  } else if (key == "ClassifierVersion") {
    if (ScanOne(line, v)) {
      settings.classifierVersion = v;
      settings.hasClassifierVersion = true;
    }
  }
}

bool ReadAppearanceSettingsText(const std::string& text, AppearanceSettings& settings) {
  settings = AppearanceSettings();
  bool anything = false;
  ForEachPiece(text, [&](const std::string& piece) {
    anything = true;
    ReadAppearanceSettingsPiece(piece, settings);
  });
  return anything;
}

std::vector<std::string> AppearanceSettingsKeys(const std::string& text) {
  std::vector<std::string> keys;
  ForEachPiece(text, [&](const std::string& piece) {
    std::string value;
    const std::string key = PieceKey(piece, value);
    if (!key.empty() && value.find_first_not_of(" \t\r\n") != std::string::npos) keys.push_back(key);
  });
  return keys;
}

std::vector<SettingsPieceValue> AppearanceSettingsValues(const std::string& text) {
  const std::vector<std::string> lines = TextLines(text);
  std::vector<SettingsPieceValue> values;
  int line = 1;
  ForEachPiece(text, [&](const std::string& piece) {
    std::string value;
    const std::string key = TrimSpacesAndTabs(PieceKey(piece, value));
    if (!key.empty()) {
      SettingsPieceValue v;
      v.line = line;
      v.key = key;
      for (size_t at = value.find_first_not_of(kFieldSeparators); at != std::string::npos;) {
        const size_t end = value.find_first_of(kFieldSeparators, at);
        v.fields.push_back(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = value.find_first_not_of(kFieldSeparators, end);
      }
      v.lineText = lines[static_cast<size_t>(line - 1)];
      values.push_back(std::move(v));
    }
    // A piece that reaches its line end is the last of its line.
    if (piece.back() == '\n') ++line;
  });
  return values;
}

namespace {

// The keys whose values are whole numbers, with how many each takes.
struct NumberKey {
  const char* key;
  int numbers;
};
constexpr NumberKey kNumberKeys[] = {{"ModelType", 1},     {"NumberofClasses", 1}, {"Radius", 1},
                                     {"Sub-volume", 6},    {"IntensityRange", 2},  {"IntensityType", 1},
                                     {"ClassifierVersion", 1}};

// The keys the reader takes ("IntensityRange" is written, not read).
bool IsReadKey(const std::string& key) {
  return key != "IntensityRange" && std::any_of(std::begin(kNumberKeys), std::end(kNumberKeys),
                                                [&](const NumberKey& k) { return key == k.key; });
}

// The text of the whole number that follows the first `scanned` ones of `value`, as
// written, where it is one that does not fit 32 bits; empty otherwise.
std::string NumberBeyond32Bits(const std::string& value, int scanned) {
  const char* p = value.c_str();
  int64_t v = 0;
  for (int i = 0; i < scanned; ++i) ScanWholeNumber(p, v);
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  if (!ScanWholeNumber(p, v) || FitsInt32(v)) return "";
  return std::string(start, p);
}

}  // namespace

bool FindSettingsLineFault(const std::string& text, SettingsLineFault& fault) {
  int number = 0;
  for (const std::string& line : TextLines(text)) {
    ++number;
    const auto found = [&](const std::string& why) {
      fault.line = number;
      fault.text = line;
      fault.why = why;
      return true;
    };
    std::string value;
    const std::string key = PieceKey(line, value);
    if (line.substr(0, line.find('\0')).find(':') == std::string::npos) {
      const std::string word = TrimSpacesAndTabs(line);
      if (word.empty()) continue;
      for (const NumberKey& k : kNumberKeys)
        if (std::string(k.key).rfind(word, 0) == 0) return found("gives no value");
      continue;
    }
    if (key.empty()) continue;
    // A key the reader takes, with a tab beside it: the reader passes over the line.
    const std::string bare = TrimSpacesAndTabs(key);
    if (bare != key && IsReadKey(bare))
      return found("has a tab beside its key, so the reader does not take it as \"" + bare + "\"");
    if (TrimSpacesAndTabs(value).empty()) return found("gives no value");
    for (const NumberKey& k : kNumberKeys) {
      if (key != k.key) continue;
      int numbers[6];
      const int n = ScanWholeNumbers(value.c_str(), numbers, k.numbers);
      if (n == k.numbers) break;
      const std::string beyond = NumberBeyond32Bits(value, n);
      if (!beyond.empty())
        return found("gives " + beyond + ", beyond the whole numbers a setting holds (-2147483648 to 2147483647)");
      if (k.numbers == 1) return found("gives no whole number");
      return found("gives " + std::to_string(n) + " of the " + std::to_string(k.numbers) + " whole numbers \"" +
                   key + "\" takes");
    }
  }
  return false;
}

bool ReadAppearanceSettingsFile(const FolderSnapshot::File& file, const std::string& path,
                                AppearanceSettings& settings, std::string* error) {
  settings = AppearanceSettings();
  auto fail = [&](const std::string& why) {
    if (error) *error = "Cannot read the model settings " + ShownPath(path) + ": " + why;
    return false;
  };
  if (file.Missing()) return fail("no such file");
  if (file.error == EISDIR || file.error == ENODEV) return fail("not a regular file");
  if (file.error == EFBIG) return fail("it is larger than any settings file");
  if (file.error != 0 || file.released) return fail("the file does not open");
  if (!file.textFault.empty()) return fail(file.textFault);
  if (!ReadAppearanceSettingsText(file.bytes, settings)) return fail("the file is empty");
  return true;
}

bool CheckAppearanceSettings(const AppearanceSettings& s, const std::string& path, std::string* error) {
  if (s.modelType < 1 || s.modelType > 3) {
    if (error)
      *error = ShownPath(path) + " names no model that can segment (ModelType " + std::to_string(s.modelType) + ")";
    return false;
  }
  if (s.numClasses < 1 || s.numClasses > kMaxModelClasses || s.radius < kMinModelRadius ||
      s.radius > kMaxModelRadius || s.shortSubVolume) {
    if (error) *error = "invalid model settings in " + ShownPath(path);
    return false;
  }
  return true;
}
