#include "app/ModelRecord.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "models/AppearanceSettings.h"

namespace {

const std::string kClfSha = "61b1d7b241fd1c655fec7defb52589398b26f6003c77d121aa4295088d424a9c";
const std::string kClf1Sha = "53ff25d3b274963e3080c056edc7f30fef15ee58d2d9cd15ecfd33c3454af951";
const std::string kAtlasSha = "fe0dfa6b61965a348098c8972367cf402da8ab78f40dca8090a4babeb8245111";

// A record as scripts/make_model_folder.sh writes it for a model of two trees.
const std::string kGood =
    "segmenter model record 2\n"
    "trees 2\n"
    "clf 236253 " + kClfSha + "\n"
    "clf1 206725 " + kClf1Sha + "\n"
    "atlas.3dm 75606 " + kAtlasSha + "\n"
    "setting.txt keys ModelType NumberofClasses Sub-volume\n"
    "label_mapping.txt text\n"
    "end\n";

std::string Edited(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The record as the script writes it, and as copies and editors leave it: each reads the
// same. A record of the last version (sizes only) reads too.
TEST(ModelRecordTest, ReadsTheScriptsRecordAsCopiesAndEditorsLeaveIt) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as written", kGood},
      {"CRLF line ends", Crlf(kGood)},
      {"no final line end", kGood.substr(0, kGood.size() - 1)},
      {"CRLF without a final line end", Crlf(kGood).substr(0, Crlf(kGood).size() - 2)},
      {"blank lines after its end", kGood + "\n\r\n  \n"},
      {"a byte-order mark", "\xEF\xBB\xBF" + kGood},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRecord record;
    std::string error;
    ASSERT_TRUE(ParseModelRecord(c.text, record, &error)) << error;
    EXPECT_EQ(record.version, 2);
    EXPECT_EQ(record.trees, 2);
    ASSERT_EQ(record.files.size(), 5u);
    EXPECT_EQ(record.files[0].name, "clf");
    EXPECT_EQ(record.files[0].bytes, 236253);
    EXPECT_EQ(record.files[0].sha256, kClfSha);
    EXPECT_EQ(record.files[1].name, "clf1");
    EXPECT_EQ(record.files[2].kind, ModelRecord::Kind::kBytes);
    EXPECT_EQ(record.files[2].sha256, kAtlasSha);
    EXPECT_EQ(record.files[3].kind, ModelRecord::Kind::kKeys);
    EXPECT_EQ(record.files[3].keys, (std::vector<std::string>{"ModelType", "NumberofClasses", "Sub-volume"}));
    EXPECT_EQ(record.files[4].kind, ModelRecord::Kind::kText);
  }
  const std::string first = "segmenter model record 1\ntrees 1\nclf 236253\natlas.3dm 75606\nend\n";
  ModelRecord record;
  std::string error;
  ASSERT_TRUE(ParseModelRecord(first, record, &error)) << error;
  EXPECT_EQ(record.version, 1);
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[1].bytes, 75606);
  EXPECT_EQ(record.files[1].sha256, "");
}

