// Fuzz run of the label mapping reader on texts in memory (see TextMutator.h for the
// inputs and a longer run): on any text it must not crash, and it gives either a one-line
// fault and no table, or a table that gives every class of the model a label value from
// 0 to 255 from exactly one line each; applying the table writes those values alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../models/TextMutator.h"
#include "app/LabelMapping.h"
#include "numerics/TextFunctions.h"
#include "volume/HeapMatrix3D.h"

namespace {

// Lines with anything but spaces and tabs on them.
int FilledLines(const std::string& text) {
  int n = 0;
  for (const std::string& line : TextLines(text)) n += line.find_first_not_of(" \t") != std::string::npos;
  return n;
}

TEST(LabelMappingFuzz, AnyTextGivesAFaultOrAWholeTableOfLabelValues) {
  struct Seed {
    std::string text;
    int numClasses;
  };
  std::string all;
  for (int c = 0; c < 256; ++c) all += std::to_string((c * 7) % 256) + "  " + std::to_string(c) + "\n";
  const std::vector<Seed> seeds = {{"0  0\n17  1\n53  2\n", 3},
                                   {"\t7 0\r\n\r\n +4\t1 \r\n", 2},
                                   {"255  0\n", 1},
                                   {"1  17\n2  53\n0  0\n", 3},
                                   {all, 256}};
  TextMutator mutator(TextMutator::Seed(11));
  const int n = TextMutator::Iterations(2000);
  int usable = 0, refused = 0;
  for (int i = 0; i < n; ++i) {
    const Seed& seed = seeds[static_cast<size_t>(i) % seeds.size()];
    const std::string text = mutator.Mutate(seed.text);
    const LabelMappingReading r = ReadLabelMappingText(text, seed.numClasses);
    ASSERT_EQ(r.entries.size(), 500u) << i;
    if (!r.fault.empty()) {
      ++refused;
      ASSERT_EQ(r.fault.find_first_of("\r\n"), std::string::npos) << i << ": " << r.fault;
      ASSERT_EQ(r.entries, std::vector<int>(500, -1)) << i;
      continue;
    }
    ++usable;
    for (int c = 0; c < 500; ++c) {
      const int e = r.entries[static_cast<size_t>(c)];
      if (c < seed.numClasses) {
        ASSERT_TRUE(e >= 0 && e <= 255) << i << " class " << c << " " << e;
      } else {
        ASSERT_EQ(e, -1) << i << " class " << c;
      }
    }
    // Each class from a line of its own, and no other line.
    ASSERT_EQ(FilledLines(text), seed.numClasses) << i;

    HeapMatrix3D<unsigned char> labels;
    ASSERT_EQ(labels.SetSize(1, 1, 256), 256);
    for (int v = 0; v < 256; ++v) labels(0, 0, v) = static_cast<unsigned char>(v);
    ApplyLabelMapping(r.entries, labels);
    for (int v = 0; v < 256; ++v) {
      const int e = r.entries[static_cast<size_t>(v)];
      ASSERT_EQ(labels(0, 0, v), e >= 0 ? e : v) << i << " class " << v;
    }
  }
  // The run reaches both outcomes.
  EXPECT_GT(usable, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
