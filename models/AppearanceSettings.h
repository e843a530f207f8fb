#pragma once
// The model settings file "setting.txt" as the appearance model reads it.
//
// Text, one entry a line, read in pieces of at most 199 characters (a longer line is
// read as several). Each piece is split at its first ':'; the text before it, with
// blanks trimmed at both ends, is the key and is compared exactly (letter case
// counts). Keys read, each scanning the text after the colon:
//   "ModelType" %d, "NumberofClasses" %d, "Radius" %d,
//   "Sub-volume" %d %d %d %d %d %d (x0 y0 z0 x1 y1 z1),
//   "IntensityType" %d (its low 8 bits are kept: 260 gives 4),
//   "ClassifierVersion" %d.
// A whole number is what "%d" reads (leading white space, an optional sign, digits up
// to the first other character) and must fit 32 bits; a value that does not scan so
// is ignored. A "Sub-volume" piece with fewer than six such numbers leaves the box as
// it was and marks the settings (shortSubVolume) until a later complete one; the
// loader refuses such settings rather than work in a box nobody wrote.
// A piece without ':' and any other key ("IntensityRange" among them) are ignored;
// a key given twice keeps its last value. Keys that are absent keep the defaults
// below. "\r\n" line ends read as "\n" ones do. A UTF-8 byte-order mark, as some
// editors write one, is taken off where the file is read: the functions that take a text
// take it as the text of the first line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/SubVolume.h"
#include "platform/FolderSnapshot.h"

struct AppearanceSettings {
  int modelType = 0;
  int numClasses = 0;
  int radius = 0;
  SubVolume box;  // all 0 when absent
  uint8_t intensityType = 1;
  int classifierVersion = 0;
  bool hasIntensityType = false;
  bool hasClassifierVersion = false;
  bool shortSubVolume = false;  // the last "Sub-volume" piece held fewer than six numbers
};

// A file is read in pieces of at most this many characters.
constexpr size_t kSettingsPiece = 199;

// Applies one piece (a line, or a part of a long one) to `settings`. Text from a NUL
// byte on is not part of the piece's line.
void ReadAppearanceSettingsPiece(const std::string& piece, AppearanceSettings& settings);
// The same reading on a whole text held in memory, piece by piece as the file reader
// cuts it; false (settings at their defaults) for an empty text.
bool ReadAppearanceSettingsText(const std::string& text, AppearanceSettings& settings);
// The keys of such a text, piece by piece as the reader takes them: the key of each piece
// that holds one and a value (text other than blanks, tabs and line ends after its ':'),
// in order. A key whose value was cut off is not among them.
std::vector<std::string> AppearanceSettingsKeys(const std::string& text);

// A piece of a settings text that holds a key (AppearanceSettingsValues).
struct SettingsPieceValue {
  int line = 0;                     // the piece's line, from 1
  std::string key;                  // the text before the first ':', blanks and tabs trimmed
  std::vector<std::string> fields;  // the text after it split at blanks, tabs and line ends
  std::string lineText;             // the whole line (as TextLines gives it)
};
// Each piece of the text that holds a key, in order, piece by piece as the reader cuts the
// text; text from a NUL byte on is not part of a piece's line. A tab beside a key leaves
// it the key here (the reader itself passes over such a line: FindSettingsLineFault names
// it). `fields` is empty where nothing but blanks follows the ':'. A key given twice has
// a value for each piece; the reader keeps the last.
std::vector<SettingsPieceValue> AppearanceSettingsValues(const std::string& text);

// A line of a settings text that the reader would pass over though it names a key
// (FindSettingsLineFault): its number from 1, its text (without its line end) and why.
struct SettingsLineFault {
  int line = 0;
  std::string text;
  std::string why;
};
// True, with the first such line in `fault`, where a line names a key and gives no value,
// or a value that is cut short: a key before ':' with nothing but blanks after it ("gives
// no value"); one of the keys the reader takes, or "IntensityRange" (which training
// writes with two numbers), with fewer whole numbers than it takes ("gives no whole
// number", "gives 3 of the 6 whole numbers \"Sub-volume\" takes"); a line without ':'
// that is the start of such a key ("IntensityTy", a line cut inside its key); or a key the
// reader takes with a tab beside it ("\tIntensityType: 4", which the reader does not take
// as "IntensityType"). The reader would leave such a key at its default, or ignore the
// line; in a file cut short the last lines are of this kind. Lines are read as TextLines
// splits them.
bool FindSettingsLineFault(const std::string& text, SettingsLineFault& fault);

// The settings file as a model folder's snapshot read it (FolderSnapshot::ReadText), at
// `path`, into `settings`, which starts from the defaults. False, `settings` at its
// defaults and *error (when given) one line naming the file, when the file does not
// exist, is not a regular file, could not be read, is UTF-16 text or is empty.
bool ReadAppearanceSettingsFile(const FolderSnapshot::File& file, const std::string& path,
                                AppearanceSettings& settings, std::string* error = nullptr);

// The ranges a model that segments needs: model type 1 to 3, NumberofClasses 1 to
// kMaxModelClasses, Radius kMinModelRadius to kMaxModelRadius (training writes 5) and
// a complete "Sub-volume" line. False with *error one line naming the file: "<path>
// names no model that can segment (ModelType <n>)" for a model type of 0 (absent
// included) or outside 1 to 3, "invalid model settings in <path>" for the others.
constexpr int kMaxModelClasses = 256;
constexpr int kMinModelRadius = 1;
constexpr int kMaxModelRadius = 10;
bool CheckAppearanceSettings(const AppearanceSettings& settings, const std::string& path, std::string* error);
