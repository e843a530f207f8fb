#pragma once
// The record of a model folder, "appearance/model_record.txt": what
// scripts/make_model_folder.sh put into the folder, so that a segmentation can tell a
// folder that a copy cut short or mixed up (a full disk, an interrupted sync, a file left
// out of an archive, a file of another model) from a whole one before any work.
//
// Text, fields separated by one blank:
//   segmenter model record 2            the first line: the record's version, 1 or 2
//   trees <n>                           n from 1 to kMaxRecordedTrees, the trees "clf",
//                                       "clf1" .. "clf<n-1>"
//   <name> <bytes> <sha256>             a tree or a volume: its size in bytes (digits, at
//                                       most 15) and, in version 2, the SHA-256 of its
//                                       bytes (64 lower-case hexadecimal digits, as
//                                       sha256sum prints it); version 1 has no digest.
//                                       The n trees come first, in order.
//   <name> keys <key> ...               a settings file and the keys its lines hold, as
//                                       AppearanceSettingsKeys reads them (each printable,
//                                       without blanks)
//   <name> text                         a text file, checked by its content
//   end                                 the last line
// A name is a file name of the "appearance" folder (no "/" or "\", not "." or "..", no
// control character), listed once. The text is read as copies and editors leave it: a
// UTF-8 byte-order mark before it, "\r\n" line ends, no line end after "end" and blank
// lines after it are taken. A reader refuses anything else with the line at fault, so a
// record cut short (no "end") or of another kind is refused, not read in part. Text files
// are not recorded by their bytes, so that a user may edit a label value or a setting.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kModelRecordFirstLine = "segmenter model record 2";
inline constexpr int kMaxRecordedTrees = 20;

struct ModelRecord {
  enum class Kind { kBytes, kKeys, kText, kSettings };
  struct File {
    std::string name;
    Kind kind = Kind::kBytes;
    int64_t bytes = 0;              // kBytes
    std::string sha256;             // kBytes, version 2
    std::vector<std::string> keys;  // kKeys
  };
  int version = 0;
  int trees = 0;
  std::vector<File> files;  // the trees first, in order
};

// Reads a record's text. False, with *error (when given) saying what is wrong and on
// which line ("line 3 is not \"clf <bytes> <sha256>\""), for any text that does not
// follow the grammar above; `record` is then left empty.
bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error = nullptr, int* newerVersion = nullptr);
inline bool FindRecordedSettingFault(const ModelRecord::File&, const std::string&, std::string&) { return false; }
