/*
 * Tests that ParseModelRecord reads a model folder's record, that FindRecordedSettingFault checks
 * a settings text against it, and that scripts/make_model_folder.sh writes such a record. The
 * record texts are built from kGood with small string edits: line-end changes, capitals, trailing
 * blanks and one-off replacements. Each text goes to ParseModelRecord, and the test checks the
 * parsed ModelRecord, the error text and the newer-version out-parameter. A failed parse must
 * leave the record emptied. The settings entry of a parsed record is then held against many
 * settings texts. The last test runs the script on temporary folders and compares what it recorded
 * with what the settings reader itself derives.
 */
#include "app/ModelRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/FolderSnapshot.h"
#include "models/AppearanceSettings.h"
#include "numerics/TextFunctions.h"

namespace {

const std::string kClfSha = "61b1d7b241fd1c655fec7defb52589398b26f6003c77d121aa4295088d424a9c";
const std::string kClf1Sha = "53ff25d3b274963e3080c056edc7f30fef15ee58d2d9cd15ecfd33c3454af951";
const std::string kAtlasSha = "fe0dfa6b61965a348098c8972367cf402da8ab78f40dca8090a4babeb8245111";

// A record as scripts/make_model_folder.sh writes it for a model of two trees.
const std::string kGood =
    "segmenter model record 3\n"
    "trees 2\n"
    "clf 236253 " + kClfSha + "\n"
    "clf1 206725 " + kClf1Sha + "\n"
    "atlas.3dm 75606 " + kAtlasSha + "\n"
    "setting.txt setting ModelType 3\n"
    "setting.txt setting Sub-volume 0 0 0 34 53 39\n"
    "setting.txt setting IntensityRange 4 255\n"
    "label_mapping.txt text\n"
    "end\n";

// `from` must occur in `text`. Only its first occurrence is replaced, so a pattern that repeats in
// the record edits just the earliest line.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Every '\n' becomes "\r\n", e.g. "a\nb\n" becomes "a\r\nb\r\n". A text that already has CRLF
// would gain a second '\r', so it is applied only to LF texts.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127. Only the letters a to
// f in a digest change, and the digits stay as they are.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every line of the text with `tail` before its line end.
std::string WithTails(const std::string& text, const std::string& tail) {
  std::string out;
  // The tail goes before each '\n' only, so a last line without a line end gets no tail.
  for (char c : text) out += c == '\n' ? tail + "\n" : std::string(1, c);
  return out;
}

// The record as the script writes it, and as copies and editors leave it: each reads the
// same. The records of the earlier versions (keys of the settings; sizes only) read too.
TEST(ModelRecordTest, ReadsTheScriptsRecordAsCopiesAndEditorsLeaveIt) {
  // Every case must parse to the same record as kGood, so the checks below hold whatever the
  // spacing, line ends or digest case of the text.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as written", kGood},
      {"CRLF line ends", Crlf(kGood)},
      {"no final line end", kGood.substr(0, kGood.size() - 1)},
      {"CRLF without a final line end", Crlf(kGood).substr(0, Crlf(kGood).size() - 2)},
      {"blank lines after its end", kGood + "\n\r\n  \n"},
      {"a blank at the end of every line", WithTails(kGood, " ")},
      {"blanks and tabs before CRLF line ends", Crlf(WithTails(kGood, " \t "))},
      {"digests in capitals", Edited(Edited(kGood, kClfSha, Upper(kClfSha)), kAtlasSha, Upper(kAtlasSha))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRecord record;
    std::string error;
    // Starting at -1 proves that the parser writes 0 when the version is one it reads.
    int newer = -1;
    // ASSERT stops the case here on failure, so the indexing of record.files below never runs on a
    // failed parse.
    ASSERT_TRUE(ParseModelRecord(c.text, record, &error, &newer)) << error;
    EXPECT_EQ(newer, 0);
    EXPECT_EQ(record.version, 3);
    EXPECT_EQ(record.trees, 2);
    // Five entries, one per line between "trees" and "end": clf, clf1, atlas.3dm, setting.txt and
    // label_mapping.txt. The three setting lines fold into one entry.
    ASSERT_EQ(record.files.size(), 5u);
    EXPECT_EQ(record.files[0].name, "clf");
    EXPECT_EQ(record.files[0].bytes, 236253);
    EXPECT_EQ(record.files[0].sha256, kClfSha);
    EXPECT_EQ(record.files[1].name, "clf1");
    // A line of name, size and digest gives Kind::kBytes. This is the form of the trees and of
    // atlas.3dm alike.
    EXPECT_EQ(record.files[2].kind, ModelRecord::Kind::kBytes);
    EXPECT_EQ(record.files[2].sha256, kAtlasSha);
    EXPECT_EQ(record.files[3].name, "setting.txt");
    EXPECT_EQ(record.files[3].kind, ModelRecord::Kind::kSettings);
    // The settings keep the order of their lines, and each key's fields are split at blanks, so
    // "Sub-volume 0 0 0 34 53 39" gives six fields.
    ASSERT_EQ(record.files[3].settings.size(), 3u);
    EXPECT_EQ(record.files[3].settings[0].key, "ModelType");
    EXPECT_EQ(record.files[3].settings[0].fields, (std::vector<std::string>{"3"}));
    EXPECT_EQ(record.files[3].settings[1].key, "Sub-volume");
    EXPECT_EQ(record.files[3].settings[1].fields, (std::vector<std::string>{"0", "0", "0", "34", "53", "39"}));
    EXPECT_EQ(record.files[3].settings[2].key, "IntensityRange");
    EXPECT_EQ(record.files[3].settings[2].fields, (std::vector<std::string>{"4", "255"}));
    EXPECT_EQ(record.files[4].name, "label_mapping.txt");
    EXPECT_EQ(record.files[4].kind, ModelRecord::Kind::kText);
  }
  // A version 2 record with a blank after its version, a tab after its digest and the digest in
  // capitals. Its settings are listed as keys only.
  const std::string second = "segmenter model record 2 \ntrees 1\nclf 236253 " + Upper(kClfSha) +
                             "\t\nsetting.txt keys ModelType Sub-volume\nend\n";
  ModelRecord record;
  std::string error;
  ASSERT_TRUE(ParseModelRecord(second, record, &error)) << error;
  EXPECT_EQ(record.version, 2);
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[0].sha256, kClfSha);
  EXPECT_EQ(record.files[1].kind, ModelRecord::Kind::kKeys);
  EXPECT_EQ(record.files[1].keys, (std::vector<std::string>{"ModelType", "Sub-volume"}));
  // Version 1 lines give a size and no digest. The same `record` is parsed into again, and the two
  // entries expected show that a parse replaces the files rather than appending to them.
  const std::string first = "segmenter model record 1\ntrees 1\nclf 236253\natlas.3dm 75606\nend\n";
  ASSERT_TRUE(ParseModelRecord(first, record, &error)) << error;
  EXPECT_EQ(record.version, 1);
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[1].bytes, 75606);
  // With no digest on a version 1 line, sha256 stays empty.
  EXPECT_EQ(record.files[1].sha256, "");
}

