#pragma once
// A labelled synthetic subject for the road tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../models/ModelFolderFixture.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

// 16^3 voxels: label `first` in the cube [3, 7)^3, label `second` in [9, 13)^3, each
// with its own intensity and a little texture that `seed` shifts.
inline void SyntheticSubject(int seed, HeapMatrix3D<short>& brain, HeapMatrix3D<short>& labels, short first = 4,
                             short second = 9) {
  constexpr int kSide = 16;
  brain.SetSize(kSide, kSide, kSide);
  labels.SetSize(kSide, kSide, kSide);
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        auto in = [&](int lo, int hi) { return z >= lo && z < hi && y >= lo && y < hi && x >= lo && x < hi; };
        const bool inFirst = in(3, 7), inSecond = in(9, 13);
        labels(z, y, x) = inFirst ? first : inSecond ? second : 0;
        const int base = inFirst ? 150 : inSecond ? 220 : 60;
        brain(z, y, x) = static_cast<short>(base + (x * 7 + y * 3 + z * 5 + seed) % 9);
      }
}

// Writes the subjects `seeds` as Analyze pairs "<folder>/s<seed>.brain.img" and
// "<folder>/s<seed>.label.img" (with their headers), labels `first` and `second`.
inline void WriteSyntheticSubjects(const std::string& folder, std::initializer_list<int> seeds, short first = 4,
                                   short second = 9) {
  for (int seed : seeds) {
    HeapMatrix3D<short> brain, labels;
    SyntheticSubject(seed, brain, labels, first, second);
    const std::string name = folder + "/s" + std::to_string(seed);
    ASSERT_EQ(WriteAnalyze16(name + ".brain.img", brain), 1);
    ASSERT_EQ(WriteAnalyze16(name + ".label.img", labels), 1);
  }
}

// A study that needs no training, in `root`: the training subjects src/s0 and src/s1
// (labels 1 and 2), the subject s2 as "<root>/<name>.brain.img" and ".label.img", a model
// folder "model" written by hand for it (model_fixture::WriteHandMadeModel) and a copy of
// its atlas, "atlas.3dm", for "-a" outside the model folder.
inline void WriteHandMadeStudy(const std::string& root, const std::string& name) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/src");
  fs::create_directories(root + "/model/appearance");
  WriteSyntheticSubjects(root + "/src", {0, 1}, 1, 2);
  HeapMatrix3D<short> brain, labels;
  SyntheticSubject(2, brain, labels, 1, 2);
  ASSERT_EQ(WriteAnalyze16(root + "/" + name + ".brain.img", brain), 1);
  ASSERT_EQ(WriteAnalyze16(root + "/" + name + ".label.img", labels), 1);
  model_fixture::WriteHandMadeModel(root + "/model/appearance", brain, labels);
  fs::copy_file(root + "/model/appearance/atlas.3dm", root + "/atlas.3dm");
}
