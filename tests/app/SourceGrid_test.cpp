// A source whose extents differ from the model's training subjects is named in one line
// before the work and still segmented (the example subjects in ExampleEndToEnd_test).
#include <gtest/gtest.h>

#include <filesystem>

#include "SourceGridChecks.h"
#include "SyntheticSubject.h"
#include "TrainedModelFixture.h"

namespace fs = std::filesystem;

namespace {

using SourceGrid = TrainedModelFixture;

// The subjects' box (their labels and a margin) fills their 16^3 volumes.
TEST_F(SourceGrid, ASourceOffTheModelsGridIsNamedAndStillSegmented) {
  source_grid::ExpectGridLines(Root(), "model", "test/s2.brain.img");
}

// Subjects of 40 x 16 x 16 voxels whose labels lie in the first 13 along x: the model's
// box (the labels and a margin of 20 voxels) is 33 voxels wide, narrower than the
// subjects, and so are the atlas and the known-class volume training writes. The line
// names the subjects' grid all the same: a subject on it gets no line, one cut to the
// box's width is named, one narrower than the box is refused naming 40 x 16 x 16.
TEST(SourceGridOfAWideStudy, TheLineNamesTheSubjectsGridNotTheBox) {
  TempFolder tmp;
  fs::create_directories(tmp.file("raw"));
  fs::create_directories(tmp.file("src"));
  fs::create_directories(tmp.file("test"));
  for (int s = 0; s < 3; ++s) {
    HeapMatrix3D<short> brain, labels;
    SyntheticSubject(s, brain, labels);
    const std::string name = "s" + std::to_string(s);
    ASSERT_EQ(WriteAnalyze16(tmp.file("raw/" + name + ".brain.img"), brain), 1);
    ASSERT_EQ(WriteAnalyze16(tmp.file("raw/" + name + ".label.img"), labels), 1);
    source_grid::CopyPaddedSubject(tmp.file("raw"), tmp.file(s < 2 ? "src" : "test"), name, 24);
  }
  const ProcessResult train = RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", "target"}, tmp.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"},
      tmp.path());
  ASSERT_EQ(model.status, 0) << model.out << model.err;
  ASSERT_EQ(source_grid::BoxWidth(tmp.file("model")), 33);
  HeapMatrix3D<unsigned char> atlas;
  ASSERT_TRUE(atlas.Load(tmp.file("model/appearance/atlas.3dm")));
  ASSERT_EQ(atlas.dim2(), 33);  // the box's, not the subjects' 40
  source_grid::ExpectGridLines(tmp.path(), "model", "test/s2.brain.img");
}

// A model folder without its intensity template (and without the record that would
// refuse it) holds no grid of its subjects: a source of other extents gets no grid
// warning, only the one line that the template is missing, and the refusal of a source
// smaller than the box names no grid.
TEST_F(SourceGrid, AModelWithoutItsTemplateNamesNoGrid) {
  const std::string m = CopyModel("m-no-template");
  fs::remove(Root() + "/" + m + "/appearance/model_record.txt");
  fs::remove(Root() + "/" + m + "/appearance/mri_intensity_template.3dm");
  HeapMatrix3D<short> brain;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.brain.img", brain));
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/padded.brain.img", source_grid::Padded(brain, 2)), 1);
  const ProcessResult padded = Segment({"-m", m, "test/padded.brain.img", "padded.seg.img"});
  EXPECT_EQ(padded.status, 0) << padded.out << padded.err;
  EXPECT_EQ(padded.err,
            "warning: m-no-template/appearance/mri_intensity_template.3dm does not exist: the source's intensities are "
            "not normalised to the training subjects'\n");
  EXPECT_TRUE(NoBackslashLine(padded.out + padded.err));
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/narrow.brain.img", source_grid::Cropped(brain, 13)), 1);
  const ProcessResult narrow = Segment({"-m", m, "test/narrow.brain.img", "narrow.seg.img"});
  EXPECT_EQ(narrow.status, 1);
  EXPECT_TRUE(source_grid::HasLine(
      narrow.err, "The model box (0, 0, 0)-(15, 15, 15) does not lie inside test/narrow.brain.img of 13 x 16 x 16"))
      << narrow.err;
}

// With "-a" the atlas must have its source's extents, whatever its format: the region
// competition reads it at the source's voxel places, so a smaller one does not cover
// the source and a larger one would be read from its corner. Refused before any work,
// naming both extents and the README's section.
TEST_F(SourceGrid, AnAtlasOfOtherExtentsThanItsSourceIsRefusedBeforeAnyWork) {
  HeapMatrix3D<short> brain, labels;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.brain.img", brain));
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.label.img", labels));
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/wide.brain.img", source_grid::PaddedAfterX(brain, 4, false)), 1);
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/big.label.img", source_grid::Padded(labels, 3)), 1);
  HeapMatrix3D<unsigned char> small;
  small.SetSize(16, 16, 12);
  small.Fill(1);
  ASSERT_TRUE(small.Save(Root() + "/test/small.3dm"));
  const std::string hint = "; an atlas must have its source's extents and lie on its grid (see \"One grid\" in README.md)";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"an atlas smaller than the source",
       {"-a", "test/s2.label.img", "test/wide.brain.img", "out.seg.img"},
       "Cannot use the atlas test/s2.label.img: it is 16 x 16 x 16 voxels, the source test/wide.brain.img 20 x 16 x 16" +
           hint},
      {"an atlas larger than the source",
       {"-a", "test/big.label.img", "test/s2.brain.img", "out.seg.img"},
       "Cannot use the atlas test/big.label.img: it is 22 x 22 x 22 voxels, the source test/s2.brain.img 16 x 16 x 16" +
           hint},
      {"a volume file atlas",
       {"-a", "test/small.3dm", "test/s2.brain.img", "out.seg.img"},
       "Cannot use the atlas test/small.3dm: it is 12 x 16 x 16 voxels, the source test/s2.brain.img 16 x 16 x 16" +
           hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Segment(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Root() + "/out.seg.img"));
  }
  // The same atlas at the source's extents is taken.
  const ProcessResult same = Segment({"-a", "test/s2.label.img", "test/s2.brain.img", "out.seg.img"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.err, "");
}

}  // namespace
