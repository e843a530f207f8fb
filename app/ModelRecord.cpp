#include "app/ModelRecord.h"

#include <algorithm>
#include <cctype>

#include "volume/FolderLayout.h"

namespace {

constexpr size_t kMaxByteDigits = 15;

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

bool FileName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

}  // namespace

bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error) {
  record = ModelRecord();
  const auto fail = [&](const std::string& why) {
    record = ModelRecord();
    if (error) *error = why;
    return false;
  };
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return fail("its last line has no line end");
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return fail("it is empty");
  if (lines[0] != kModelRecordFirstLine)
    return fail(std::string("its first line is not \"") + kModelRecordFirstLine + "\"");
  const auto lineName = [](size_t i) { return "line " + std::to_string(i + 1); };
  std::vector<std::string> fields;
  if (lines.size() < 2 || !SplitFields(lines[1], fields) || fields.size() != 2 || fields[0] != "trees" ||
      !Digits(fields[1], 2) || std::stoi(fields[1]) < 1 || std::stoi(fields[1]) > kMaxRecordedTrees)
    return fail("line 2 is not \"trees <n>\" with n from 1 to " + std::to_string(kMaxRecordedTrees));
  const int trees = std::stoi(fields[1]);
  ModelRecord parsed;
  parsed.trees = trees;
  bool ended = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    if (ended) return fail(lineName(i) + " follows \"end\"");
    if (lines[i] == "end") {
      ended = true;
      continue;
    }
    if (!SplitFields(lines[i], fields) || fields.size() < 2 || !FileName(fields[0]))
      return fail(lineName(i) + " does not name a file of the model folder");
    ModelRecord::File file;
    file.name = fields[0];
    const size_t index = parsed.files.size();
    if (index < static_cast<size_t>(trees)) {
      const std::string tree = layout::TreeFile(static_cast<int>(index));
      if (file.name != tree || fields.size() != 2 || !Digits(fields[1], kMaxByteDigits))
        return fail(lineName(i) + " is not \"" + tree + " <bytes>\"");
    }
    if (fields[1] == "text" && fields.size() == 2) {
      file.kind = ModelRecord::Kind::kText;
    } else if (fields[1] == "keys" && fields.size() > 2) {
      file.kind = ModelRecord::Kind::kKeys;
      file.keys.assign(fields.begin() + 2, fields.end());
    } else if (fields.size() == 2 && Digits(fields[1], kMaxByteDigits)) {
      file.kind = ModelRecord::Kind::kBytes;
      file.bytes = std::stoll(fields[1]);
    } else {
      return fail(lineName(i) + " is not \"<name> <bytes>\", \"<name> keys <key> ...\" or \"<name> text\"");
    }
    for (const ModelRecord::File& other : parsed.files)
      if (other.name == file.name) return fail(lineName(i) + " lists " + file.name + " a second time");
    parsed.files.push_back(std::move(file));
  }
  if (!ended) return fail("it has no last line \"end\" (it was cut short)");
  if (parsed.files.size() < static_cast<size_t>(trees))
    return fail("it lists fewer than its " + std::to_string(trees) + " trees");
  // A tree name beyond the counted ones would be loaded as a pass the count leaves out.
  for (size_t i = static_cast<size_t>(trees); i < parsed.files.size(); ++i)
    for (int k = 0; k <= kMaxRecordedTrees; ++k)
      if (parsed.files[i].name == layout::TreeFile(k))
        return fail("it lists the tree " + parsed.files[i].name + " beyond its " + std::to_string(trees) + " trees");
  record = std::move(parsed);
  return true;
}
