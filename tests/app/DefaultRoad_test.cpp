// The default road on example data: a training with the default iteration count, the
// model folder made by the script and a segmentation of a test subject, once with one
// worker and once with four. Every stored byte must be the same for both worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CroppedExample.h"
#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// Expects two trees to hold the same paths with the same bytes; names every difference.
void ExpectSameTree(const std::string& a, const std::string& b) {
  const std::map<std::string, std::string> left = TreeContents(a), right = TreeContents(b);
  EXPECT_FALSE(left.empty()) << a;
  std::set<std::string> names;
  for (const auto& [name, bytes] : left) names.insert(name);
  for (const auto& [name, bytes] : right) names.insert(name);
  int differences = 0;
  for (const std::string& name : names) {
    const auto l = left.find(name), r = right.find(name);
    if (l == left.end() || r == right.end())
      ADD_FAILURE() << name << " only under " << (l == left.end() ? b : a);
    else if (l->second != r->second)
      ADD_FAILURE() << name << " differs between " << a << " and " << b;
    else
      continue;
    if (++differences == 20) {
      ADD_FAILURE() << "and maybe more";
      break;
    }
  }
}

std::set<std::string> FileNames(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs the whole road in `work` with SEGMENTER_WORKERS=workers: trains "target" from
// "../src" with the default iteration count, makes "model" with the script and segments
// "../test/<subject>" into "seg.img". Returns the training's and the segmentation's
// console output, times masked.
std::string RunRoad(const std::string& work, int workers, const std::string& subject) {
  fs::create_directories(work);
  const std::string env = "SEGMENTER_WORKERS=" + std::to_string(workers);
  const ProcessResult train = RunProcess({"/usr/bin/env", env, SEGMENTER_EXE, "-r", "1", "-n", "2", "../src", "target"}, work);
  EXPECT_EQ(train.status, 0) << train.out << train.err;
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"}, work);
  EXPECT_EQ(model.status, 0) << model.out << model.err;
  const ProcessResult seg =
      RunProcess({"/usr/bin/env", env, SEGMENTER_EXE, "-m", "model", "../test/" + subject + ".brain.hdr", "seg.img"}, work);
  EXPECT_EQ(seg.status, 0) << seg.out << seg.err;
  return MaskTimeFields(train.out + train.err + seg.out + seg.err);
}

TEST(DefaultRoad, SameBytesForOneAndFourWorkersAndAUsefulSegmentation) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer the two trainings take about 100 s of processor time
  // (8 s in the normal build), more than the sanitizer run can spare; that build runs the
  // same road on small synthetic subjects (SegmentVolumes_test, TrainAutoContext_test),
  // and the thread-sanitizer build runs this test.
  GTEST_SKIP() << "two trainings take minutes under the address sanitizer";
#endif
  TempFolder tmp;
  const std::string subject = "hippocampus_019";
  CropSubjects("train", {"hippocampus_001", "hippocampus_003"}, tmp.file("src"));
  CropSubjects("test", {subject}, tmp.file("test"));
  if (HasFatalFailure()) return;

  // The two roads run at the same time, each in a working folder of its own (the
  // ".hdr" files carry the output name, so both use the same relative names).
  const std::string one = tmp.file("w1"), four = tmp.file("w4");
  std::string printedByFour;
  std::thread withFour([&] { printedByFour = RunRoad(four, 4, subject); });
  const std::string printedByOne = RunRoad(one, 1, subject);
  withFour.join();
  if (HasFailure()) return;
  EXPECT_EQ(printedByOne, printedByFour);

  // The default of three iterations: three trees in the target and in the model.
  EXPECT_EQ(ReadFileText(one + "/target/training_done.txt"), "Iterations: 3\n");
  for (const char* iteration : {"1", "2", "3"}) EXPECT_TRUE(fs::is_regular_file(one + "/target/" + iteration + "/clf"));
  EXPECT_FALSE(fs::exists(one + "/target/4"));
  EXPECT_EQ(FileNames(one + "/model/appearance"),
            (std::set<std::string>{"clf", "clf1", "clf2", "setting.txt", "atlas.3dm", "known.3dm",
                                   "mri_intensity_template.3dm", "mri_intensity_common.3dm", "label_mapping.txt",
                                   "model_record.txt"}));
  // The record lists what the script put there: the trees and volumes with their sizes
  // and SHA-256 digests (computed here by Python's hashlib), the settings' values (each
  // "<key>: <value>" line training wrote, split by Python) and the mapping.
  std::string record = "segmenter model record 3\ntrees 3\n";
  for (const char* name : {"clf", "clf1", "clf2", "atlas.3dm", "known.3dm", "mri_intensity_template.3dm",
                           "mri_intensity_common.3dm"}) {
    const std::string file = one + "/model/appearance/" + name;
    const ProcessResult digest =
        RunPython("import hashlib, sys; print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())", {file});
    ASSERT_EQ(digest.status, 0) << digest.err;
    record += std::string(name) + " " + std::to_string(fs::file_size(file)) + " " + digest.out;
  }
  const ProcessResult settings = RunPython(
      "import sys\n"
      "for line in open(sys.argv[1]).read().splitlines():\n"
      "    key, value = line.split(':', 1)\n"
      "    print('setting.txt setting', key.strip(), ' '.join(value.split()))\n",
      {one + "/model/appearance/setting.txt"});
  ASSERT_EQ(settings.status, 0) << settings.err;
  EXPECT_NE(settings.out.find("setting.txt setting Sub-volume "), std::string::npos) << settings.out;
  record += settings.out + "label_mapping.txt text\nend\n";
  EXPECT_EQ(ReadFileText(one + "/model/appearance/model_record.txt"), record);
  // The script's order: clf from iteration 1, clf<d> from iteration d + 1.
  EXPECT_TRUE(ReadFileBytes(one + "/model/appearance/clf") == ReadFileBytes(one + "/target/1/clf"));
  EXPECT_TRUE(ReadFileBytes(one + "/model/appearance/clf1") == ReadFileBytes(one + "/target/2/clf"));
  EXPECT_TRUE(ReadFileBytes(one + "/model/appearance/clf2") == ReadFileBytes(one + "/target/3/clf"));

  ExpectSameTree(one + "/target", four + "/target");
  ExpectSameTree(one + "/model", four + "/model");
  for (const char* file : {"seg.img", "seg.hdr"}) {
    EXPECT_FALSE(ReadFileBytes(one + "/" + file).empty()) << file;
    EXPECT_TRUE(ReadFileBytes(one + "/" + file) == ReadFileBytes(four + "/" + file)) << file << " differs";
  }

  HeapMatrix3D<short> labels;
  ASSERT_TRUE(ReadAnalyze(one + "/seg.img", labels));
  std::set<int> values;
  for (int z = 0; z < labels.dim0(); ++z)
    for (int y = 0; y < labels.dim1(); ++y)
      for (int x = 0; x < labels.dim2(); ++x) values.insert(labels(z, y, x));
  EXPECT_EQ(values, (std::set<int>{0, 1, 2}));

  // Measured: label 1 0.536, label 2 0.507 (the segmentation is the same for every
  // worker count); the floor sits just below the smaller one.
  ExpectDiceAtLeast(one + "/seg.hdr", tmp.file("test/" + subject + ".label.hdr"), 2, 0.50);
}

}  // namespace
