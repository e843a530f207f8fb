/*
 * Tests the reading of a model's appearance settings. ReadAppearanceSettingsFile is reached
 * through a FolderSnapshot, and ReadAppearanceSettingsText is checked against it on the same text.
 * CheckAppearanceSettings decides what a model that segments accepts, and AppearanceSettingsKeys,
 * AppearanceSettingsValues and FindSettingsLineFault list what a settings text holds. Most tests
 * are tables: each case writes setting.txt into one TempFolder, reads it, and compares every field
 * with the case's name attached, so a changed reading rule shows which case it broke.
 */
#include "models/AppearanceSettings.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/FolderCommands.h"
#include "platform/FolderSnapshot.h"

namespace {

// The settings file in `tmp` as a segmentation reads it: through a snapshot of its folder.
bool ReadSettingsFile(const TempFolder& tmp, AppearanceSettings& settings, std::string* error = nullptr) {
  // The text goes through the snapshot, while the file's own path is passed separately so that an
  // error line can name it.
  FolderSnapshot folder(tmp.path());
  return ReadAppearanceSettingsFile(folder.ReadText("setting.txt", FolderSnapshot::kWhole), tmp.file("setting.txt"),
                                    settings, error);
}

// The fields are the values expected after reading. A case that gives no IntensityType expects 1,
// and shortSubVolume defaults to false, so only cases whose box reads incomplete set it.
struct SettingsCase {
  const char* name;
  const char* text;
  int modelType, numClasses, radius;
  SubVolume box;
  int intensityType, classifierVersion;
  bool shortSubVolume = false;
};

// Keys match only in their exact letter case. A value that fails to scan leaves the field as it
// was. Worked numbers: "IntensityType: 260" gives 4, because 260 is 256 + 4 and only the low byte
// is kept. "-1+2-3 4 5 6 7" scans as -1, 2, -3, 4, 5, 6, and the seventh number is not read. In "a
// later short line marks", the earlier complete box stays but the flag is set.
TEST(AppearanceSettings, ReadingRules) {
  const SettingsCase cases[] = {
      {"file a training run writes",
       "ModelType: 3\nNumberofClasses: 4\nRadius: 5\nSub-volume: 10 20 30 40 50 60\nIntensityRange:12 240\n"
       "IntensityType: 4\nClassifierVersion: 0\n",
       3, 4, 5, {10, 20, 30, 40, 50, 60}, 4, 0},
      {"blanks around the key", "  ModelType   : 2\n Radius :7\n", 2, 0, 7, {}, 1, 0},
      {"key in other letter case ignored", "modeltype: 2\nRADIUS: 3\nNumberofclasses: 9\n", 0, 0, 0, {}, 1, 0},
      {"line without colon ignored", "ModelType 3\nRadius: 2\n", 0, 0, 2, {}, 1, 0},
      {"IntensityRange ignored", "IntensityRange: 5 6\n", 0, 0, 0, {}, 1, 0},
      {"last duplicate wins", "ModelType: 1\nModelType: 3\nClassifierVersion: 2\nClassifierVersion: 1\n", 3, 0, 0, {},
       1, 1},
      {"intensity type keeps its low byte", "IntensityType: 260\n", 0, 0, 0, {}, 4, 0},
      {"missing intensity type gives 1", "ModelType: 3\n", 3, 0, 0, {}, 1, 0},
      {"short sub-volume keeps the box and is marked", "Sub-volume: 1 2 3\n", 0, 0, 0, {}, 1, 0, true},
      {"five numbers and text", "Sub-volume: 1 2 3 4 5 x\n", 0, 0, 0, {}, 1, 0, true},
      {"a number beyond 32 bits ends the numbers", "Sub-volume: 1 2 3 4 5 99999999999\n", 0, 0, 0, {}, 1, 0, true},
      {"a fraction ends the numbers", "Sub-volume: 1.5 2 3 4 5 6\n", 0, 0, 0, {}, 1, 0, true},
      {"empty sub-volume", "Sub-volume:\n", 0, 0, 0, {}, 1, 0, true},
      {"a later complete line wins", "Sub-volume: 1 2\nSub-volume: 1 2 3 4 5 6\n", 0, 0, 0, {1, 2, 3, 4, 5, 6}, 1, 0},
      {"a later short line marks", "Sub-volume: 1 2 3 4 5 6\nSub-volume: 1 2\n", 0, 0, 0, {1, 2, 3, 4, 5, 6}, 1, 0,
       true},
      {"signs and no blanks as %d reads them", "Sub-volume: -1+2-3 4 5 6 7\n", 0, 0, 0, {-1, 2, -3, 4, 5, 6}, 1, 0},
      {"32-bit extremes scan", "ModelType: -2147483648\nRadius: 2147483647\n", INT32_MIN, 0, INT32_MAX, {}, 1, 0},
      {"beyond 32 bits does not scan", "ModelType: 3\nModelType: 2147483648\n", 3, 0, 0, {}, 1, 0},
      {"value that does not scan ignored", "Radius: five\nNumberofClasses: 6\n", 0, 6, 0, {}, 1, 0},
  };
  // One folder serves all cases; each case overwrites setting.txt before reading.
  TempFolder tmp;
  for (const auto& c : cases) {
    WriteFileText(tmp.file("setting.txt"), c.text);
    // A fresh object per case keeps one case's values from showing up in the next.
    AppearanceSettings s;
    // ASSERT stops the loop at the first text that does not read, since the field checks would
    // then mean nothing.
    ASSERT_TRUE(ReadSettingsFile(tmp, s)) << c.name;
    EXPECT_EQ(s.modelType, c.modelType) << c.name;
    EXPECT_EQ(s.numClasses, c.numClasses) << c.name;
    EXPECT_EQ(s.radius, c.radius) << c.name;
    EXPECT_EQ(s.box.x0, c.box.x0) << c.name;
    EXPECT_EQ(s.box.y0, c.box.y0) << c.name;
    EXPECT_EQ(s.box.z0, c.box.z0) << c.name;
    EXPECT_EQ(s.box.x1, c.box.x1) << c.name;
    EXPECT_EQ(s.box.y1, c.box.y1) << c.name;
    EXPECT_EQ(s.box.z1, c.box.z1) << c.name;
    EXPECT_EQ(s.intensityType, c.intensityType) << c.name;
    EXPECT_EQ(s.classifierVersion, c.classifierVersion) << c.name;
    EXPECT_EQ(s.shortSubVolume, c.shortSubVolume) << c.name;
  }
}

// A line longer than the 199-character read is read in pieces; the piece after the
// cut starts a new key.
TEST(AppearanceSettings, LongLineIsReadInPieces) {
  TempFolder tmp;
  // The 199 x's fill the first read exactly, so "Radius: 4" begins the second piece and is found
  // as a key.
  WriteFileText(tmp.file("setting.txt"), std::string(199, 'x') + "Radius: 4\nModelType: 3\n");
  AppearanceSettings s;
  ASSERT_TRUE(ReadSettingsFile(tmp, s));
  EXPECT_EQ(s.radius, 4);
  EXPECT_EQ(s.modelType, 3);
}

// The text reader cuts a text into the pieces the file reader takes.
TEST(AppearanceSettings, TextAndFileReadTheSame) {
  // A std::string is needed to hold an embedded NUL; a const char* literal would end at it.
  const std::string nul(1, '\0');
  // Each case expects the same radius and model type from both readers. In "a cut through a key",
  // 195 x's plus "Radi" fill the 199-character piece, so "us: 4" names no key and the radius stays
  // 0.
  const struct Case {
    const char* name;
    std::string text;
    int radius, modelType;
  } cases[] = {
      {"a NUL ends the piece's line", "Radius: 4" + nul + "\nModelType: 3" + nul + "Radius: 9\n", 4, 3},
      {"a long line is read in pieces", std::string(199, 'x') + "Radius: 4\nModelType: 3\n", 4, 3},
      {"a cut through a key", std::string(195, 'x') + "Radius: 4\nModelType: 2", 0, 2},
      {"no line end", "Radius: 2", 2, 0},
      {"CRLF line ends", "ModelType: 3\r\nRadius: 5\r\n", 5, 3},
  };
  TempFolder tmp;
  for (const Case& c : cases) {
    WriteFileText(tmp.file("setting.txt"), c.text);
    AppearanceSettings fromFile, fromText;
    ASSERT_TRUE(ReadSettingsFile(tmp, fromFile)) << c.name;
    // The text reader must cut the text where the file reader's reads end, so both settings
    // objects are held to the same expected values.
    ASSERT_TRUE(ReadAppearanceSettingsText(c.text, fromText)) << c.name;
    EXPECT_EQ(fromFile.radius, c.radius) << c.name;
    EXPECT_EQ(fromText.radius, c.radius) << c.name;
    EXPECT_EQ(fromFile.modelType, c.modelType) << c.name;
    EXPECT_EQ(fromText.modelType, c.modelType) << c.name;
  }
}

// A byte-order mark alone is an empty file.
TEST(AppearanceSettings, AByteOrderMarkAloneIsEmpty) {
  TempFolder tmp;
  // These three bytes are the UTF-8 byte-order mark and nothing else; the reader treats such a
  // file as empty and fails.
  WriteFileText(tmp.file("setting.txt"), "\xEF\xBB\xBF");
  AppearanceSettings s;
  std::string error;
  EXPECT_FALSE(ReadSettingsFile(tmp, s, &error));
  EXPECT_EQ(error, "Cannot read the model settings " + tmp.file("setting.txt") + ": the file is empty");
}

// Every failure returns false and gives one line of the form "Cannot read the model settings
// <path>: <why>". It also leaves the settings at their defaults, radius 0 and intensityType 1.
TEST(AppearanceSettings, FilesThatDoNotReadGiveFalseAndOneLine) {
  TempFolder tmp;
  const std::string path = tmp.file("setting.txt");
  const struct Case {
    const char* name;
    const char* content;  // null: none; "/": a folder
    const char* why;
  } cases[] = {
      {"missing", nullptr, "no such file"},
      {"a folder", "/", "not a regular file"},
      {"empty", "", "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing both a folder and a file at the path clears whatever the previous case left, so
    // each case starts with nothing there.
    RemoveFolderTree(path);
    DeleteFileAt(path);
    if (c.content && std::string(c.content) == "/") {
      MakeFolder(path);
    } else if (c.content) {
      WriteFileText(path, c.content);
    }
    AppearanceSettings s;
    // A non-zero radius set before the read shows that a failed read still resets the settings.
    s.radius = 9;
    std::string error;
    EXPECT_FALSE(ReadSettingsFile(tmp, s, &error));
    EXPECT_EQ(error, "Cannot read the model settings " + path + ": " + c.why);
    EXPECT_EQ(s.radius, 0);
    EXPECT_EQ(s.intensityType, 1);
  }
}

// What a model that segments needs of its settings.
TEST(AppearanceSettings, CheckNamesTheFileForSettingsThatCannotSegment) {
  // The path is given with backslashes, but the error line shows it with forward slashes.
  const std::string path = "m\\appearance\\setting.txt";
  const std::string shown = "m/appearance/setting.txt";  // the path as the line shows it
  const std::string invalid = "invalid model settings in " + shown;
  // Only the fields that the check looks at are set; every other field keeps its default.
  auto settings = [](int type, int classes, int radius, bool shortBox = false) {
    AppearanceSettings s;
    s.modelType = type;
    s.numClasses = classes;
    s.radius = radius;
    s.shortSubVolume = shortBox;
    return s;
  };
  // Accepted values are model types 1 to 3, radius 1 to 10, 1 to 256 classes, and a box that is
  // not marked short. A model type outside this range gets a line that names the type; every other
  // rejection shares the one generic "invalid" line.
  const struct Case {
    const char* name;
    AppearanceSettings settings;
    std::string error;  // empty: accepted
  } cases[] = {
      {"what training writes", settings(3, 3, 5), ""},
      {"types 1 and 2", settings(1, 7, 5), ""},
      {"type 2", settings(2, 2, 5), ""},
      {"radius 1", settings(3, 3, 1), ""},
      {"radius 10", settings(3, 3, 10), ""},
      {"256 classes", settings(3, 256, 5), ""},
      {"one class", settings(3, 1, 5), ""},
      {"model type 0 (also absent)", settings(0, 3, 5), shown + " names no model that can segment (ModelType 0)"},
      {"unknown model type", settings(4, 3, 5), shown + " names no model that can segment (ModelType 4)"},
      {"negative model type", settings(-1, 3, 5), shown + " names no model that can segment (ModelType -1)"},
      {"radius 0", settings(3, 3, 0), invalid},
      {"radius 11", settings(3, 3, 11), invalid},
      {"radius 255", settings(3, 3, 255), invalid},
      {"no classes", settings(3, 0, 5), invalid},
      {"257 classes", settings(3, 257, 5), invalid},
      {"short sub-volume", settings(3, 3, 5, true), invalid},
  };
  for (const Case& c : cases) {
    std::string error;
    // The return value is true exactly when no error is expected, and an accepted setting must
    // leave the error string empty.
    EXPECT_EQ(CheckAppearanceSettings(c.settings, path, &error), c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A piece counts as a key only when a non-empty key comes before the colon and something other
// than blanks follows it. Blanks around the key are trimmed, but a tab is kept, as "\tRadius"
// shows.
TEST(AppearanceSettingsKeysTest, AreThePiecesKeysThatHoldAValue) {
  const struct {
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"ModelType: 3\nNumberofClasses: 3\n", {"ModelType", "NumberofClasses"}},
      {"  Sub-volume :0 0 0 1 1 1\r\nIntensityRange:4 255", {"Sub-volume", "IntensityRange"}},
      {"IntensityType: \nClassifierVersion:", {}},  // a value cut off
      {"no colon\n: 3\n\n", {}},
      {"ModelType: 3\r\n\tRadius: 5\r\n", {"ModelType", "\tRadius"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppearanceSettingsKeys(c.text), c.keys) << c.text;
}

// The values as the reader takes them, piece by piece: each piece with a key, its line,
// its fields and its line's text.
TEST(AppearanceSettingsKeysTest, ValuesArePiecesWithAKeyTheirLineAndFields) {
  const std::string longLine = std::string(199, 'x') + "Radius: 5 6";
  const struct {
    const char* name;
    std::string text;
    // Line numbers start at 1 and count blank lines. The line text drops CR and LF but keeps
    // trailing blanks and tabs. Fields are split on blanks and tabs and kept as text, so "05"
    // stays "05". A NUL ends what is split into fields, and a byte-order mark becomes part of the
    // first key.
    std::vector<SettingsPieceValue> values;
  } cases[] = {
      {"as training writes it", "ModelType: 3\nSub-volume: 0 0 0 34 53 39\n",
       {{1, "ModelType", {"3"}, "ModelType: 3"},
        {2, "Sub-volume", {"0", "0", "0", "34", "53", "39"}, "Sub-volume: 0 0 0 34 53 39"}}},
      {"CRLF, blank lines, tabs and blanks in a value", "\r\n\nIntensityRange:\t4   255 \r\nRadius:05",
       {{3, "IntensityRange", {"4", "255"}, "IntensityRange:\t4   255 "}, {4, "Radius", {"05"}, "Radius:05"}}},
      {"a tab and blanks beside a key", "\t IntensityType \t: 4\n",
       {{1, "IntensityType", {"4"}, "\t IntensityType \t: 4"}}},
      {"no value", "Radius:\nClassifierVersion: \t\r\n",
       {{1, "Radius", {}, "Radius:"}, {2, "ClassifierVersion", {}, "ClassifierVersion: \t"}}},
      {"no key", "no colon\n: 3\n \t: 4\n", {}},
      {"a key given twice", "Radius: 5\nRadius: 6\n",
       {{1, "Radius", {"5"}, "Radius: 5"}, {2, "Radius", {"6"}, "Radius: 6"}}},
      // The second piece of the long line holds the key: its line is the first.
      {"a key past a long line's first piece", longLine + "\nModelType: 3",
       {{1, "Radius", {"5", "6"}, longLine}, {2, "ModelType", {"3"}, "ModelType: 3"}}},
      {"a NUL ends a piece's line", std::string("Radius: 5\0 7\nModel\0Type: 3\n", 24),
       {{1, "Radius", {"5"}, std::string("Radius: 5\0 7", 12)}}},
      {"a byte-order mark is text of the first line", "\xEF\xBB\xBFModelType: 3\n",
       {{1, "\xEF\xBB\xBFModelType", {"3"}, "\xEF\xBB\xBFModelType: 3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SettingsPieceValue> values = AppearanceSettingsValues(c.text);
    // The sizes must match before indexing into both vectors.
    ASSERT_EQ(values.size(), c.values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i].line, c.values[i].line) << i;
      EXPECT_EQ(values[i].key, c.values[i].key) << i;
      EXPECT_EQ(values[i].fields, c.values[i].fields) << i;
      EXPECT_EQ(values[i].lineText, c.values[i].lineText) << i;
    }
  }
}

// The lines the reader would pass over though they name a key: the first is named with
// why; whole files, CRLF line ends and other keys pass.
TEST(AppearanceSettingsKeysTest, ALineThatNamesAKeyWithoutItsValueIsFound) {
  // The whole file as a training run writes it; the "cut inside the last key" case below is built
  // from it.
  const std::string whole =
      "ModelType: 3\nNumberofClasses: 3\nRadius: 5\nSub-volume: 0 0 0 15 15 15\nIntensityRange:12 300\n"
      "IntensityType: 4\nClassifierVersion: 0\n";
  const struct {
    const char* name;
    std::string text;
    int line;
    std::string lineText, why;
  } cases[] = {
      {"as training writes it", whole, 0, "", ""},
      {"CRLF, no final line end, blank lines", "ModelType: 3\r\n\r\nRadius: 5", 0, "", ""},
      {"other keys and lines without ':'", "Comment: made by hand\nnotes\nmodeltype: 3\n", 0, "", ""},
      {"a tab beside a key the reader does not take", "\tIntensityRange:12 300\n", 0, "", ""},
      {"cut inside the last key", whole.substr(0, whole.size() - 25), 6, "IntensityType", "gives no value"},
      {"cut after a colon", "ModelType: 3\r\nClassifierVersion:\r\n", 2, "ClassifierVersion:", "gives no value"},
      {"blanks for a value", "Comment: \t\n", 1, "Comment: \t", "gives no value"},
      {"a word for a number", "ModelType: three\n", 1, "ModelType: three", "gives no whole number"},
      {"a number beyond 32 bits", "Radius: 2147483648\n", 1, "Radius: 2147483648",
       "gives 2147483648, beyond the whole numbers a setting holds (-2147483648 to 2147483647)"},
      {"a box whose last number is beyond 32 bits", "Sub-volume: 0 0 0 15 15 -99999999999\n", 1,
       "Sub-volume: 0 0 0 15 15 -99999999999",
       "gives -99999999999, beyond the whole numbers a setting holds (-2147483648 to 2147483647)"},
      {"the 32-bit extremes", "ModelType: -2147483648\nRadius: 2147483647\n", 0, "", ""},
      {"a box cut short", "Sub-volume: 0 0 0 15 15\n", 1, "Sub-volume: 0 0 0 15 15",
       "gives 5 of the 6 whole numbers \"Sub-volume\" takes"},
      {"an intensity range cut short", "IntensityRange:12\n", 1, "IntensityRange:12",
       "gives 1 of the 2 whole numbers \"IntensityRange\" takes"},
      {"a tab beside a key the reader takes", "ModelType: 3\n\tIntensityType: 4\n", 2, "\tIntensityType: 4",
       "has a tab beside its key, so the reader does not take it as \"IntensityType\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsLineFault fault;
    // The function returns true exactly when a fault line is expected, that is, when line is at
    // least 1.
    EXPECT_EQ(FindSettingsLineFault(c.text, fault), c.line > 0);
    EXPECT_EQ(fault.line, c.line);
    EXPECT_EQ(fault.text, c.lineText);
    EXPECT_EQ(fault.why, c.why);
  }
}

}  // namespace