// One defect a case, each edited into the good record; the record is refused whole, and
// the error names the line at fault.
TEST(ModelRecordTest, RefusesARecordCutShortOrOfAnotherKindNamingTheLine) {
  // Each defect case is kGood with one replacement, so the error must point at exactly the edited
  // line.
  const auto edit = [](const std::string& from, const std::string& to) { return Edited(kGood, from, to); };
  // These are the three line forms a version 3 record allows. An error for a line that fits none
  // of them ends with this list.
  const std::string bytesForm =
      "\"<name> <bytes> <sha256>\", \"<name> setting <key> <field> ...\" or \"<name> text\"";
  // Version 2 allows "keys" where version 3 allows "setting", so its list of forms differs only in
  // that form.
  const std::string secondForm = "\"<name> <bytes> <sha256>\", \"<name> keys <key> ...\" or \"<name> text\"";
  // This header and one tree of a version 2 record, without "end". A case appends its own last
  // lines to it.
  const std::string second = "segmenter model record 2\ntrees 1\nclf 1 " + kClfSha + "\n";
  // This suffix is added only for a well-formed version above 3. Its number also comes back
  // through the out-parameter, and the cases for 0 and "4b" get the plain error instead.
  const std::string newer =
      ", which a newer segmenter writes (this one reads versions 1 to 3); update segmenter to use this folder";
  // A quoted line is cut to its first 60 characters and followed by "...". For example, "clf
  // 236253 " is 11 characters, plus 49 of the digest makes 60, and "atlas.3dm 75606 " is 16, plus
  // 44 makes 60. A byte-order mark is not taken off here, so it shows in the quoted first line.
  const struct {
    const char* name;
    std::string text;
    std::string error;
    int newer = 0;  // the version a newer segmenter writes
  } cases[] = {
      {"empty", "", "it is empty"},
      {"blank lines only", "\n\r\n", "it is empty"},
      {"cut before its end", kGood.substr(0, kGood.size() - 4), "it has no last line \"end\" (it was cut short)"},
      {"cut inside a line", kGood.substr(0, 60), "it has no last line \"end\" (it was cut short)"},
      {"cut inside its end", kGood.substr(0, kGood.size() - 2), "it has no last line \"end\" (it was cut short)"},
      {"cut inside its trees line", "segmenter model record 3\ntre", "it has no last line \"end\" (it was cut short)"},
      {"a newer version", edit("record 3", "record 9"), "it is a record of version 9" + newer, 9},
      {"a newer version with a blank after it", edit("record 3", "record 12 "), "it is a record of version 12" + newer,
       12},
      {"version 0", edit("record 3", "record 0"),
       "line 1 gives the record version \"0\", which this segmenter does not read (it reads 1 to 3)"},
      {"a version that is not a whole number", edit("record 3", "record 4b"),
       "line 1 gives the record version \"4b\", which this segmenter does not read (it reads 1 to 3)"},
      {"another kind of text", edit("segmenter model record 3", "hello"),
       "its first line \"hello\" is not \"segmenter model record 3\""},
      {"a byte-order mark (the file's reader takes it off)", "\xEF\xBB\xBF" + kGood,
       "its first line \"\xEF\xBB\xBFsegmenter model record 3\" is not \"segmenter model record 3\""},
      {"no tree count", edit("trees 2\n", ""), "line 2 \"clf 236253 " + kClfSha.substr(0, 49) +
                                                   "...\" is not \"trees <n>\" with n from 1 to 20"},
      {"no trees", edit("trees 2", "trees 0"), "line 2 \"trees 0\" is not \"trees <n>\" with n from 1 to 20"},
      {"too many trees", edit("trees 2", "trees 21"), "line 2 \"trees 21\" is not \"trees <n>\" with n from 1 to 20"},
      {"trees out of order", edit("clf 236253", "clf1 236253").replace(kGood.find("clf1 206725"), 4, "clf "),
       "line 3 \"clf1 236253 " + kClfSha.substr(0, 48) + "...\" is not \"clf <bytes> <sha256>\""},
      {"a tree without its digest", edit(" " + kClf1Sha, ""), "line 4 \"clf1 206725\" is not \"clf1 <bytes> <sha256>\""},
      {"a digest with a letter past f", edit(kAtlasSha, "fg" + kAtlasSha.substr(2)),
       "line 5 \"atlas.3dm 75606 fg" + kAtlasSha.substr(2, 42) + "...\" is not " + bytesForm},
      {"a digest cut short", edit(kAtlasSha, kAtlasSha.substr(0, 63)),
       "line 5 \"atlas.3dm 75606 " + kAtlasSha.substr(0, 44) + "...\" is not " + bytesForm},
      {"a tree beyond its count", edit("atlas.3dm", "clf2"),
       "line 5 \"clf2 75606 " + kAtlasSha.substr(0, 49) + "...\" lists the tree clf2 beyond its 2 trees"},
      {"fewer trees than its count", "segmenter model record 3\ntrees 2\nclf 236253 " + kClfSha + "\nend\n",
       "it lists fewer than its 2 trees"},
      {"a size that is not a number", edit("75606", "7560x"),
       "line 5 \"atlas.3dm 7560x " + kAtlasSha.substr(0, 44) + "...\" is not " + bytesForm},
      {"a size of more than 15 digits", edit("75606", "1234567890123456"),
       "line 5 \"atlas.3dm 1234567890123456 " + kAtlasSha.substr(0, 33) + "...\" is not " + bytesForm},
      {"a name with a folder", edit("atlas.3dm", "../atlas.3dm"),
       "line 5 \"../atlas.3dm 75606 " + kAtlasSha.substr(0, 41) + "...\" does not name a file of the model folder"},
      {"two blanks", edit("atlas.3dm 75606", "atlas.3dm  75606"),
       "line 5 \"atlas.3dm  75606 " + kAtlasSha.substr(0, 43) + "...\" does not name a file of the model folder"},
      {"a blank line inside", edit("label_mapping.txt text\n", "\nlabel_mapping.txt text\n"),
       "line 9 \"\" does not name a file of the model folder"},
      {"a name twice", edit("atlas.3dm", "clf1"),
       "line 5 \"clf1 75606 " + kAtlasSha.substr(0, 49) + "...\" lists clf1 a second time"},
      {"a line after its end", kGood + "x 1\nend\n", "line 11 \"x 1\" follows \"end\""},
      {"a key with a control character", edit("Sub-volume", "Sub-\x01volume"),
       "line 7 \"setting.txt setting Sub-?volume 0 0 0 34 53 39\" is not " + bytesForm},
      {"a field with a control character", edit("4 255", "4 2\x01" "55"),
       "line 8 \"setting.txt setting IntensityRange 4 2?55\" is not " + bytesForm},
      {"a setting without a value", edit("ModelType 3", "ModelType"),
       "line 6 \"setting.txt setting ModelType\" is not " + bytesForm},
      {"a key twice", edit("IntensityRange 4 255", "ModelType 4"),
       "line 8 \"setting.txt setting ModelType 4\" lists the key ModelType of setting.txt a second time"},
      {"a settings file's lines apart",
       edit("setting.txt setting IntensityRange", "atlas2.3dm text\nsetting.txt setting IntensityRange"),
       "line 9 \"setting.txt setting IntensityRange 4 255\" lists setting.txt a second time"},
      {"keys in a record of version 3", edit("setting.txt setting ModelType 3", "setting.txt keys ModelType"),
       "line 6 \"setting.txt keys ModelType\" is not " + bytesForm},
      {"a setting in a record of version 2", second + "setting.txt setting ModelType 3\nend\n",
       "line 4 \"setting.txt setting ModelType 3\" is not " + secondForm},
  };
  // Each case must fail whole, with the exact error and the exact newer version.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRecord record;
    record.trees = 7;
    std::string error;
    // Starting at -1 proves that a failing parse writes 0, or the newer version, in every case.
    int newerVersion = -1;
    EXPECT_FALSE(ParseModelRecord(c.text, record, &error, &newerVersion));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(newerVersion, c.newer);
    EXPECT_EQ(record.trees, 0);
    EXPECT_TRUE(record.files.empty());
  }
}

