// The Analyze labels of a segmentation state their source's geometry, on the model road
// and on the "-a" atlas road: nibabel (label_geometry_reference.py beside this file)
// reads the labels with the source's voxel sizes and affine. A source of 0.9 x 0.8 x
// 1.2 mm with an SPM origin and an orient code, little-endian (its header edited here)
// and big-endian (written by nibabel). A ".3dm" source states 1.0 mm and no origin, and
// a voxel size that is negative, 0 or not finite is stated per axis as nibabel places it. Every other
// header byte, and every voxel, is what a source without geometry gives. Training's
// stored files do not depend on its subjects' geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// Header offsets: pixdim[1..3], orient and the SPM origin (five int16).
constexpr int kPixdim = 80, kOrient = 252, kOrigin = 253, kOriginEnd = 263;

const std::string kGeometryLine =
    "same Spm2AnalyzeImage zooms 0.8999999761581421 0.800000011920929 1.2000000476837158 affine "
    "-0.8999999761581421 0.0 0.0 3.5999999046325684 0.0 0.800000011920929 0.0 -4.0 "
    "0.0 0.0 1.2000000476837158 -7.200000286102295 0.0 0.0 0.0 1.0 orient 3 origin 5 6 7 0 0\n";

ProcessResult Reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SEGMENTER_PYTHON,
                                   std::string(SEGMENTER_SOURCE_DIR) + "/tests/app/label_geometry_reference.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

float F32(const std::vector<uint8_t>& b, int at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The bytes of `plain` with the geometry fields taken from `geometry`.
std::vector<uint8_t> WithGeometryOf(std::vector<uint8_t> plain, const std::vector<uint8_t>& geometry) {
  std::copy(geometry.begin() + kPixdim, geometry.begin() + kPixdim + 12, plain.begin() + kPixdim);
  std::copy(geometry.begin() + kOrient, geometry.begin() + kOriginEnd, plain.begin() + kOrient);
  return plain;
}

// Sets the voxel sizes, orient and SPM origin of the little-endian header `path`.
void WriteGeometryAt(const std::string& path, const std::vector<float>& sizes, uint8_t orient,
                     const std::vector<int16_t>& origin) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  std::memcpy(b.data() + kPixdim, sizes.data(), 12);
  b[kOrient] = orient;
  std::memcpy(b.data() + kOrigin, origin.data(), 10);
  WriteFileBytes(path, b);
}

// The two roads: the arguments before the source and the target.
struct Road {
  const char* name;
  std::vector<std::string> options;
};
const Road kModelRoad = {"model", {"-m", "model"}};
const Road kAtlasRoad = {"atlas", {"-a", "test/s2.label.img"}};

