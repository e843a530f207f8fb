#include "app/TrainAutoContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "features/FeatureFlags.h"
#include "numerics/UniformRandom.h"
#include "pbt/PbtFlags.h"
#include "pbt/PbtMClassTree.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

TEST(TrainAutoContextTest, TreeDepthGrowsWithTheLogarithmOfTheClassCount) {
  // ln K is held in single precision, so at powers of two the ceiling takes the next
  // whole number.
  const struct {
    int first, last, depth;
  } rows[] = {{1, 15, 7}, {16, 31, 8}, {32, 63, 9}, {64, 127, 11}, {128, 255, 12}};
  for (const auto& row : rows) {
    for (int K = row.first; K <= row.last; ++K) EXPECT_EQ(TreeDepthFor(K), row.depth) << "K = " << K;
  }
}

TEST(TrainAutoContextTest, MinimumClassSizeFollowsTheNumberOfVolumes) {
  const struct {
    int volumes, cap;
  } rows[] = {{0, 0}, {1, 100}, {10, 1000}, {14, 1400}, {15, 1500}, {20, 1500}, {100000, 1500}};
  for (const auto& row : rows) {
    EXPECT_EQ(SampleCapFor(row.volumes), row.cap) << row.volumes;
    EXPECT_EQ(MinClassSamplesFor(row.volumes), row.cap) << row.volumes;
  }
}

TEST(TrainAutoContextTest, NoIterationSetsOnlyTheFlags) {
  TempFolder tmp;
  gTypedClassifierFiles = 0;
  gTreeLayoutFlag = 0;
  gFeatureVersion = 0;
  gMinClassSamples = 50;
  gContextAvailable = 1;
  EXPECT_TRUE(TrainAutoContext(tmp.path() + "/target", 10, 2, 0, 1));
  EXPECT_EQ(gTypedClassifierFiles, 1);
  EXPECT_EQ(gTreeLayoutFlag, 1);
  EXPECT_EQ(gFeatureVersion, 1);
  EXPECT_EQ(gMinClassSamples, 1000);
  EXPECT_EQ(gContextAvailable, 1);
  std::string atlas = tmp.path() + "/target/atlas.3dm";
  for (char& c : atlas) c = c == '/' ? '\\' : c;
  EXPECT_EQ(gAtlasPath, atlas);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/target"));
}

namespace {

// A prepared training data set of two 16^3 cases with two classes (0 below column 8,
// 1 from it on), their atlas pairs and "known.3dm" without agreed voxels.
void WriteDataSet(const std::string& target) {
  std::filesystem::create_directories(target);
  for (int i = 0; i < 2; ++i) {
    HeapMatrix3D<unsigned char> volume, labels;
    volume.SetSize(16, 16, 16);
    labels.SetSize(16, 16, 16);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          labels[z][y][x] = x < 8 ? 0 : 1;
          volume[z][y][x] = static_cast<unsigned char>((x < 8 ? 60 : 160) + (x * 7 + y * 3 + z * 5 + i) % 11);
        }
    const std::string name = target + "/I0000" + std::to_string(i);
    ASSERT_TRUE(volume.Save(name + ".3dm"));
    ASSERT_TRUE(labels.Save(name + "_label.3dm"));
    ASSERT_EQ(WriteAnalyzeVolume(name + "_atlas.img", labels), 1);
  }
  HeapMatrix3D<unsigned char> known;
  known.SetSize(16, 16, 16);
  known.Fill(3);
  ASSERT_TRUE(known.Save(target + "/known.3dm"));
  ASSERT_TRUE(known.Save(target + "/atlas.3dm"));
}

}  // namespace

