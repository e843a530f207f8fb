// The auto-context passes of a segmentation read the context their trees were trained on:
// segmenting the subject that training took as its template (case I00000), every pass's
// maps equal, byte for byte, the maps that training wrote for that case in the same
// iteration, on every voxel training computes; a pass that hands its maps on leaves the
// other voxels as training does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CroppedExample.h"
#include "TestSupport.h"
#include "app/Kro_BrainSetting.h"
#include "app/SegmentVolumes.h"
#include "models/Kro_AppearDiscrmModel.h"
#include "volume/HeapMatrix3D.h"

namespace {

using Volume = HeapMatrix3D<unsigned char>;

constexpr int kClasses = 3;      // background and the two labels
constexpr int kIterations = 3;   // the default
constexpr int kRadius = 5;       // the "Radius" training writes

// True on the voxels where training evaluates its maps: every second voxel along each
// axis, from the radius up to below the extent minus the radius.
bool OnTrainingGrid(int z, int y, int x, const Volume& v) {
  const auto on = [](int i, int extent) { return i >= kRadius && i < extent - kRadius && (i - kRadius) % 2 == 0; };
  return on(z, v.dim0()) && on(y, v.dim1()) && on(x, v.dim2());
}

TEST(SegmentationContext, EveryPassOfTheTemplateSubjectReproducesTheTrainingsMaps) {
#if defined(__SANITIZE_ADDRESS__)
  // A training of three iterations takes about a minute of processor time under the
  // address sanitizer; the normal build runs this test.
  GTEST_SKIP() << "a three-iteration training takes minutes under the address sanitizer";
#endif
  TempFolder tmp;
  CropSubjects("train", {"hippocampus_001", "hippocampus_003"}, tmp.file("src"));
  if (HasFatalFailure()) return;
  const ProcessResult train = RunProcess(
      {SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", std::to_string(kIterations), "src", "target"}, tmp.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ProcessResult model = RunProcess(
      {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"},
      tmp.path());
  ASSERT_EQ(model.status, 0) << model.out << model.err;

  // The first subject by name is the template, case I00000; the road segments it while
  // its passes are watched.
  Kro_BrainSetting setting;
  setting.source = tmp.file("src/hippocampus_001.brain.hdr").c_str();
  setting.target = tmp.file("seg.3dm").c_str();
  setting.modelDir = tmp.file("model").c_str();
  std::vector<std::vector<Volume>> passes;
  WatchPassesForTesting([&](int pass, const Volume* maps) {
    EXPECT_EQ(pass, static_cast<int>(passes.size()));
    passes.emplace_back(maps, maps + kClasses);
  });
  testing::internal::CaptureStdout();
  const bool written = SegmentVolumes(setting, false);
  WatchPassesForTesting(nullptr);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << printed;
  Volume roadLabels;
  ASSERT_TRUE(roadLabels.Load(tmp.file("seg.3dm")));
  ASSERT_EQ(passes.size(), static_cast<size_t>(kIterations));

  for (int pass = 0; pass < kIterations; ++pass)
    for (int c = 0; c < kClasses; ++c) {
      const std::string name =
          tmp.file("target/" + std::to_string(pass + 1) + "/I00000_" + std::to_string(c) + "_prob.3dm");
      Volume trained;
      ASSERT_TRUE(trained.Load(name)) << name;
      const Volume& segmented = passes[static_cast<size_t>(pass)][static_cast<size_t>(c)];
      ASSERT_EQ(segmented.dim0(), trained.dim0());
      ASSERT_EQ(segmented.dim1(), trained.dim1());
      ASSERT_EQ(segmented.dim2(), trained.dim2());
      // The last pass's maps, which the labelling reads, hold every voxel's posterior.
      const bool handedOn = pass + 1 < kIterations;
      int grid = 0, differing = 0;
      for (int z = 0; z < trained.dim0(); ++z)
        for (int y = 0; y < trained.dim1(); ++y)
          for (int x = 0; x < trained.dim2(); ++x) {
            const bool onGrid = OnTrainingGrid(z, y, x, trained);
            grid += onGrid;
            if ((onGrid || handedOn) && segmented(z, y, x) != trained(z, y, x)) ++differing;
          }
      EXPECT_GT(grid, 1000);
      EXPECT_EQ(differing, 0) << "pass " << pass + 1 << ", class " << c;
    }
}

}  // namespace
