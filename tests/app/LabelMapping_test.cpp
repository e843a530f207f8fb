#include "app/LabelMapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

TEST(ReadLabelMappingTest, MapsClassesBackToLabelValues) {
  const struct Case {
    const char* name;
    const char* table;  // null: no file
    std::vector<int> expected;  // voxels of classes 0, 1, 2, 3 afterwards
  } cases[] = {
      {"no file keeps class numbers", nullptr, {0, 1, 2, 3}},
      {"pairs map classes", "0  0\n7  2\n", {0, 1, 7, 3}},
      {"label values keep their low 8 bits; a negative one maps nothing", "300 1\n-1 3\n", {0, 44, 2, 3}},
      {"classes 500 and above or negative are ignored", "5 500\n6 -1\n8 1\n", {0, 8, 2, 3}},
      {"reading stops at the first malformed pair", "5 1\nx 2\n6 3\n", {0, 5, 2, 3}},
      {"a lone number at the end changes nothing", "5 1\n6", {0, 5, 2, 3}},
      {"a later pair for a class wins", "5 1\n6 1\n", {0, 6, 2, 3}},
      {"CRLF line ends and a byte-order mark", "\xEF\xBB\xBF" "0  0\r\n17  1\r\n53  2\r\n", {0, 17, 53, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    fs::create_directories(tmp.path() + "/appearance");
    if (c.table) WriteFileText(tmp.path() + "/appearance/label_mapping.txt", c.table);
    HeapMatrix3D<unsigned char> labels;
    labels.SetSize(1, 1, 4);
    for (int x = 0; x < 4; ++x) labels(0, 0, x) = static_cast<unsigned char>(x);
    ReadLabelMapping(tmp.path(), labels);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(labels(0, 0, x), c.expected[x]) << x;
  }
}

// What the checks before any work learn of a text: the first label value outside 0..255
// with its line, and the line where the reading stopped at text that is not a pair.
TEST(ReadLabelMappingTest, NamesTheLineOfAValueOutOfRangeAndWhereTheReadingStopped) {
  const struct {
    const char* name;
    std::string text;
    int outOfRangeLine, outOfRangeValue, stopLine;
    std::vector<int> first;  // entries of classes 0, 1, 2
  } cases[] = {
      {"a whole table", "0  0\n17  1\n53  2\n", 0, 0, 0, {0, 17, 53}},
      {"blank lines at the end, no final line end", "0 0\n17 1\n53 2\n\n\n", 0, 0, 0, {0, 17, 53}},
      {"256 on line 2", "0 0\n256 1\n53 2\n", 2, 256, 0, {0, 256, 53}},
      {"-5 on line 3", "0 0\n17 1\n-5 2\n", 3, -5, 0, {0, 17, -5}},
      {"a value on a later line than its pair starts", "0 0\n\n\n1017\n 1\n", 4, 1017, 0, {0, 1017, -1}},
      {"a comment first", "# labels\n0 0\n17 1\n", 0, 0, 1, {-1, -1, -1}},
      {"words after the values", "0 0\n17 1 left\n53 2 right\n", 0, 0, 2, {0, 17, -1}},
      {"a lone number at the end", "0 0\n17 1\n53", 0, 0, 3, {0, 17, -1}},
      {"a byte-order mark and CRLF", "\xEF\xBB\xBF" "0 0\r\n17 1\r\n", 0, 0, 0, {0, 17, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelMappingReading r = ReadLabelMappingText(c.text);
    EXPECT_EQ(r.outOfRangeLine, c.outOfRangeLine);
    EXPECT_EQ(r.outOfRangeValue, c.outOfRangeValue);
    EXPECT_EQ(r.stopLine, c.stopLine);
    ASSERT_EQ(r.entries.size(), 500u);
    EXPECT_EQ(std::vector<int>(r.entries.begin(), r.entries.begin() + 3), c.first);
  }
  EXPECT_EQ(TextLine("\xEF\xBB\xBF" "a\r\nb c\nd", 2), "b c");
  EXPECT_EQ(TextLine("a\nb", 3), "");
}

}  // namespace