class LabelGeometry : public TrainedModelFixture {
 protected:
  static void SetUpTestSuite() {
    TrainedModelFixture::SetUpTestSuite();
    if (::testing::Test::HasFatalFailure()) return;
    // "le": the test subject with 0.9 x 0.8 x 1.2 mm, origin (5, 6, 7) and orient 3
    // edited into its little-endian header; "be": the same written big-endian by nibabel.
    for (const char* ext : {".hdr", ".img"})
      fs::copy_file(Root() + "/test/s2.brain" + ext, Root() + "/le" + ext, fs::copy_options::overwrite_existing);
    WriteGeometry("le.hdr", {0.9f, 0.8f, 1.2f}, 3, {5, 6, 7, 0, 0});
    const ProcessResult made = Reference(
        {"make", Root() + "/test/s2.brain.hdr", Root() + "/be.img", ">", "0.9", "0.8", "1.2", "5", "6", "7", "3"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_EQ(ReadFileBytes(Root() + "/be.hdr")[3], 0x5c) << "not big-endian";
    // The subject as a ".3dm" volume, which has no geometry.
    HeapMatrix3D<short> subject;
    ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.brain.img", subject));
    ASSERT_TRUE(subject.Save(Root() + "/s2.3dm"));
  }

  // Sets the voxel sizes, orient and SPM origin of a little-endian header under Root().
  static void WriteGeometry(const std::string& header, const std::vector<float>& sizes, uint8_t orient,
                            const std::vector<int16_t>& origin) {
    WriteGeometryAt(Root() + "/" + header, sizes, orient, origin);
  }

  // Segments `source` into "<target>.img" on the road; the header and voxel bytes.
  static void Labels(const Road& road, const std::string& source, const std::string& target,
                     std::vector<uint8_t>& header, std::vector<uint8_t>& voxels) {
    std::vector<std::string> args = road.options;
    args.push_back(source);
    args.push_back(target + ".img");
    const ProcessResult r = Segment(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    header = ReadFileBytes(Root() + "/" + target + ".hdr");
    voxels = ReadFileBytes(Root() + "/" + target + ".img");
    ASSERT_EQ(header.size(), 348u);
  }

  // The labels of the source with geometry are read by nibabel with the source's zooms,
  // affine, orient and origin; apart from those fields their header and voxels are those
  // of the same subject without geometry, written under the same name.
  static void ExpectTheSourcesGeometry(const Road& road) {
    std::vector<uint8_t> plainHeader, plainVoxels;
    Labels(road, "test/s2.brain.img", "labels_" + std::string(road.name), plainHeader, plainVoxels);
    EXPECT_EQ(F32(plainHeader, kPixdim), 1.0f);
    for (const char* source : {"le", "be"}) {
      SCOPED_TRACE(source);
      const std::string target = "labels_" + std::string(road.name);
      std::vector<uint8_t> header, voxels;
      Labels(road, std::string(source) + ".hdr", target, header, voxels);
      const ProcessResult same = Reference({"same", Root() + "/" + source + ".hdr", Root() + "/" + target + ".hdr"});
      EXPECT_EQ(same.status, 0) << same.err;
      EXPECT_EQ(same.out, kGeometryLine);
      EXPECT_EQ(F32(header, kPixdim), 0.9f);
      EXPECT_EQ(F32(header, kPixdim + 4), 0.8f);
      EXPECT_EQ(F32(header, kPixdim + 8), 1.2f);
      EXPECT_TRUE(header == WithGeometryOf(plainHeader, ReadFileBytes(Root() + "/le.hdr")))
          << ToHex(header) << "\n" << ToHex(plainHeader);
      EXPECT_TRUE(voxels == plainVoxels);
    }
  }

  // A ".3dm" source gives the header and voxels of the same subject as a pair of 1.0 mm
  // without origin.
  static void ExpectOneMillimetreFromA3dmSource(const Road& road) {
    const std::string target = "labels3dm_" + std::string(road.name);
    std::vector<uint8_t> plainHeader, plainVoxels, header, voxels;
    Labels(road, "test/s2.brain.img", target, plainHeader, plainVoxels);
    // A run with geometry in between: nothing of it is left for the next.
    Labels(road, "le.hdr", target, header, voxels);
    Labels(road, "s2.3dm", target, header, voxels);
    EXPECT_TRUE(header == plainHeader) << ToHex(header) << "\n" << ToHex(plainHeader);
    EXPECT_TRUE(voxels == plainVoxels);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(F32(header, kPixdim + 4 * i), 1.0f);
    for (int i = kOrient; i < kOriginEnd; ++i) EXPECT_EQ(header[i], 0) << i;
    const ProcessResult same = Reference({"same", Root() + "/test/s2.brain.hdr", Root() + "/" + target + ".hdr"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_EQ(same.out.rfind("same Spm2AnalyzeImage zooms 1.0 1.0 1.0 ", 0), 0u) << same.out;
  }
};

TEST_F(LabelGeometry, ModelRoadLabelsHaveTheSourcesVoxelSizesAndAffine) { ExpectTheSourcesGeometry(kModelRoad); }

TEST_F(LabelGeometry, AtlasRoadLabelsHaveTheSourcesVoxelSizesAndAffine) { ExpectTheSourcesGeometry(kAtlasRoad); }

TEST_F(LabelGeometry, ModelRoadLabelsOfA3dmSourceStateOneMillimetre) { ExpectOneMillimetreFromA3dmSource(kModelRoad); }

TEST_F(LabelGeometry, AtlasRoadLabelsOfA3dmSourceStateOneMillimetre) { ExpectOneMillimetreFromA3dmSource(kAtlasRoad); }

// Each axis states its voxel size's magnitude where that is finite and not 0, else 1.0 on
// that axis alone; orient and origin are carried, and the run succeeds. nibabel reads the
// labels with the zooms and affine it reads from the source, where an axis whose size it
// reads as not finite (NaN, infinite) counts as 1.0.
TEST_F(LabelGeometry, EachAxisStatesItsVoxelSizesMagnitudeOrOneMillimetre) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const struct Case {
    const Road* road;
    std::vector<float> sizes;
    std::vector<float> stated;
  } cases[] = {
      {&kModelRoad, {-0.9f, 0.8f, 1.2f}, {0.9f, 0.8f, 1.2f}}, {&kAtlasRoad, {-0.9f, 0.8f, 1.2f}, {0.9f, 0.8f, 1.2f}},
      {&kModelRoad, {0.0f, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}},  {&kAtlasRoad, {0.0f, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}},
      {&kModelRoad, {nan, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}},   {&kAtlasRoad, {nan, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}},
      {&kModelRoad, {0.9f, -0.8f, 1.2f}, {0.9f, 0.8f, 1.2f}}, {&kAtlasRoad, {0.9f, -0.8f, 1.2f}, {0.9f, 0.8f, 1.2f}},
      {&kAtlasRoad, {0.9f, 0.8f, nan}, {0.9f, 0.8f, 1.0f}},   {&kAtlasRoad, {inf, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.road->name << " " << c.sizes[0] << " " << c.sizes[1] << " "
                                      << c.sizes[2]);
    for (const char* ext : {".hdr", ".img"})
      fs::copy_file(Root() + "/test/s2.brain" + ext, Root() + "/odd" + ext, fs::copy_options::overwrite_existing);
    WriteGeometry("odd.hdr", c.sizes, 3, {5, 6, 7, 0, 0});
    std::vector<uint8_t> header, voxels;
    Labels(*c.road, "odd.hdr", "labels_odd", header, voxels);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(F32(header, kPixdim + 4 * i), c.stated[i]) << i;
    const std::vector<uint8_t> source = ReadFileBytes(Root() + "/odd.hdr");
    EXPECT_TRUE(std::equal(header.begin() + kOrient, header.begin() + kOriginEnd, source.begin() + kOrient));
    const ProcessResult stated = Reference({"stated", Root() + "/odd.hdr", Root() + "/labels_odd.hdr"});
    EXPECT_EQ(stated.status, 0) << stated.out << stated.err;
    EXPECT_EQ(stated.out.rfind("same Spm2AnalyzeImage zooms ", 0), 0u) << stated.out;
  }
}

// Training writes Analyze pairs of its own: its stored files are the same whatever the
// geometry of its subjects' headers.
TEST_F(LabelGeometry, TrainingStoresTheSameFilesForSubjectsWithGeometry) {
  const std::string other = Root() + "/geometry_training";
  fs::remove_all(other);
  fs::create_directories(other);
  fs::copy(Root() + "/src", other + "/src", fs::copy_options::recursive);
  for (const char* header : {"s0.brain.hdr", "s0.label.hdr", "s1.brain.hdr", "s1.label.hdr"})
    WriteGeometryAt(other + "/src/" + header, {0.9f, 0.8f, 1.2f}, 3, {5, 6, 7, 0, 0});
  const ProcessResult train =
      RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", "target"}, other);
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const auto before = TreeContents(Root() + "/target"), after = TreeContents(other + "/target");
  // The training's own Analyze pairs are among them.
  std::vector<std::string> headers;
  for (const auto& entry : before)
    if (entry.first.size() > 4 && entry.first.compare(entry.first.size() - 4, 4, ".hdr") == 0)
      headers.push_back(entry.first);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name;
    EXPECT_TRUE(found->second == bytes) << name;
  }
  for (const std::string& header : headers) {
    SCOPED_TRACE(header);
    const std::vector<uint8_t> b = ReadFileBytes(other + "/target/" + header);
    ASSERT_EQ(b.size(), 348u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(F32(b, kPixdim + 4 * i), 1.0f);
    for (int i = kOrient; i < kOriginEnd; ++i) EXPECT_EQ(b[i], 0) << i;
  }
}

}  // namespace