// A forged record of 70,000 names, the last a second time, or of 70,000 keys of one
// settings file, the last a second time, is refused in well under a second of processor
// time: the names and keys are checked in one pass.
TEST(ModelRecordTest, AForgedRecordOfManyNamesIsRefusedQuickly) {
  // One tree line is written before the many names, so the names are checked in a record that is
  // otherwise valid.
  std::string names = "segmenter model record 3\ntrees 1\nclf 1 " + kClfSha + "\n";
  std::string keys = names;
  // Each name and each key is unique until the repeat appended after the loop.
  for (int i = 0; i < 70000; ++i) {
    names += "f" + std::to_string(i) + " text\n";
    keys += "setting.txt setting k" + std::to_string(i) + " 1\n";
  }
  names += "f5 text\nend\n";
  keys += "setting.txt setting k5 1\nend\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {{names, "line 70004 \"f5 text\" lists f5 a second time"},
               {keys, "line 70004 \"setting.txt setting k5 1\" lists the key k5 of setting.txt a second time"}};
  for (const auto& c : cases) {
    // std::clock measures processor time, so a busy machine does not slow the measure the way wall
    // time would.
    const std::clock_t start = std::clock();
    ModelRecord record;
    std::string error;
    EXPECT_FALSE(ParseModelRecord(c.text, record, &error));
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_EQ(error, c.error);
    EXPECT_LT(seconds, 1.0);  // names compared pairwise take about 10 s
  }
}

