// Both roads on the example data: a short training on two example subjects, the model
// folder made by the script, a segmentation of one test subject and its Dice against the
// reference labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "SourceGridChecks.h"
#include "TestSupport.h"
#include "app/PrepareTrainingData.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ExampleEndToEnd, TrainOnTwoSubjectsThenSegmentATestSubject) {
  // The training alone takes most of a minute in the normal build; the sanitizer build
  // runs the same road on small synthetic subjects (SegmentVolumes_test) instead.
  if (kSanitized) GTEST_SKIP() << "too slow under the sanitizers";
  TempFolder tmp;
  const std::string example = CopyTwoExampleSubjects(tmp.path() + "/src");

  // Absolute and relative paths on both roads: every console line shows them with "/".
  const ProcessResult train =
      RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", tmp.path() + "/src", "target"}, tmp.path());
  ASSERT_EQ(train.status, 0) << train.out;
  EXPECT_TRUE(NoBackslashLine(train.out + train.err));
  // What the training stores keeps the names it builds with "\": the node names in the
  // tree's log and the description of each Analyze header.
  EXPECT_NE(ReadFileText(tmp.path() + "/target/1/logfile.txt").find("\nTOP\\0_1   Depth=1;\n"), std::string::npos);
  EXPECT_NE(ReadFileText(tmp.path() + "/target/0.hdr").find("target\\0.a"), std::string::npos);
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"},
      tmp.path());
  ASSERT_EQ(model.status, 0) << model.out << model.err;

  const std::string reference = example + "/test/hippocampus_019.label.hdr";
  const std::string source = example + "/test/hippocampus_019.brain.hdr";
  const ProcessResult seg = RunProcess({SEGMENTER_EXE, "-m", "model", source, tmp.path() + "/seg.img"}, tmp.path());
  ASSERT_EQ(seg.status, 0) << seg.out;
  EXPECT_TRUE(NoBackslashLine(seg.out + seg.err));
  EXPECT_NE(seg.out.find("setting file: model/appearance/setting.txt\nappearance models ok.\n"), std::string::npos)
      << seg.out;
  EXPECT_NE(seg.out.find("\nprocessing volume: " + source + "\n"), std::string::npos) << seg.out;
  EXPECT_NE(seg.out.find("\n" + tmp.path() + "/seg.img\n"), std::string::npos) << seg.out;

  HeapMatrix3D<short> labels;
  ASSERT_TRUE(ReadAnalyze(tmp.path() + "/seg.img", labels));
  std::set<int> values;
  for (int z = 0; z < labels.dim0(); ++z)
    for (int y = 0; y < labels.dim1(); ++y)
      for (int x = 0; x < labels.dim2(); ++x) values.insert(labels(z, y, x));
  EXPECT_EQ(values, (std::set<int>{0, 1, 2}));

  // First measured: label 1 0.696, label 2 0.652; the floor leaves a margin of about 0.05.
  ExpectDiceAtLeast(tmp.path() + "/seg.hdr", reference, 2, 0.60);

  // The shipped subject lies on the model's grid; copies padded or resampled do not.
  source_grid::ExpectGridLines(tmp.path(), "model", example + "/test/hippocampus_019.brain.hdr");

  // A study whose volumes are wider than their box, as whole heads are: the subjects and
  // the test subject padded by 30 voxels after the last x (65 x 54 x 40; the box, the
  // labels and a margin, stays 48 voxels wide). The test subject lies on their grid.
  fs::create_directories(tmp.path() + "/wide/src");
  fs::create_directories(tmp.path() + "/wide/test");
  for (const char* subject : {"hippocampus_001", "hippocampus_003"})
    source_grid::CopyPaddedSubject(tmp.path() + "/src", tmp.path() + "/wide/src", subject, 30);
  source_grid::CopyPaddedSubject(example + "/test", tmp.path() + "/wide/test", "hippocampus_019", 30);
  const std::string wide = tmp.path() + "/wide";
  const ProcessResult wideTrain = RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", "target"}, wide);
  ASSERT_EQ(wideTrain.status, 0) << wideTrain.out;
  const ProcessResult wideModel = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"}, wide);
  ASSERT_EQ(wideModel.status, 0) << wideModel.out << wideModel.err;
  ASSERT_EQ(source_grid::BoxWidth(wide + "/model"), 48);
  source_grid::ExpectGridLines(wide, "model", "test/hippocampus_019.brain.hdr");
}

TEST(ExampleEndToEnd, TheTemplateCaseKeepsItsIntensities) {
  // The template subject is mapped by its own histogram: on real T1 data no width-1 bin
  // holds 5 % of the mass, so its range must not be trimmed down to a few values.
  TempFolder tmp;
  const std::string example = CopyTwoExampleSubjects(tmp.path() + "/src");
  fs::create_directories(tmp.path() + "/target");
  testing::internal::CaptureStdout();
  const bool prepared = PrepareTrainingData(tmp.path() + "/src", tmp.path() + "/target", 2);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(prepared) << printed;

  // The range in the settings is the lowest and highest positive voxel of the template
  // (the first subject by name) inside the box.
  const std::string settings = ReadFileText(tmp.path() + "/target/setting.txt");
  int x0 = 0, y0 = 0, z0 = 0, x1 = -1, y1 = -1, z1 = -1, minT = 0, maxT = 0;
  const size_t box = settings.find("Sub-volume:");
  const size_t range = settings.find("IntensityRange:");
  ASSERT_NE(box, std::string::npos) << settings;
  ASSERT_NE(range, std::string::npos) << settings;
  ASSERT_EQ(std::sscanf(settings.c_str() + box, "Sub-volume: %d %d %d %d %d %d", &x0, &y0, &z0, &x1, &y1, &z1), 6);
  ASSERT_EQ(std::sscanf(settings.c_str() + range, "IntensityRange:%d %d", &minT, &maxT), 2);
  HeapMatrix3D<short> templ;
  ASSERT_TRUE(ReadAnalyze(example + "/train/hippocampus_001.brain.hdr", templ));
  int lo = 65535, hi = -65535;
  for (int z = z0; z <= z1; ++z)
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (templ(z, y, x) > 0) lo = std::min<int>(lo, templ(z, y, x)), hi = std::max<int>(hi, templ(z, y, x));
  EXPECT_EQ(minT, lo);
  EXPECT_EQ(maxT, hi);

  HeapMatrix3D<unsigned char> templateCase;
  ASSERT_TRUE(templateCase.Load(tmp.path() + "/target/I00000.3dm"));
  std::set<int> values;
  long long atTop = 0;
  for (int z = 0; z < templateCase.dim0(); ++z)
    for (int y = 0; y < templateCase.dim1(); ++y)
      for (int x = 0; x < templateCase.dim2(); ++x) {
        values.insert(templateCase(z, y, x));
        atTop += templateCase(z, y, x) == 255;
      }
  EXPECT_GT(values.size(), 100u);
  EXPECT_LT(atTop, templateCase.NumElements() / 20);
}

}  // namespace
