// The NIfTI round trip that README.md shows under "Converting NIfTI", run line for line as
// it stands there (nifti_round_trip.py beside this file takes the lines from README.md):
// an example subject made a NIfTI with a left-right flip, an origin far off centre and a
// scale factor is converted, segmented with the suite's model and put back. The labels
// come back with the NIfTI's affine, exactly as nibabel reads it, and their array equals
// the label volume the segmentation wrote, voxel for voxel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "TrainedModelFixture.h"

namespace {

class NiftiRoundTrip : public TrainedModelFixture {};

TEST_F(NiftiRoundTrip, ReadmeCommandsPutTheLabelsBackOntoTheNifti) {
  const std::string source = SEGMENTER_SOURCE_DIR;
  const ProcessResult r = RunProcess({SEGMENTER_PYTHON, source + "/tests/app/nifti_round_trip.py",
                                      source + "/README.md",
                                      source + "/example/hippocampus/test/hippocampus_019.brain.hdr",
                                      Root() + "/nifti", std::filesystem::path(SEGMENTER_EXE).parent_path().string(),
                                      Root() + "/model"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The segmentation labelled something, so the comparison of the arrays is not one of
  // two empty volumes.
  EXPECT_EQ(r.out.rfind("ok labels 0:", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" 4:"), std::string::npos) << r.out;
}

}  // namespace
