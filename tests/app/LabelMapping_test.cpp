/*
 * Checks the two halves of the label mapping. ReadLabelMappingText turns a text of "<label value>
 * <class>" lines into a table of 500 entries, with -1 for each class left without a value, or into
 * a one-line fault that names the first bad line. ApplyLabelMapping then rewrites each voxel whose
 * class has an entry from 0 to 255 and leaves every other voxel as it is. The last test feeds a
 * read table straight into the apply step.
 */
#include "app/LabelMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "volume/HeapMatrix3D.h"

namespace {

// The entries of classes 0 .. n - 1 of a reading.
std::vector<int> FirstEntries(const LabelMappingReading& r, size_t n) {
  // Copies the entries of the first n classes. n must not pass the table's size, so callers assert
  // the size of 500 before they call this.
  return std::vector<int>(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(n));
}

// Each case's expected values are listed by class index, and their count equals numClasses, so the
// count check below expects exactly 500 - numClasses entries of -1. In the sign case, "0053 +02"
// reads as label value 53 for class 2.
TEST(ReadLabelMappingTextTest, ReadsUsableTextsWhole) {
  const struct {
    const char* name;
    std::string text;
    int numClasses;
    std::vector<int> expected;  // entries of classes 0 .. numClasses - 1
  } cases[] = {
      {"the file training writes", "0  0\n17  1\n53  2\n", 3, {0, 17, 53}},
      {"0, 255 and 200 written as they are", "255  0\n0  1\n200  2\n", 3, {255, 0, 200}},
      {"a sign and leading zeros", "+17 0\n017 1\n0053 +02\n", 3, {17, 17, 53}},
      {"tabs between, before and after the numbers", "\t0\t0\t\n 17 \t 1 \n53\t\t2", 3, {0, 17, 53}},
      {"blank lines and CRLF", "\r\n0  0\r\n \t\r\n17  1\r\n\r\n53  2\r\n\n", 3, {0, 17, 53}},
      {"the classes in any order", "53 2\n0 0\n17 1\n", 3, {0, 17, 53}},
      {"a model of one class", "7 0\n", 1, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelMappingReading r = ReadLabelMappingText(c.text, c.numClasses);
    EXPECT_EQ(r.fault, "");
    ASSERT_EQ(r.entries.size(), 500u);
    // The size assertion just above keeps FirstEntries inside the table.
    EXPECT_EQ(FirstEntries(r, c.expected.size()), c.expected);
    // No class past the model's has a value.
    EXPECT_EQ(std::count(r.entries.begin(), r.entries.end(), -1), 500 - c.numClasses);
  }
}

// The largest model: classes 0 to 255, each mapped to 255 - class.
TEST(ReadLabelMappingTextTest, ReadsAMappingOf256Classes) {
  std::string text;
  // Class c gets 255 - c, so class 0 maps to 255 and class 255 maps to 0, which covers both ends
  // of the value range.
  for (int c = 0; c < 256; ++c) text += std::to_string(255 - c) + "  " + std::to_string(c) + "\n";
  const LabelMappingReading r = ReadLabelMappingText(text, 256);
  EXPECT_EQ(r.fault, "");
  ASSERT_EQ(r.entries.size(), 500u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(r.entries[static_cast<size_t>(c)], 255 - c) << c;
  // Entry 256 lies past the model's classes, so it stays -1.
  EXPECT_EQ(r.entries[256], -1);
  EXPECT_EQ(ReadLabelMappingText(text + "0 256\n", 256).fault,
            "line 257 \"0 256\" gives class 256, which the model does not have (its classes are 0 to 255); mend that "
            "line");
}

TEST(ReadLabelMappingTextTest, RefusesTheFirstFaultNamingItsLine) {
  // These fault tails give the class range as 0 to 2 because every case below is read with 3
  // classes.
  const std::string form = " is not \"<label value> <class>\": each line gives a label value from 0 to 255, then one "
                           "of the model's classes 0 to 2; mend that line";
  const std::string range = "; label values run from 0 to 255, mend that line";
  const std::string absent = ", which the model does not have (its classes are 0 to 2); mend that line";
  // In these cases the hint about swapped columns is added only when the second number is a valid
  // label value and the first is a valid class: "1 17" gets it, while "1 300" and "3 3" do not.
  const std::string swapped = "; the label value comes first, then the class";
  const struct {
    const char* name;
    std::string text;
    std::string fault;
  } cases[] = {
      // Lines that are not two whole numbers.
      {"two pairs on a line", "0  0\n17  1\n53 2 220 1\n", "line 3 \"53 2 220 1\"" + form},
      {"a third number", "0 0\n17 1 220\n53 2\n", "line 2 \"17 1 220\"" + form},
      {"a lone number", "0 0\n17\n1\n53 2\n", "line 2 \"17\"" + form},
      {"a lone number at the end", "0 0\n17 1\n53", "line 3 \"53\"" + form},
      {"a comment line", "# label class\n0 0\n17 1\n53 2\n", "line 1 \"# label class\"" + form},
      {"a comment after the numbers", "0 0\n17 1 # left\n53 2\n", "line 2 \"17 1 # left\"" + form},
      {"letters glued to a number", "0 0\n17x 1\n53 2\n", "line 2 \"17x 1\"" + form},
      {"a decimal point", "0 0\n17 1.0\n53 2\n", "line 2 \"17 1.0\"" + form},
      {"a comma between", "0 0\n17,1\n53 2\n", "line 2 \"17,1\"" + form},
      {"a sign alone", "0 0\n+ 17 1\n53 2\n", "line 2 \"+ 17 1\"" + form},
      {"a vertical tab between", "0 0\n17\v1\n53 2\n", "line 2 \"17?1\"" + form},
      {"tabs shown as \\t", "0 0\n17\t1\tx\n53 2\n", "line 2 \"17\\t1\\tx\"" + form},
      // Label values outside 0 to 255; the line is shown as it is.
      {"256", "0  0\n256  1\n53  2\n", "line 2 \"256  1\" gives the label value 256" + range},
      {"-5 after blanks", "0 0\n  -5 1\n53 2\n", "line 2 \"  -5 1\" gives the label value -5" + range},
      {"a value written with a sign and zeros", "0 0\n+0300 1\n53 2\n",
       "line 2 \"+0300 1\" gives the label value 300" + range},
      {"a repeated class whose value does not fit 32 bits, after a whole mapping",
       "0  0\n17  1\n53  2\n2147483648 2\n", "line 4 \"2147483648 2\" gives the label value 2147483648" + range},
      {"a value far past 32 bits", "0 0\n99999999999999999999 1\n",
       "line 2 \"99999999999999999999 1\" gives the label value 99999999999999999999" + range},
      {"a value below 32 bits", "-2147483649 0\n", "line 1 \"-2147483649 0\" gives the label value -2147483649" + range},
      // Classes the model does not have.
      {"class 5", "0 0\n17 1\n53 2\n17 5\n", "line 4 \"17 5\" gives class 5" + absent},
      {"class -1", "0 0\n17 -1\n", "line 2 \"17 -1\" gives class -1" + absent},
      {"a class that does not fit 32 bits", "0 0\n1 4294967296\n", "line 2 \"1 4294967296\" gives class 4294967296" + absent},
      {"columns swapped", "0 0\n1 17\n2 53\n", "line 2 \"1 17\" gives class 17" + absent + swapped},
      {"swapped, but 300 is no label value", "0 0\n1 300\n", "line 2 \"1 300\" gives class 300" + absent},
      {"swapped, but 3 is no class", "0 0\n3 3\n", "line 2 \"3 3\" gives class 3" + absent},
      // A class given twice; blank lines count.
      {"a class twice", "0 0\n17 1\n\n18 1\n53 2\n", "lines 2 \"17 1\" and 4 \"18 1\" both give class 1; mend one of them"},
      {"a line twice", "0  0\n0  0\n17 1\n53 2\n",
       "lines 1 \"0  0\" and 2 \"0  0\" both give class 0; mend one of them"},
      {"a class three times names the first two", "17 1\n18 1\n19 1\n",
       "lines 1 \"17 1\" and 2 \"18 1\" both give class 1; mend one of them"},
      // A class without a value, after all lines.
      {"the last class missing", "0  0\n17  1\n",
       "it gives no label value for class 2 of the model's classes 0 to 2; add a line \"<label value> 2\""},
      {"a middle class missing", "0 0\n53 2\n",
       "it gives no label value for class 1 of the model's classes 0 to 2; add a line \"<label value> 1\""},
      {"an empty text", "", "it gives no label value for class 0 of the model's classes 0 to 2; add a line \"<label value> 0\""},
      {"blank lines alone", "\n \t\r\n\n",
       "it gives no label value for class 0 of the model's classes 0 to 2; add a line \"<label value> 0\""},
      // The first fault in line order wins.
      {"a form fault before a range fault", "0 0 0\n300 1\n", "line 1 \"0 0 0\"" + form},
      {"a range fault before a class fault", "0 0\n300 1\n17 9\n", "line 2 \"300 1\" gives the label value 300" + range},
      {"a line fault before a missing class", "0 0\n17 1 x\n", "line 2 \"17 1 x\"" + form},
      {"a value and a class both out: the value", "300 9\n", "line 1 \"300 9\" gives the label value 300" + range},
  };
  // Each case expects the whole fault text to match. A vertical tab shows as "?" and a tab as
  // "\t", so the fault stays on one line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelMappingReading r = ReadLabelMappingText(c.text, 3);
    // After a fault, every one of the 500 entries must be -1, even for lines read well before the
    // bad one.
    EXPECT_EQ(r.fault, c.fault);
    // Nothing half-read is handed back.
    EXPECT_EQ(r.entries, std::vector<int>(500, -1));
  }
}

TEST(ApplyLabelMappingTest, WritesEachMappedClassAsItsValueAndLeavesTheRest) {
  std::vector<int> entries(500, -1);
  entries[1] = 200;
  entries[2] = 0;
  entries[3] = 255;
  entries[4] = 4;
  // Entries outside 0 to 255, like -1 and 300, leave the voxel's class in place.
  entries[5] = 300;  // no label value: the voxel stays
  HeapMatrix3D<unsigned char> labels;
  // SetSize returns the number of elements, 2 * 3 * 4 = 24.
  ASSERT_EQ(labels.SetSize(2, 3, 4), 24);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) labels(z, y, x) = static_cast<unsigned char>((12 * z + 4 * y + x) % 8);
  ApplyLabelMapping(entries, labels);
  // Class 0 has -1, so it stays 0. Class 2 maps to 0. Class 5 has 300, so it stays 5. Classes 6
  // and 7 have no value and keep theirs.
  const std::vector<int> mapped = {0, 200, 0, 255, 4, 5, 6, 7};  // class 0 .. 7 afterwards
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(labels(z, y, x), mapped[static_cast<size_t>((12 * z + 4 * y + x) % 8)]) << z << " " << y << " " << x;

  // A table shorter than the classes leaves the classes past its end.
  HeapMatrix3D<unsigned char> high;
  ASSERT_EQ(high.SetSize(1, 1, 3), 3);
  high(0, 0, 0) = 1;
  high(0, 0, 1) = 2;
  high(0, 0, 2) = 255;
  // The voxel of class 1 takes entries[1] = 9. Classes 2 and 255 fall past the two-entry table, so
  // they stay.
  ApplyLabelMapping({-1, 9}, high);
  EXPECT_EQ(high(0, 0, 0), 9);
  EXPECT_EQ(high(0, 0, 1), 2);
  EXPECT_EQ(high(0, 0, 2), 255);
}

// The training's file read and applied: classes become the label values they came from.
TEST(ApplyLabelMappingTest, MapsAReadTableBack) {
  // This is the text training writes, read with 3 classes: class 1 maps to 17 and class 2 to 53.
  const LabelMappingReading r = ReadLabelMappingText("0  0\n17  1\n53  2\n", 3);
  ASSERT_EQ(r.fault, "");
  HeapMatrix3D<unsigned char> labels;
  ASSERT_EQ(labels.SetSize(1, 1, 4), 4);
  for (int x = 0; x < 4; ++x) labels(0, 0, x) = static_cast<unsigned char>(x);
  ApplyLabelMapping(r.entries, labels);
  EXPECT_EQ(labels(0, 0, 0), 0);
  EXPECT_EQ(labels(0, 0, 1), 17);
  EXPECT_EQ(labels(0, 0, 2), 53);
  // Class 3 lies past the model's three classes, so its entry is -1 and the voxel keeps 3.
  EXPECT_EQ(labels(0, 0, 3), 3);
}

}  // namespace