// The settings checked against the values the record holds: for each recorded key the
// last line that names it decides; numbers compare by value, spacing and line ends do not
// count; a missing key, a key without a value and another value are each named.
TEST(ModelRecordTest, SettingsAreCheckedAgainstTheRecordedValues) {
  // One tree and seven settings make setting.txt the second entry of the record.
  const std::string record = "segmenter model record 3\ntrees 1\nclf 1 " + kClfSha +
                             "\n"
                             "setting.txt setting ModelType 3\n"
                             "setting.txt setting NumberofClasses 3\n"
                             "setting.txt setting Radius 5\n"
                             "setting.txt setting Sub-volume 0 0 0 34 53 39\n"
                             "setting.txt setting IntensityRange 4 255\n"
                             "setting.txt setting IntensityType 4\n"
                             "setting.txt setting ClassifierVersion 0\n"
                             "end\n";
  ModelRecord parsed;
  std::string error;
  ASSERT_TRUE(ParseModelRecord(record, parsed, &error)) << error;
  // files.at(1) is the setting.txt entry, because files[0] is clf.
  const ModelRecord::File& entry = parsed.files.at(1);
  // This is the settings text as the trainer writes it. "IntensityRange:4 255" has no blank after
  // its ':', which shows that spacing after the colon does not count.
  const std::string written =
      "ModelType: 3\nNumberofClasses: 3\nRadius: 5\nSub-volume: 0 0 0 34 53 39\nIntensityRange:4 255\n"
      "IntensityType: 4\nClassifierVersion: 0\n";
  const auto edit = [&](const std::string& from, const std::string& to) { return Edited(written, from, to); };
  const std::string trained = ", the value the trees were trained with: ";
  const std::string remake = ", or copy the folder again or remake it with scripts/make_model_folder.sh";
  // In the last case, cutting 21 characters drops "ClassifierVersion: 0\n" along with the final
  // key. The reported fault is still the wrong ModelType, the first key in record order. Line
  // numbers in these errors count lines of the settings text from 1.
  const struct {
    const char* name;
    std::string text;
    std::string why;  // empty: it passes
  } cases[] = {
      {"as training writes it", written, ""},
      {"CRLF line ends, no final line end", Crlf(written).substr(0, Crlf(written).size() - 2), ""},
      {"a tab beside a key, blank lines", "\n" + edit("IntensityType:", "\tIntensityType :") + "\r\n\n", ""},
      {"other spacing", edit("IntensityRange:4 255", "IntensityRange:4   255\t").replace(0, 12, "ModelType:\t3 "), ""},
      {"whole numbers written otherwise",
       edit("Radius: 5", "Radius:05").replace(written.find("Version: 0") + 9, 1, "-0"), ""},
      {"a key given twice, the last right", "Radius: 7\n" + written, ""},
      {"other keys", "Comment: trained on 40 subjects\n" + written, ""},
      {"a key missing", edit("Radius: 5\n", ""),
       "it gives no \"Radius\"; the record holds \"Radius: 5\"" + trained + "add that line" + remake},
      {"a key cut off after its ':'", edit("Radius: 5", "Radius:"),
       "line 3 \"Radius:\" gives no value; the record holds \"Radius: 5\"" + trained + "put that value back" + remake},
      {"a key with blanks for a value", edit("Radius: 5", "Radius: \t"),
       "line 3 \"Radius: \\t\" gives no value; the record holds \"Radius: 5\"" + trained + "put that value back" +
           remake},
      {"another value", edit("IntensityType: 4", "IntensityType: 1"),
       "line 6 \"IntensityType: 1\" gives \"1\"; the record holds \"IntensityType: 4\"" + trained +
           "put that value back" + remake},
      {"the last of a key given twice wrong", written + "Radius:  6\n",
       "line 8 \"Radius:  6\" gives \"6\"; the record holds \"Radius: 5\"" + trained + "put that value back" + remake},
      {"a field fewer", edit("IntensityRange:4 255", "IntensityRange: 4"),
       "line 5 \"IntensityRange: 4\" gives \"4\"; the record holds \"IntensityRange: 4 255\"" + trained +
           "put that value back" + remake},
      {"a field more", edit("0 0 0 34 53 39", "0 0 0  34 53 39 1"),
       "line 4 \"Sub-volume: 0 0 0  34 53 39 1\" gives \"0 0 0 34 53 39 1\"; the record holds \"Sub-volume: 0 0 0 "
       "34 53 39\"" + trained + "put that value back" + remake},
      {"a number that \"%d\" reads in part", edit("Radius: 5", "Radius: 5.0"),
       "line 3 \"Radius: 5.0\" gives \"5.0\"; the record holds \"Radius: 5\"" + trained + "put that value back" +
           remake},
      {"the first recorded key decides", edit("ModelType: 3", "ModelType: 2").substr(0, written.size() - 21),
       "line 1 \"ModelType: 2\" gives \"2\"; the record holds \"ModelType: 3\"" + trained + "put that value back" +
           remake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with "untouched" checks that `why` is written only when a fault is found.
    std::string why = "untouched";
    // FindRecordedSettingFault returns true exactly when it reports a fault.
    EXPECT_EQ(FindRecordedSettingFault(entry, c.text, why), !c.why.empty());
    EXPECT_EQ(why, c.why.empty() ? "untouched" : c.why);
  }
}

// The script records the values of "setting.txt" by the settings reader's own rule, so
// that a file the loader takes is never refused over its values: for each text the
// script's settings are exactly AppearanceSettingsValues' that a record can hold. Those
// are, for each key the reader takes that is printable and without blanks (a key with a
// tab beside it is not one the reader takes), in the order of its first piece with a
// value, the fields of its last such piece, where they are printable. The file is read
// after its byte-order mark, which the program's reading of a file takes off. Where the
// reader finds no such setting, the script makes no folder. A value whose last character
// is a line's 199th, the last of its first piece, and whose next is the 200th, pins the
// piece's length.
TEST(ModelRecordTest, TheScriptRecordsTheValuesTheSettingsReaderReads) {
  namespace fs = std::filesystem;
  // These values differ from those of kGood, so what is recorded must come from this file.
  const std::string written =
      "ModelType: 3\nNumberofClasses: 3\nRadius: 5\nSub-volume: 0 0 0 15 15 15\nIntensityRange:12 300\n"
      "IntensityType: 4\nClassifierVersion: 0\n";
  // A one-byte string holding NUL, since a string literal would end at it.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as training writes it", written},
      {"CRLF line ends", Crlf(written)},
      {"a byte-order mark", "\xEF\xBB\xBF" + written},
      {"no final line end", written.substr(0, written.size() - 1)},
      {"a tab before a key, blanks around one", "\tIntensityRange:12 300\n  Radius : 5\nModelType: 3\n"},
      {"keys without values, a blank inside a key, a line without ':'",
       "ModelType:\nSub volume: 1\nIntensityType: \r\nRadius\nClassifierVersion:\t0\n"},
      {"a key past a long line's first piece", std::string(190, 'x') + " Radius: 5\nModelType: 3\n"},
      {"a value in the next piece", std::string(190, ' ') + "Radius:" + std::string(10, ' ') + "5\n"},
      {"values of several fields, odd spacing",
       "Sub-volume:\t0  0 0\t34 53   39 \r\nIntensityRange:4   255\nRadius:05\n ModelType :  +3\t\n"},
      {"a key given twice, with and without a value", "Radius:\nModelType: 3\nRadius: 5\nRadius:  6 7\nRadius:\n"},
      {"a value cut by a long line's piece", "Sub-volume:" + std::string(180, ' ') + "0 0 0 34 53 39\n"},
      {"a value at the end of a line's first piece", "Radius:" + std::string(191, ' ') + "56\nModelType: 3\n"},
      {"a NUL, a control character in a value",
       "Radius: 5" + nul + " 7\nComment: a\x01" "b\nModelType: 3" + nul + ": 4\nIntensityType: \x7f\n"},
  };
  // Printable means non-empty with every byte from '!' to '~'. Blanks, control bytes, DEL and
  // bytes above 127 all fail this test.
  const auto printable = [](const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
  };
  // Each case gets its own target t<n> and model m<n> folder, so no output of one case is seen by
  // the next.
  TempFolder tmp;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = tmp.file("t" + std::to_string(n));
    const std::string model = tmp.file("m" + std::to_string(n++));
    // The script reads a folder "1" holding clf as the single tree.
    fs::create_directories(target + "/1");
    WriteFileText(target + "/1/clf", "tree");
    // The other files the script copies get their own names as contents, since only setting.txt
    // matters here.
    for (const char* name : {"atlas.3dm", "known.3dm", "mri_intensity_template.3dm", "mri_intensity_common.3dm",
                             "label_mapping.txt"})
      WriteFileText(target + "/" + name, name);
    WriteFileText(target + "/setting.txt", c.text);
    // training_done.txt is written with "Iterations: 1" alongside the tree and the settings.
    WriteFileText(target + "/training_done.txt", "Iterations: 1\n");
    // The settings as the program reads them, without a byte-order mark.
    FolderSnapshot targetFolder(target);
    // This text is read through FolderSnapshot rather than taken from c.text, so it is the text
    // after the byte-order mark has been taken off.
    const std::string text = targetFolder.ReadText("setting.txt", FolderSnapshot::kWhole).bytes;
    // The keys the reader takes with a value (AppearanceSettingsKeys leaves a tab beside a
    // key), in order, each once.
    std::vector<std::string> keys;
    // Printable keys are kept in the order they first appear, with repeats dropped, matching the
    // order in which the script records them.
    for (const std::string& key : AppearanceSettingsKeys(text))
      if (printable(key) && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    for (const std::string& key : keys) {
      std::vector<std::string> fields;
      // Each later piece with fields overwrites the earlier one, so the last valued piece decides.
      // A piece without fields never clears a value found before it.
      for (const SettingsPieceValue& piece : AppearanceSettingsValues(text))
        if (piece.key == key && !piece.fields.empty()) fields = piece.fields;
      // A key is expected only when every field of its deciding piece is printable, and otherwise
      // it is left out of the record.
      if (std::all_of(fields.begin(), fields.end(), printable)) expected.emplace_back(key, fields);
    }
    // The script takes the trained folder and the model folder to make, and it runs under bash
    // from the source tree.
    const ProcessResult made = RunProcess(
        {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", target, model});
    // When no setting is left to record, the script must fail with status 1, print this exact
    // message and leave no model folder.
    if (expected.empty()) {
      EXPECT_EQ(made.status, 1);
      EXPECT_EQ(made.err, "make_model_folder.sh: " + target + "/setting.txt holds no setting (a \"key: value\" line "
                          "in printable ASCII), so the model folder " + model + " was not made\n");
      EXPECT_FALSE(fs::exists(model));
      continue;
    }
    ASSERT_EQ(made.status, 0) << made.err;
    ModelRecord record;
    std::string error;
    // The script writes its record to appearance/model_record.txt inside the model folder, and it
    // must parse with no error.
    ASSERT_TRUE(ParseModelRecord(ReadFileText(model + "/appearance/model_record.txt"), record, &error)) << error;
    std::vector<std::pair<std::string, std::vector<std::string>>> recorded;
    // Only the setting.txt entry is gathered, and it must be of the settings kind.
    for (const ModelRecord::File& file : record.files) {
      if (file.name != "setting.txt") continue;
      EXPECT_EQ(file.kind, ModelRecord::Kind::kSettings);
      for (const RecordedSetting& setting : file.settings) recorded.emplace_back(setting.key, setting.fields);
    }
    // The pairs compare in order, so the script must keep the reader's key order as well as its
    // values.
    EXPECT_EQ(recorded, expected);
  }
}

}  // namespace
