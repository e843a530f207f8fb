#include "app/ModelRecord.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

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

bool Sha256Digits(const std::string& text) {
  return text.size() == kSha256Digits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool NoControl(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

bool FileName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos && NoControl(name);
}

// The record's lines (TextLines) without the blank lines at its end.
std::vector<std::string> RecordLines(const std::string& text) {
  std::vector<std::string> lines = TextLines(text);
  while (!lines.empty() && TrimSpacesAndTabs(lines.back()).empty()) lines.pop_back();
  return lines;
}

}  // namespace

bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error, int*) {
  record = ModelRecord();
  const auto fail = [&](const std::string& why) {
    record = ModelRecord();
    if (error) *error = why;
    return false;
  };
  const std::vector<std::string> lines = RecordLines(text);
  if (lines.empty()) return fail("it is empty");
  const std::string& first = lines[0];
  int version = 0;
  if (first == "segmenter model record 1") {
    version = 1;
  } else if (first == kModelRecordFirstLine) {
    version = 2;
  } else if (first.rfind(kVersionPrefix, 0) == 0) {
    return fail("line 1 gives the record version " + QuotedLine(first.substr(std::string(kVersionPrefix).size())) +
                ", which this segmenter does not read (it reads 1 and 2)");
  } else {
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
  // Every tree name a segmentation may load, for the check of names beyond the count.
  std::unordered_set<std::string> treeNames;
  for (int k = 0; k <= kMaxRecordedTrees; ++k) treeNames.insert(layout::TreeFile(k));

  ModelRecord parsed;
  parsed.version = version;
  parsed.trees = trees;
  std::unordered_set<std::string> names;
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    if (lines[i] == "end") return fail(lineName(i + 1) + " follows \"end\"");
    if (!SplitFields(lines[i], fields) || fields.size() < 2 || !FileName(fields[0]))
      return fail(lineName(i) + " does not name a file of the model folder");
    ModelRecord::File file;
    file.name = fields[0];
    const size_t index = parsed.files.size();
    const bool bytesLine = fields.size() == (version == 1 ? 2u : 3u) && Digits(fields[1], kMaxByteDigits) &&
                           (version == 1 || Sha256Digits(fields[2]));
    if (index < static_cast<size_t>(trees)) {
      const std::string tree = layout::TreeFile(static_cast<int>(index));
      if (file.name != tree || !bytesLine) return fail(lineName(i) + " is not \"" + tree + bytesForm + "\"");
    }
    if (fields[1] == "text" && fields.size() == 2) {
      file.kind = ModelRecord::Kind::kText;
    } else if (fields[1] == "keys" && fields.size() > 2 &&
               std::all_of(fields.begin() + 2, fields.end(), [](const std::string& k) { return NoControl(k); })) {
      file.kind = ModelRecord::Kind::kKeys;
      file.keys.assign(fields.begin() + 2, fields.end());
    } else if (bytesLine) {
      file.kind = ModelRecord::Kind::kBytes;
      file.bytes = std::stoll(fields[1]);
      if (version == 2) file.sha256 = fields[2];
    } else {
      return fail(lineName(i) + " is not \"<name>" + bytesForm + "\", \"<name> keys <key> ...\" or \"<name> text\"");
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
