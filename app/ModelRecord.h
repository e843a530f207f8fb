#pragma once
// The record of a model folder, "appearance/model_record.txt": what
// scripts/make_model_folder.sh put into the folder, so that a segmentation can tell a
// folder that a copy cut short or mixed up (a full disk, an interrupted sync, a file left
// out of an archive, a file of another model) from a whole one before any work.
//
// Text, fields separated by one blank:
//   segmenter model record 3            the first line: the record's version, 1 to 3
//   trees <n>                           n from 1 to kMaxRecordedTrees, the trees "clf",
//                                       "clf1" .. "clf<n-1>"
//   <name> <bytes> <sha256>             a tree or a volume: its size in bytes (digits, at
//                                       most 15) and, from version 2 on, the SHA-256 of
//                                       its bytes (64 hexadecimal digits, as sha256sum
//                                       prints them; capitals are taken too); version 1
//                                       has no digest. The n trees come first, in order.
//   <name> setting <key> <field> ...    version 3: a settings file, one line for each key
//                                       the settings reader finds with a value
//                                       (AppearanceSettingsValues), in the order the keys
//                                       first appear with one, the lines of a file
//                                       together and each key once; the fields are the
//                                       value its last piece gives that key, split at
//                                       blanks, tabs and line ends. A key or field holds
//                                       no control character (the script leaves out keys
//                                       and values that are not printable ASCII).
//   <name> keys <key> ...               versions 1 and 2: a settings file and the keys its
//                                       lines hold, as AppearanceSettingsKeys reads them
//                                       (each without a control character)
//   <name> text                         a text file, checked by its content
//   end                                 the last line
// A name is a file name of the "appearance" folder (no "/" or "\", not "." or "..", no
// control character), listed once (the "setting" lines of one file count as one listing).
// The text is read as copies and editors leave it: "\r\n" line ends, blanks and tabs at
// the end of a line, no line end after "end" and blank lines after it are taken; a UTF-8
// byte-order mark is the file reader's to take off. A reader refuses anything else with
// the line at fault, so a record cut short (no "end") or of another kind is refused, not
// read in part; a record of a later version ("segmenter model record 4" and on) is told
// apart, since a newer segmenter reads it. Text files are not recorded by their bytes, so
// that a user may edit a label value, or a setting the record does not hold.
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kModelRecordFirstLine = "segmenter model record 3";
inline constexpr int kModelRecordVersion = 3;
inline constexpr int kMaxRecordedTrees = 20;

// What a refusal of a damaged, mixed-up or edited model file ends with, and the loader's
// lines about a model file that does not load.
inline constexpr const char* kCopyOrRemake = "copy the folder again or remake it with scripts/make_model_folder.sh";

// A setting as the record holds it: the key and the fields of its value.
struct RecordedSetting {
  std::string key;
  std::vector<std::string> fields;  // at least one
};

struct ModelRecord {
  enum class Kind { kBytes, kKeys, kSettings, kText };
  struct File {
    std::string name;
    Kind kind = Kind::kBytes;
    int64_t bytes = 0;                      // kBytes
    std::string sha256;                     // kBytes from version 2 on, in lower case
    std::vector<std::string> keys;          // kKeys (versions 1 and 2)
    std::vector<RecordedSetting> settings;  // kSettings (version 3), in record order
  };
  int version = 0;
  int trees = 0;
  std::vector<File> files;  // the trees first, in order
};

// Reads a record's text. False, with *error (when given) saying what is wrong and on
// which line ("line 3 is not \"clf <bytes> <sha256>\""), for any text that does not
// follow the grammar above; `record` is then left empty. *newerVersion (when given) is
// the version of a record that a newer segmenter writes (a first line "segmenter model
// record <n>", n a whole number above kModelRecordVersion), which is refused too, and 0
// otherwise: updating the program, not copying the folder again, is what helps there.
bool ParseModelRecord(const std::string& text, ModelRecord& record, std::string* error = nullptr,
                      int* newerVersion = nullptr);

// Checks a settings text against a recorded settings entry (kSettings): for each recorded
// key, in record order, the last piece of the text that names that key
// (AppearanceSettingsValues) must give the recorded value, field by field; fields are
// equal when their texts are, or when both are whole numbers ("%d": an optional sign and
// digits) of one value, so that "Radius:05" passes for a recorded "5". True, with `why`
// one clause naming the line (quoted) and the recorded value, at the first key whose value
// is missing or another:
//   it gives no "Radius"; the record holds "Radius: 5", the value the trees were trained
//   with: add that line, or copy the folder again or remake it with scripts/make_model_folder.sh
//   line 3 "Radius:" gives no value; the record holds ... : put that value back, or ...
//   line 6 "IntensityType: 1" gives "1"; the record holds ... : put that value back, or ...
// False (nothing found, `why` untouched) where every recorded value is given.
bool FindRecordedSettingFault(const ModelRecord::File& entry, const std::string& settingsText, std::string& why);
