#pragma once
// The record of a model folder, "appearance/model_record.txt": what
// scripts/make_model_folder.sh put into the folder, so that a segmentation can tell a
// folder that a copy cut short (a full disk, a quota, an interrupted sync, a file left
// out of an archive) from a whole one before any work.
//
// Text, every line ended by "\n", fields separated by one blank:
//   segmenter model record 1            the first line, exactly
//   trees <n>                           the second line: n from 1 to kMaxRecordedTrees,
//                                       the trees "clf", "clf1" .. "clf<n-1>"
//   <name> <bytes>                      a tree or a volume and its size in bytes (digits,
//                                       at most 15); the n trees come first, in order
//   <name> keys <key> ...               a settings file and the keys its lines hold
//                                       (AppearanceSettingsKeys), each a run of characters
//                                       without blanks
//   <name> text                         a text file, checked by its content
//   end                                 the last line; nothing follows it
// A name is a file name of the "appearance" folder (no "/" or "\", not "." or ".."),
// listed once. A reader rejects anything else, so a record cut short (no "end") or of
// another kind is refused, not read in part. Text files are not recorded by their size,
// so that a user may edit a label value or a setting.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kModelRecordFirstLine = "segmenter model record 1";
inline constexpr int kMaxRecordedTrees = 20;

struct ModelRecord {
  enum class Kind { kBytes, kKeys, kText };
  struct File {
    std::string name;
    Kind kind = Kind::kBytes;
    int64_t bytes = 0;              // kBytes
    std::vector<std::string> keys;  // kKeys
  };
  int trees = 0;
  std::vector<File> files;  // the trees first, in order
};

// Reads a record's text. False, with *error (when given) saying what is wrong and on
// which line ("line 3 is not \"<name> <bytes>\""), for any text that does not follow the
// grammar above; `record` is then left empty.
bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error = nullptr);