TEST(TrainAutoContextTest, EachIterationLeavesALoadableTreeAndMapsForTheNext) {
  TempFolder tmp;
  const std::string target = tmp.path() + "/data set";
  WriteDataSet(target);
  testing::internal::CaptureStdout();
  const bool ok = TrainAutoContext(target, 2, 1, 2, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  for (int d = 1; d <= 2; ++d) {
    const std::string folder = target + "/" + std::to_string(d);
    PbtMClassTree tree;
    EXPECT_TRUE(tree.load((folder + "/clf").c_str())) << d;
    EXPECT_TRUE(std::filesystem::exists(folder + "/labels/I00001_label.3dm")) << d;
    EXPECT_TRUE(std::filesystem::exists(folder + "/I00001_1_prob.3dm")) << d;
  }
  EXPECT_EQ(gContextAvailable, 1);
  // The context maps of the last iteration are those in the data folder.
  HeapMatrix3D<unsigned char> inData, inIteration;
  ASSERT_TRUE(inData.Load(target + "/I00000_1_prob.3dm"));
  ASSERT_TRUE(inIteration.Load(target + "/2/I00000_1_prob.3dm"));
  EXPECT_EQ(inData.NumElements(), inIteration.NumElements());
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(inData[z][y][x], inIteration[z][y][x]);
}

// A file of the training that cannot be written (a folder in its place, or a link to
// /dev/full as a full disk) stops it with one line on standard error naming the file
// and the system's reason: the tree (no maps are then written) or the last file.
TEST(TrainAutoContextTest, AFileThatWasNotWrittenStopsTheTrainingWithOneLine) {
  const struct Case {
    const char* file;
    bool folder;  // a folder in its place, else a link to /dev/full
    std::string line;  // after the target's path
  } cases[] = {
      {"1/clf", true, "Unable to write classifier file: %s/1/clf: Is a directory"},
      {"training_done.txt", true, "Unable to write %s/training_done.txt: Is a directory"},
      {"training_done.txt", false, "Unable to write %s/training_done.txt: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder tmp;
    const std::string target = tmp.path() + "/target";
    WriteDataSet(target);
    const std::string blocked = target + "/" + c.file;
    if (c.folder) {
      std::filesystem::create_directories(blocked);
    } else {
      std::filesystem::create_symlink("/dev/full", blocked);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = TrainAutoContext(target, 2, 1, 1, 1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, target);
    EXPECT_EQ(err, line + "\n");
    EXPECT_EQ(std::filesystem::exists(target + "/1/I00000_0_prob.3dm"), std::string(c.file) != "1/clf");
  }
}

TEST(TrainAutoContextTest, TheReadBackOfEachTreeLeavesTheRandomSequenceAlone) {
  // Two iterations trained with and without the read-back check of each tree: the
  // check reads trees, whose weak classifiers draw as they are built, so unless it
  // puts the generator back the second tree trains on another sequence.
  struct Run {
    long long draws = 0;
    std::vector<float> next;
    std::vector<uint8_t> secondTree;
  };
  auto train = [](bool skipCheck) {
    TempFolder tmp;
    const std::string target = tmp.path() + "/target";
    WriteDataSet(target);
    SkipTreeReadBackForTesting(skipCheck);
    ResetUniformRandomForTesting();
    testing::internal::CaptureStdout();
    const bool ok = TrainAutoContext(target, 2, 1, 2, 1);
    testing::internal::GetCapturedStdout();
    SkipTreeReadBackForTesting(false);
    EXPECT_TRUE(ok);
    Run run;
    run.draws = UniformRandomDrawCountForTesting();
    for (int i = 0; i < 4; ++i) run.next.push_back(UniformRandom(&gUniformRandomSeed));
    run.secondTree = ReadFileBytes(target + "/2/clf");
    return run;
  };
  const Run unchecked = train(true);
  const Run checked = train(false);
  EXPECT_EQ(checked.draws, unchecked.draws);
  EXPECT_EQ(checked.next, unchecked.next);
  EXPECT_FALSE(checked.secondTree.empty());
  EXPECT_TRUE(checked.secondTree == unchecked.secondTree);
}

TEST(TrainAutoContextTest, OnlyAFinishedTrainingMakesAModelFolder) {
  // The training marks its end in "training_done.txt"; the model script takes nothing
  // else: a target without it, or with an iteration folder that lacks its tree, is
  // refused and no model folder is made.
  TempFolder tmp;
  const std::string target = tmp.path() + "/target";
  WriteDataSet(target);
  for (const char* name : {"mri_intensity_template.3dm", "mri_intensity_common.3dm", "label_mapping.txt"})
    WriteFileText(target + "/" + name, "x");
  WriteFileText(target + "/setting.txt", "ModelType: 3\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(TrainAutoContext(target, 2, 1, 2, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileText(target + "/training_done.txt"), "Iterations: 2\n");
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  auto makeModel = [&](const std::string& model) {
    return RunProcess({"/bin/bash", script, "target", model}, tmp.path());
  };
  const ProcessResult done = makeModel("model");
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/model/appearance/clf1"));

  std::filesystem::rename(target + "/2/clf", target + "/2/clf.partial");
  const ProcessResult halfway = makeModel("model2");
  EXPECT_EQ(halfway.status, 1);
  EXPECT_EQ(halfway.err, "no trained classifier target/2/clf\n");
  std::filesystem::remove(target + "/training_done.txt");
  std::filesystem::rename(target + "/2/clf.partial", target + "/2/clf");
  const ProcessResult unmarked = makeModel("model3");
  EXPECT_EQ(unmarked.status, 1);
  EXPECT_EQ(unmarked.err, "the training in target did not finish (no target/training_done.txt)\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model2"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model3"));

  // A count the shell cannot hold, or outside 1 to 20, is no count.
  for (const char* count : {"99999999999999999999", "0", "21", "02"}) {
    WriteFileText(target + "/training_done.txt", std::string("Iterations: ") + count + "\n");
    const ProcessResult odd = makeModel("model4");
    EXPECT_EQ(odd.status, 1) << count;
    EXPECT_EQ(odd.err, "unreadable iteration count in target/training_done.txt\n") << count;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model4")) << count;
  }
}
