#include "app/ModelRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record as scripts/make_model_folder.sh writes it for a model of two trees.
const std::string kGood =
    "segmenter model record 1\n"
    "trees 2\n"
    "clf 236253\n"
    "clf1 206725\n"
    "atlas.3dm 75606\n"
    "setting.txt keys ModelType NumberofClasses Sub-volume\n"
    "label_mapping.txt text\n"
    "end\n";

TEST(ModelRecordTest, ReadsTheScriptsRecord) {
  ModelRecord record;
  std::string error;
  ASSERT_TRUE(ParseModelRecord(kGood, record, &error)) << error;
  EXPECT_EQ(record.trees, 2);
  ASSERT_EQ(record.files.size(), 5u);
  EXPECT_EQ(record.files[0].name, "clf");
  EXPECT_EQ(record.files[0].bytes, 236253);
  EXPECT_EQ(record.files[1].name, "clf1");
  EXPECT_EQ(record.files[2].kind, ModelRecord::Kind::kBytes);
  EXPECT_EQ(record.files[3].kind, ModelRecord::Kind::kKeys);
  EXPECT_EQ(record.files[3].keys, (std::vector<std::string>{"ModelType", "NumberofClasses", "Sub-volume"}));
  EXPECT_EQ(record.files[4].kind, ModelRecord::Kind::kText);
}

// One defect a case, each edited into the good record; the record is refused whole.
TEST(ModelRecordTest, RefusesARecordCutShortOrOfAnotherKind) {
  const auto edit = [](const std::string& from, const std::string& to) {
    std::string text = kGood;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"cut before its end", kGood.substr(0, kGood.size() - 4), "it has no last line \"end\" (it was cut short)"},
      {"cut inside a line", kGood.substr(0, 40), "its last line has no line end"},
      {"another first line", edit("record 1", "record 2"), "its first line is not \"segmenter model record 1\""},
      {"no tree count", edit("trees 2\n", ""), "line 2 is not \"trees <n>\" with n from 1 to 20"},
      {"no trees", edit("trees 2", "trees 0"), "line 2 is not \"trees <n>\" with n from 1 to 20"},
      {"too many trees", edit("trees 2", "trees 21"), "line 2 is not \"trees <n>\" with n from 1 to 20"},
      {"trees out of order", edit("clf 236253\nclf1", "clf1 236253\nclf"), "line 3 is not \"clf <bytes>\""},
      {"a tree without its size", edit("clf1 206725", "clf1 text"), "line 4 is not \"clf1 <bytes>\""},
      {"a tree beyond its count", edit("atlas.3dm", "clf2"), "it lists the tree clf2 beyond its 2 trees"},
      {"fewer trees than its count", edit("clf1 206725\natlas.3dm 75606\nsetting.txt keys ModelType NumberofClasses "
                                          "Sub-volume\nlabel_mapping.txt text\n",
                                          ""),
       "it lists fewer than its 2 trees"},
      {"a size that is not a number", edit("75606", "7560x"),
       "line 5 is not \"<name> <bytes>\", \"<name> keys <key> ...\" or \"<name> text\""},
      {"a size of more than 15 digits", edit("75606", "1234567890123456"),
       "line 5 is not \"<name> <bytes>\", \"<name> keys <key> ...\" or \"<name> text\""},
      {"a name with a folder", edit("atlas.3dm", "../atlas.3dm"), "line 5 does not name a file of the model folder"},
      {"two blanks", edit("atlas.3dm 75606", "atlas.3dm  75606"), "line 5 does not name a file of the model folder"},
      {"a name twice", edit("atlas.3dm", "clf1"), "line 5 lists clf1 a second time"},
      {"a line after its end", kGood + "x 1\n", "line 9 follows \"end\""},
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

}  // namespace
