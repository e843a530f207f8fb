#pragma once
// A scratch folder, made once per test suite, with a model folder trained (one
// iteration) on two synthetic subjects:
//   src/s0.brain.img, src/s1.brain.img (+ headers and ".label" pairs)  the training subjects
//   test/s2.brain.img, test/s2.label.img (+ headers)                    a subject to segment
//   target/                                                             the training target
//   model/                                                              its model folder
//   atlas.3dm                                                           a copy of its atlas, for "-a"
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

// In `root`: trains on the subjects of src/ (two structures) into the target "target" over
// `iterations` iterations and makes its model folder "model" with the script.
inline void TrainAndMakeModel(const std::string& root, const char* iterations) {
  const ProcessResult train =
      RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", iterations, "src", "target"}, root);
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"}, root);
  ASSERT_EQ(model.status, 0) << model.out << model.err;
}

// In `root`: the training subjects src/s0 and src/s1 and the subject test/s2 to segment
// (labels `first` and `second`), the training target "target" of `iterations` iterations
// and its model folder "model", made by the script.
inline void TrainSyntheticModel(const std::string& root, short first, short second, const char* iterations) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/src");
  fs::create_directories(root + "/test");
  WriteSyntheticSubjects(root + "/src", {0, 1}, first, second);
  WriteSyntheticSubjects(root + "/test", {2}, first, second);
  TrainAndMakeModel(root, iterations);
}

// Example subjects (hippocampus crops of 35 x 54 x 40 voxels) as another study's: each of
// `names` ("hippocampus_001", a name of the example's train or test folder) written to
// "<folder>/<name>.brain.img" and ".label.img" with its labels 1 and 2 as `first` and
// `second` and `pad` background voxels of intensity 0 added after the last column: with
// more than 20 of them a model's box (the labels and 20 voxels around) is narrower than
// its subjects.
inline void WriteRelabelledExampleSubjects(const std::string& folder, const std::vector<std::string>& names,
                                           short first, short second, int pad) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const std::string example = std::string(SEGMENTER_SOURCE_DIR) + "/example/hippocampus/";
  for (const std::string& name : names) {
    const std::string set = fs::exists(example + "train/" + name + ".brain.hdr") ? "train/" : "test/";
    HeapMatrix3D<short> brain, labels;
    ASSERT_TRUE(ReadAnalyze(example + set + name + ".brain.hdr", brain)) << name;
    ASSERT_TRUE(ReadAnalyze(example + set + name + ".label.hdr", labels)) << name;
    HeapMatrix3D<short> paddedBrain, paddedLabels;
    paddedBrain.SetSize(brain.dim0(), brain.dim1(), brain.dim2() + pad);
    paddedLabels.SetSize(brain.dim0(), brain.dim1(), brain.dim2() + pad);
    paddedBrain.Fill(0);
    paddedLabels.Fill(0);
    for (int z = 0; z < brain.dim0(); ++z)
      for (int y = 0; y < brain.dim1(); ++y)
        for (int x = 0; x < brain.dim2(); ++x) {
          paddedBrain(z, y, x) = brain(z, y, x);
          const short label = labels(z, y, x);
          paddedLabels(z, y, x) = label == 1 ? first : label == 2 ? second : label;
        }
    ASSERT_EQ(WriteAnalyze16(folder + "/" + name + ".brain.img", paddedBrain), 1);
    ASSERT_EQ(WriteAnalyze16(folder + "/" + name + ".label.img", paddedLabels), 1);
  }
}

// In `root`: a study of example subjects relabelled to `first` and `second` and padded by
// `pad` voxels (WriteRelabelledExampleSubjects): the training subjects `train` in src/,
// the subject hippocampus_019 to segment as test/s.brain.img, the training target
// "target" of `iterations` iterations and its model folder "model", made by the script.
inline void TrainRelabelledExampleModel(const std::string& root, short first, short second, int pad,
                                        const std::vector<std::string>& train, const char* iterations) {
  namespace fs = std::filesystem;
  WriteRelabelledExampleSubjects(root + "/src", train, first, second, pad);
  WriteRelabelledExampleSubjects(root + "/test", {"hippocampus_019"}, first, second, pad);
  for (const char* part : {".brain.img", ".brain.hdr", ".label.img", ".label.hdr"})
    fs::rename(root + "/test/hippocampus_019" + part, root + "/test/s" + part);
  TrainAndMakeModel(root, iterations);
}

class TrainedModelFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    TrainSyntheticModel(root, 4, 9, "1");
    if (::testing::Test::HasFatalFailure()) return;
    // A copy of the atlas outside the model folder, an atlas of the subjects' grid for "-a"
    // (here the box is the whole grid).
    fs::copy_file(root + "/model/appearance/atlas.3dm", root + "/atlas.3dm");
  }
  static void TearDownTestSuite() { folder.reset(); }

  static std::string Root() { return folder->path(); }
  // Runs the program with `args` in the suite's folder.
  static ProcessResult Segment(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SEGMENTER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Root());
  }
  // A copy of the model folder under another name.
  static std::string CopyModel(const std::string& name) {
    namespace fs = std::filesystem;
    fs::remove_all(Root() + "/" + name);
    fs::copy(Root() + "/model", Root() + "/" + name, fs::copy_options::recursive);
    return name;
  }

  inline static std::unique_ptr<TempFolder> folder;
};
