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

// In `root`: the training subjects src/s0 and src/s1 and the subject test/s2 to segment
// (labels `first` and `second`), the training target "target" of `iterations` iterations
// and its model folder "model", made by the script.
inline void TrainSyntheticModel(const std::string& root, short first, short second, const char* iterations) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/src");
  fs::create_directories(root + "/test");
  WriteSyntheticSubjects(root + "/src", {0, 1}, first, second);
  WriteSyntheticSubjects(root + "/test", {2}, first, second);
  const ProcessResult train =
      RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", iterations, "src", "target"}, root);
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"}, root);
  ASSERT_EQ(model.status, 0) << model.out << model.err;
}

class TrainedModelFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    TrainSyntheticModel(root, 4, 9, "1");
    if (::testing::Test::HasFatalFailure()) return;
    // The "-a" road refuses a model's own atlas (it is the model's box): its copy outside
    // the model folder stands for an atlas of the subjects' grid.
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
