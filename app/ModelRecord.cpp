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

}  // namespace

bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error, int* newerVersion) {
  record = ModelRecord();
  if (newerVersion) *newerVersion = 0;
  const auto fail = [&](const std::string& why) {
    record = ModelRecord();
    if (error) *error = why;
    return false;
  };
  const std::vector<std::string> lines = RecordLines(text);
  if (lines.empty()) return fail("it is empty");
  const std::string& first = lines[0];
  int version = 0;
  for (int v = 1; v <= kModelRecordVersion; ++v)
    if (first == kVersionPrefix + std::to_string(v)) version = v;
  if (version == 0) {
    if (const int newer = NewerVersion(first)) {
      if (newerVersion) *newerVersion = newer;
      return fail("it is a record of version " + std::to_string(newer) +
                  ", which a newer segmenter writes (this one reads versions 1 to " +
                  std::to_string(kModelRecordVersion) + "); update segmenter to use this folder");
    }
    if (first.rfind(kVersionPrefix, 0) == 0)
      return fail("line 1 gives the record version " + QuotedLine(first.substr(std::string(kVersionPrefix).size())) +
                  ", which this segmenter does not read (it reads 1 to " + std::to_string(kModelRecordVersion) + ")");
    return fail("its first line " + QuotedLine(first) + " is not \"" + kModelRecordFirstLine + "\"");
  }
  if (lines.back() != "end") return fail("it has no last line \"end\" (it was cut short)");

  const auto lineName = [&](size_t i) { return "line " + std::to_string(i + 1) + " " + QuotedLine(lines[i]); };
  std::vector<std::string> fields;
  if (lines.size() < 2 || !SplitFields(lines[1], fields) || fields.size() != 2 || fields[0] != "trees" ||
      !Digits(fields[1], 2) || std::stoi(fields[1]) < 1 || std::stoi(fields[1]) > kMaxRecordedTrees)
    return fail(lineName(1) + " is not \"trees <n>\" with n from 1 to " + std::to_string(kMaxRecordedTrees));
  const int trees = std::stoi(fields[1]);
  const std::string bytesForm = version == 1 ? " <bytes>" : " <bytes> <sha256>";
  const std::string settingsForm = version == 3 ? "\"<name> setting <key> <field> ...\"" : "\"<name> keys <key> ...\"";
  // Every tree name a segmentation may load, for the check of names beyond the count.
  std::unordered_set<std::string> treeNames;
  for (int k = 0; k <= kMaxRecordedTrees; ++k) treeNames.insert(layout::TreeFile(k));

  ModelRecord parsed;
  parsed.version = version;
  parsed.trees = trees;
  std::unordered_set<std::string> names;
  // The keys of the settings file whose "setting" lines the last lines were.
  std::unordered_set<std::string> settingKeys;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    if (lines[i] == "end") return fail(lineName(i + 1) + " follows \"end\"");
    if (!SplitFields(lines[i], fields) || fields.size() < 2 || !FileName(fields[0]))
      return fail(lineName(i) + " does not name a file of the model folder");
    const size_t index = parsed.files.size();
    const bool bytesLine = fields.size() == (version == 1 ? 2u : 3u) && Digits(fields[1], kMaxByteDigits) &&
                           (version == 1 || Sha256Digits(fields[2]));
    if (index < static_cast<size_t>(trees)) {
      const std::string tree = layout::TreeFile(static_cast<int>(index));
      if (fields[0] != tree || !bytesLine) return fail(lineName(i) + " is not \"" + tree + bytesForm + "\"");
    }
    const bool noControl =
        std::all_of(fields.begin() + 2, fields.end(), [](const std::string& f) { return NoControl(f); });
    const bool settingLine = version == 3 && fields[1] == "setting" && fields.size() > 3 && noControl;
    RecordedSetting setting;
    if (settingLine) {
      setting = {fields[2], std::vector<std::string>(fields.begin() + 3, fields.end())};
      // A further line of the settings file the last line named.
      ModelRecord::File* last = parsed.files.empty() ? nullptr : &parsed.files.back();
      if (last != nullptr && last->name == fields[0] && last->kind == ModelRecord::Kind::kSettings) {
        if (!settingKeys.insert(setting.key).second)
          return fail(lineName(i) + " lists the key " + setting.key + " of " + fields[0] + " a second time");
        last->settings.push_back(setting);
        continue;
      }
      settingKeys = {setting.key};
    }
    ModelRecord::File file;
    file.name = fields[0];
    if (fields[1] == "text" && fields.size() == 2) {
      file.kind = ModelRecord::Kind::kText;
    } else if (settingLine) {
      file.kind = ModelRecord::Kind::kSettings;
      file.settings.push_back(std::move(setting));
    } else if (version < 3 && fields[1] == "keys" && fields.size() > 2 && noControl) {
      file.kind = ModelRecord::Kind::kKeys;
      file.keys.assign(fields.begin() + 2, fields.end());
    } else if (bytesLine) {
      file.kind = ModelRecord::Kind::kBytes;
      file.bytes = std::stoll(fields[1]);
      if (version >= 2) file.sha256 = LowerCase(fields[2]);
    } else {
      return fail(lineName(i) + " is not \"<name>" + bytesForm + "\", " + settingsForm + " or \"<name> text\"");
    }
    if (!names.insert(file.name).second) return fail(lineName(i) + " lists " + file.name + " a second time");
    // A tree name beyond the counted ones would be loaded as a pass the count leaves out.
    if (index >= static_cast<size_t>(trees) && treeNames.count(file.name) != 0)
      return fail(lineName(i) + " lists the tree " + file.name + " beyond its " + std::to_string(trees) + " trees");
    parsed.files.push_back(std::move(file));
  }
  if (parsed.files.size() < static_cast<size_t>(trees))
    return fail("it lists fewer than its " + std::to_string(trees) + " trees");
  record = std::move(parsed);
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