// One defect a case, each edited into the good record; the record is refused whole, and
// the error names the line at fault.
TEST(ModelRecordTest, RefusesARecordCutShortOrOfAnotherKindNamingTheLine) {
  const auto edit = [](const std::string& from, const std::string& to) { return Edited(kGood, from, to); };
  const std::string bytesForm = "\"<name> <bytes> <sha256>\", \"<name> keys <key> ...\" or \"<name> text\"";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"blank lines only", "\n\r\n", "it is empty"},
      {"cut before its end", kGood.substr(0, kGood.size() - 4), "it has no last line \"end\" (it was cut short)"},
      {"cut inside a line", kGood.substr(0, 60), "it has no last line \"end\" (it was cut short)"},
      {"cut inside its end", kGood.substr(0, kGood.size() - 2), "it has no last line \"end\" (it was cut short)"},
      {"another version", edit("record 2", "record 3"),
       "line 1 gives the record version \"3\", which this segmenter does not read (it reads 1 and 2)"},
      {"another kind of text", edit("segmenter model record 2", "hello"),
       "its first line \"hello\" is not \"segmenter model record 2\""},
      {"no tree count", edit("trees 2\n", ""), "line 2 \"clf 236253 " + kClfSha.substr(0, 49) +
                                                   "...\" is not \"trees <n>\" with n from 1 to 20"},
      {"no trees", edit("trees 2", "trees 0"), "line 2 \"trees 0\" is not \"trees <n>\" with n from 1 to 20"},
      {"too many trees", edit("trees 2", "trees 21"), "line 2 \"trees 21\" is not \"trees <n>\" with n from 1 to 20"},
      {"trees out of order", edit("clf 236253", "clf1 236253").replace(kGood.find("clf1 206725"), 4, "clf "),
       "line 3 \"clf1 236253 " + kClfSha.substr(0, 48) + "...\" is not \"clf <bytes> <sha256>\""},
      {"a tree without its digest", edit(" " + kClf1Sha, ""), "line 4 \"clf1 206725\" is not \"clf1 <bytes> <sha256>\""},
      {"a digest in capitals", edit(kAtlasSha, "FE" + kAtlasSha.substr(2)),
       "line 5 \"atlas.3dm 75606 FE" + kAtlasSha.substr(2, 42) + "...\" is not " + bytesForm},
      {"a digest cut short", edit(kAtlasSha, kAtlasSha.substr(0, 63)),
       "line 5 \"atlas.3dm 75606 " + kAtlasSha.substr(0, 44) + "...\" is not " + bytesForm},
      {"a tree beyond its count", edit("atlas.3dm", "clf2"),
       "line 5 \"clf2 75606 " + kAtlasSha.substr(0, 49) + "...\" lists the tree clf2 beyond its 2 trees"},
      {"fewer trees than its count",
       edit("clf1 206725 " + kClf1Sha + "\natlas.3dm 75606 " + kAtlasSha +
                "\nsetting.txt keys ModelType NumberofClasses Sub-volume\nlabel_mapping.txt text\n",
            ""),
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
       "line 7 \"\" does not name a file of the model folder"},
      {"a name twice", edit("atlas.3dm", "clf1"),
       "line 5 \"clf1 75606 " + kAtlasSha.substr(0, 49) + "...\" lists clf1 a second time"},
      {"a line after its end", kGood + "x 1\nend\n", "line 9 \"x 1\" follows \"end\""},
      {"a key with a control character", edit("Sub-volume", "Sub-\x01volume"),
       "line 6 \"setting.txt keys ModelType NumberofClasses Sub-?volume\" is not " + bytesForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRecord record;
    record.trees = 7;
    std::string error;
    EXPECT_FALSE(ParseModelRecord(c.text, record, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(record.trees, 0);
    EXPECT_TRUE(record.files.empty());
  }
}

// A forged record of 70,000 names, the last a second time, is refused in well under a
// second of processor time: the names are checked in one pass.
TEST(ModelRecordTest, AForgedRecordOfManyNamesIsRefusedQuickly) {
  std::string text = "segmenter model record 2\ntrees 1\nclf 1 " + kClfSha + "\n";
  for (int i = 0; i < 70000; ++i) text += "f" + std::to_string(i) + " text\n";
  text += "f5 text\nend\n";
  const std::clock_t start = std::clock();
  ModelRecord record;
  std::string error;
  EXPECT_FALSE(ParseModelRecord(text, record, &error));
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_EQ(error, "line 70004 \"f5 text\" lists f5 a second time");
  EXPECT_LT(seconds, 1.0);  // names compared pairwise take about 10 s
}

// The script records the keys of "setting.txt" by the settings reader's own rule, so that
// a file the loader takes is never refused over its keys: for each text the script's keys
// are exactly the reader's keys that a record can hold (printable, without blanks).
TEST(ModelRecordTest, TheScriptRecordsTheKeysTheSettingsReaderReads) {
  namespace fs = std::filesystem;
  const std::string written =
      "ModelType: 3\nNumberofClasses: 3\nRadius: 5\nSub-volume: 0 0 0 15 15 15\nIntensityRange:12 300\n"
      "IntensityType: 4\nClassifierVersion: 0\n";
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
  };
  TempFolder tmp;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = tmp.file("t" + std::to_string(n));
    const std::string model = tmp.file("m" + std::to_string(n++));
    fs::create_directories(target + "/1");
    WriteFileText(target + "/1/clf", "tree");
    for (const char* name : {"atlas.3dm", "known.3dm", "mri_intensity_template.3dm", "mri_intensity_common.3dm",
                             "label_mapping.txt"})
      WriteFileText(target + "/" + name, name);
    WriteFileText(target + "/setting.txt", c.text);
    WriteFileText(target + "/training_done.txt", "Iterations: 1\n");
    const ProcessResult made = RunProcess(
        {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", target, model});
    ASSERT_EQ(made.status, 0) << made.err;
    ModelRecord record;
    std::string error;
    ASSERT_TRUE(ParseModelRecord(ReadFileText(model + "/appearance/model_record.txt"), record, &error)) << error;
    std::vector<std::string> expected;
    for (const std::string& key : AppearanceSettingsKeys(c.text))
      if (key.find_first_not_of("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                "abcdefghijklmnopqrstuvwxyz{|}~") == std::string::npos)
        expected.push_back(key);
    std::vector<std::string> recorded;
    for (const ModelRecord::File& file : record.files)
      if (file.name == "setting.txt") recorded = file.keys;
    EXPECT_EQ(recorded, expected);
  }
}

}  // namespace
