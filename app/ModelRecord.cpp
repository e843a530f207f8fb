#include "app/ModelRecord.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "models/AppearanceSettings.h"
#include "numerics/TextFunctions.h"
#include "volume/FolderLayout.h"

namespace {

constexpr size_t kMaxByteDigits = 15;
constexpr size_t kSha256Digits = 64;
constexpr const char* kVersionPrefix = "segmenter model record ";

// The text split at single blanks; an empty field (two blanks, a blank at an end) makes
// the split fail.
bool SplitFields(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t start = 0;
  while (true) {
    const size_t blank = line.find(' ', start);
    const std::string field = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (field.empty()) return false;
    fields.push_back(field);
    if (blank == std::string::npos) return true;
    start = blank + 1;
  }
}

bool Digits(const std::string& text, size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Hexadecimal digits in either case: some tools print a digest in capitals.
bool Sha256Digits(const std::string& text) {
  return text.size() == kSha256Digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool NoControl(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

bool FileName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos && NoControl(name);
}

// The record's lines (TextLines) without the blanks and tabs at their ends (an editor's
// trailing space) and without the blank lines at its end.
std::vector<std::string> RecordLines(const std::string& text) {
  std::vector<std::string> lines = TextLines(text);
  for (std::string& line : lines) line.erase(line.find_last_not_of(" \t") + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The version of a first line "segmenter model record <n>" that a newer segmenter writes:
// n a whole number above kModelRecordVersion, written as the script writes one (no sign,
// no leading zero, at most 9 digits); 0 for any other line.
int NewerVersion(const std::string& first) {
  const std::string prefix = kVersionPrefix;
  if (first.rfind(prefix, 0) != 0) return 0;
  const std::string number = first.substr(prefix.size());
  if (!Digits(number, 9) || number[0] == '0') return 0;
  const int version = std::stoi(number);
  return version > kModelRecordVersion ? version : 0;
}

// A whole number field ("%d": an optional sign, then digits and nothing else) in a form
// that is the same text for the same value ("+05" and "5" give "5"); empty for other text.
std::string WholeNumberValue(const std::string& field) {
  const size_t sign = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
  if (!Digits(field.substr(sign), std::string::npos)) return std::string();
  const size_t first = std::min(field.find_first_not_of('0', sign), field.size() - 1);
  const std::string digits = field.substr(first);
  return (field[0] == '-' && digits != "0" ? "-" : "") + digits;
}

bool SameValue(const std::vector<std::string>& given, const std::vector<std::string>& recorded) {
  if (given.size() != recorded.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] == recorded[i]) continue;
    const std::string number = WholeNumberValue(given[i]);
    if (number.empty() || number != WholeNumberValue(recorded[i])) return false;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) text += (text.empty() ? "" : " ") + field;
  return text;
}

// ---- Reading a record, part by part ----

// One record being read: its lines, and what the lines read so far give.
struct RecordReading {
  std::vector<std::string> lines;
  int version = 0;
  ModelRecord parsed;
  std::unordered_set<std::string> names;        // the files listed so far
  std::unordered_set<std::string> settingKeys;  // the keys of the settings file the last lines listed
};

// Sets `why` and gives false, for a refusal in one return.
bool Refuse(std::string& why, const std::string& text) {
  why = text;
  return false;
}

std::string LineName(const std::vector<std::string>& lines, size_t i) {
  return "line " + std::to_string(i + 1) + " " + QuotedLine(lines[i]);
}

// The first line: "segmenter model record <v>" with v from 1 to kModelRecordVersion.
// `newer` becomes the version of a record that a newer segmenter writes, told apart from
// any other line.
bool ReadFirstLine(RecordReading& reading, std::string& why, int& newer) {
  if (reading.lines.empty()) return Refuse(why, "it is empty");
  const std::string& first = reading.lines[0];
  for (int v = 1; v <= kModelRecordVersion; ++v)
    if (first == kVersionPrefix + std::to_string(v)) reading.version = v;
  if (reading.version != 0) return true;
  newer = NewerVersion(first);
  if (newer != 0)
    return Refuse(why, "it is a record of version " + std::to_string(newer) +
                           ", which a newer segmenter writes (this one reads versions 1 to " +
                           std::to_string(kModelRecordVersion) + "); update segmenter to use this folder");
  if (first.rfind(kVersionPrefix, 0) == 0)
    return Refuse(why, "line 1 gives the record version " +
                           QuotedLine(first.substr(std::string(kVersionPrefix).size())) +
                           ", which this segmenter does not read (it reads 1 to " +
                           std::to_string(kModelRecordVersion) + ")");
  return Refuse(why, "its first line " + QuotedLine(first) + " is not \"" + kModelRecordFirstLine + "\"");
}

// The last line "end": a record without it was cut short. Checked before the lines
// between, so that a cut record is told as such, whatever line it ends in.
bool ReadLastLine(const std::vector<std::string>& lines, std::string& why) {
  return lines.back() == "end" || Refuse(why, "it has no last line \"end\" (it was cut short)");
}

// The second line: "trees <n>", n from 1 to kMaxRecordedTrees.
bool ReadTreesLine(RecordReading& reading, std::string& why) {
  const std::vector<std::string>& lines = reading.lines;
  std::vector<std::string> fields;
  if (lines.size() < 2 || !SplitFields(lines[1], fields) || fields.size() != 2 || fields[0] != "trees" ||
      !Digits(fields[1], 2) || std::stoi(fields[1]) < 1 || std::stoi(fields[1]) > kMaxRecordedTrees)
    return Refuse(why, LineName(lines, 1) + " is not \"trees <n>\" with n from 1 to " +
                           std::to_string(kMaxRecordedTrees));
  reading.parsed.version = reading.version;
  reading.parsed.trees = std::stoi(fields[1]);
  return true;
}

// How a file line of bytes reads in the record's version, for the refusals.
std::string BytesForm(int version) { return version == 1 ? " <bytes>" : " <bytes> <sha256>"; }

// The fields after the name and the kind (keys, or a setting's key and value) hold no
// control character.
bool NoControlAfterKind(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin() + 2, fields.end(), [](const std::string& f) { return NoControl(f); });
}

// "<name> <bytes>" (version 1) or "<name> <bytes> <sha256>" (later versions).
bool IsBytesLine(const std::vector<std::string>& fields, int version) {
  return fields.size() == (version == 1 ? 2u : 3u) && Digits(fields[1], kMaxByteDigits) &&
         (version == 1 || Sha256Digits(fields[2]));
}

bool ReadBytesLine(const std::vector<std::string>& fields, int version, ModelRecord::File& file) {
  if (!IsBytesLine(fields, version)) return false;
  file.kind = ModelRecord::Kind::kBytes;
  file.bytes = std::stoll(fields[1]);
  if (version >= 2) file.sha256 = LowerCase(fields[2]);
  return true;
}

// "<name> keys <key> ..." (versions 1 and 2).
bool ReadKeysLine(const std::vector<std::string>& fields, int version, ModelRecord::File& file) {
  if (version >= 3 || fields[1] != "keys" || fields.size() <= 2 || !NoControlAfterKind(fields)) return false;
  file.kind = ModelRecord::Kind::kKeys;
  file.keys.assign(fields.begin() + 2, fields.end());
  return true;
}

// "<name> text".
bool ReadTextLine(const std::vector<std::string>& fields, ModelRecord::File& file) {
  if (fields[1] != "text" || fields.size() != 2) return false;
  file.kind = ModelRecord::Kind::kText;
  return true;
}

// "<name> setting <key> <field> ..." (version 3).
bool IsSettingLine(const std::vector<std::string>& fields, int version) {
  return version == 3 && fields[1] == "setting" && fields.size() > 3 && NoControlAfterKind(fields);
}

// A file of the lines after the trees, once: a name listed before, and a tree's name
// beyond the counted ones (it would be loaded as a pass the count leaves out), are
// refused.
bool AddFile(RecordReading& reading, size_t i, ModelRecord::File file, std::string& why) {
  const std::string& name = file.name;
  if (!reading.names.insert(name).second)
    return Refuse(why, LineName(reading.lines, i) + " lists " + name + " a second time");
  bool treeName = false;
  for (int k = 0; k <= kMaxRecordedTrees; ++k) treeName = treeName || name == layout::TreeFile(k);
  if (reading.parsed.files.size() >= static_cast<size_t>(reading.parsed.trees) && treeName)
    return Refuse(why, LineName(reading.lines, i) + " lists the tree " + name + " beyond its " +
                           std::to_string(reading.parsed.trees) + " trees");
  reading.parsed.files.push_back(std::move(file));
  return true;
}

// A setting line: a further key of the settings file the line before named, or the first
// key of a settings file.
bool ReadSettingLine(RecordReading& reading, size_t i, const std::vector<std::string>& fields, std::string& why) {
  RecordedSetting setting = {fields[2], std::vector<std::string>(fields.begin() + 3, fields.end())};
  ModelRecord::File* last = reading.parsed.files.empty() ? nullptr : &reading.parsed.files.back();
  if (last != nullptr && last->name == fields[0] && last->kind == ModelRecord::Kind::kSettings) {
    if (!reading.settingKeys.insert(setting.key).second)
      return Refuse(why, LineName(reading.lines, i) + " lists the key " + setting.key + " of " + fields[0] +
                             " a second time");
    last->settings.push_back(std::move(setting));
    return true;
  }
  reading.settingKeys = {setting.key};
  ModelRecord::File file;
  file.name = fields[0];
  file.kind = ModelRecord::Kind::kSettings;
  file.settings.push_back(std::move(setting));
  return AddFile(reading, i, std::move(file), why);
}

// Line i, between the trees line and "end": a file of the model folder, the counted
// trees first and in order.
bool ReadFileLine(RecordReading& reading, size_t i, std::string& why) {
  const std::vector<std::string>& lines = reading.lines;
  const int version = reading.version;
  if (lines[i] == "end") return Refuse(why, LineName(lines, i + 1) + " follows \"end\"");
  std::vector<std::string> fields;
  if (!SplitFields(lines[i], fields) || fields.size() < 2 || !FileName(fields[0]))
    return Refuse(why, LineName(lines, i) + " does not name a file of the model folder");
  const size_t index = reading.parsed.files.size();
  if (index < static_cast<size_t>(reading.parsed.trees)) {
    const std::string tree = layout::TreeFile(static_cast<int>(index));
    if (fields[0] != tree || !IsBytesLine(fields, version))
      return Refuse(why, LineName(lines, i) + " is not \"" + tree + BytesForm(version) + "\"");
  }
  if (IsSettingLine(fields, version)) return ReadSettingLine(reading, i, fields, why);
  ModelRecord::File file;
  file.name = fields[0];
  if (!ReadTextLine(fields, file) && !ReadKeysLine(fields, version, file) && !ReadBytesLine(fields, version, file)) {
    const std::string settingsForm =
        version == 3 ? "\"<name> setting <key> <field> ...\"" : "\"<name> keys <key> ...\"";
    return Refuse(why, LineName(lines, i) + " is not \"<name>" + BytesForm(version) + "\", " + settingsForm +
                           " or \"<name> text\"");
  }
  return AddFile(reading, i, std::move(file), why);
}

// The lines between the trees line and the last.
bool ReadFileLines(RecordReading& reading, std::string& why) {
  for (size_t i = 2; i + 1 < reading.lines.size(); ++i)
    if (!ReadFileLine(reading, i, why)) return false;
  return true;
}

// The end: every counted tree listed.
bool ListsEveryTree(const RecordReading& reading, std::string& why) {
  const int trees = reading.parsed.trees;
  return reading.parsed.files.size() >= static_cast<size_t>(trees) ||
         Refuse(why, "it lists fewer than its " + std::to_string(trees) + " trees");
}

}  // namespace

bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error, int* newerVersion) {
  record = ModelRecord();
  RecordReading reading;
  reading.lines = RecordLines(text);
  std::string why;
  int newer = 0;
  const bool read = ReadFirstLine(reading, why, newer) && ReadLastLine(reading.lines, why) &&
                    ReadTreesLine(reading, why) && ReadFileLines(reading, why) && ListsEveryTree(reading, why);
  if (newerVersion) *newerVersion = newer;
  if (!read) {
    if (error) *error = why;
    return false;
  }
  record = std::move(reading.parsed);
  return true;
}

bool FindRecordedSettingFault(const ModelRecord::File& entry, const std::string& settingsText, std::string& why) {
  const std::vector<SettingsPieceValue> pieces = AppearanceSettingsValues(settingsText);
  // Each key's last piece: the reader keeps a key's last value.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < pieces.size(); ++i) last[pieces[i].key] = i;
  for (const RecordedSetting& setting : entry.settings) {
    const std::string recorded = "; the record holds " + QuotedLine(setting.key + ": " + Joined(setting.fields)) +
                                 ", the value the trees were trained with: ";
    const std::string remake = std::string(", or ") + kCopyOrRemake;
    const auto found = last.find(setting.key);
    if (found == last.end()) {
      why = "it gives no " + QuotedLine(setting.key) + recorded + "add that line" + remake;
      return true;
    }
    const SettingsPieceValue& piece = pieces[found->second];
    if (SameValue(piece.fields, setting.fields)) continue;
    const std::string line = "line " + std::to_string(piece.line) + " " + QuotedLine(piece.lineText);
    why = line + (piece.fields.empty() ? " gives no value" : " gives " + QuotedLine(Joined(piece.fields))) + recorded +
          "put that value back" + remake;
    return true;
  }
  return false;
}
