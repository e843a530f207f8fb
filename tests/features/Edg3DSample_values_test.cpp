// Feature values against brute-force computations written here: explicit loops over
// the volume with clamped indexes and direct finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "FeatureTestSupport.h"
#include "OpenRecord.h"
#include "TestSupport.h"
#include "features/Edg3DSample.h"
#include "features/HaarFilter3D.h"
#include "features/Object3DSample.h"

namespace {

// Holds an index inside 0..n-1, e.g. Clamp(-2, 7) is 0 and Clamp(9, 7) is 6, so a read one step
// past a face returns the face voxel itself.
int Clamp(int v, int n) { return std::min(std::max(v, 0), n - 1); }

// The voxel with each index held inside the volume.
int At(const HeapMatrix3D<unsigned char>& v, int z, int y, int x) {
  return v(Clamp(z, v.dim0()), Clamp(y, v.dim1()), Clamp(x, v.dim2()));
}

// The six plane-gradient sums written out voxel by voxel.
void PlaneSums(const HeapMatrix3D<unsigned char>& v, int z, int y, int x, double s[6]) {
  // Reads the voxel at an offset from (z, y, x) through At, so the sums near faces use the face
  // voxels, not zeros.
  auto I = [&](int dz, int dy, int dx) { return At(v, z + dz, y + dy, x + dx); };
  // Each sum is a smoothed central difference in one plane: the centre pair counts twice and the
  // two side pairs once, over four. On a volume rising by 1 per y step, s[0] is 0.25 * (2*2 + 2 +
  // 2) = 2. s[0], s[1] lie in the z-plane, s[2], s[3] in the y-plane and s[4], s[5] in the
  // x-plane.
  s[0] = 0.25 * (2 * (I(0, 1, 0) - I(0, -1, 0)) + I(0, 1, -1) + I(0, 1, 1) - I(0, -1, -1) - I(0, -1, 1));
  s[1] = 0.25 * (2 * (I(0, 0, 1) - I(0, 0, -1)) + I(0, -1, 1) + I(0, 1, 1) - I(0, -1, -1) - I(0, 1, -1));
  s[2] = 0.25 * (2 * (I(1, 0, 0) - I(-1, 0, 0)) + I(1, 0, -1) + I(1, 0, 1) - I(-1, 0, -1) - I(-1, 0, 1));
  s[3] = 0.25 * (2 * (I(0, 0, 1) - I(0, 0, -1)) + I(-1, 0, 1) + I(1, 0, 1) - I(-1, 0, -1) - I(1, 0, -1));
  s[4] = 0.25 * (2 * (I(1, 0, 0) - I(-1, 0, 0)) + I(1, -1, 0) + I(1, 1, 0) - I(-1, -1, 0) - I(-1, 1, 0));
  s[5] = 0.25 * (2 * (I(0, 1, 0) - I(0, -1, 0)) + I(-1, 1, 0) + I(1, 1, 0) - I(-1, -1, 0) - I(1, -1, 0));
}

// Zero maps to 0, so a profile weighted by a zero plane sum reads 0 whatever its run.
double Sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// A radius-4 edge sample (profiles up to length 3) with the pattern volume.
class ValueFixture : public ::testing::Test {
 protected:
  // The box sizes must be set before buildFeaturePool, which builds the pool from them. The
  // curvature features are then added, and setVolume comes last so the intensity figures are those
  // of this volume.
  void SetUp() override {
    sample.boxSpan = 8;
    sample.boxWidth = sample.boxHeight = sample.boxDepth = 9;
    sample.buildFeaturePool();
    sample.addCurvatureFeatures();
    // Dimensions are (z, y, x), so D = 7, H = 8 and W = 9 in the tests below.
    volume = PatternVolume(7, 8, 9);
    sample.setVolume(volume);
  }
  void MoveTo(int z, int y, int x) {
    // The record stores 16-bit coordinates; case -1 keeps the volume already set instead of
    // reading a file.
    VoxelSampleRecord r;
    r.caseNumber = -1;
    r.z = static_cast<int16_t>(z);
    r.y = static_cast<int16_t>(y);
    r.x = static_cast<int16_t>(x);
    sample.invalidateCase();
    sample.setPosition(r);
  }
  // Every voxel: the interior and every face, corner and edge.
  template <class F>
  void ForEachVoxel(F f) {
    for (int z = 0; z < volume.dim0(); ++z)
      for (int y = 0; y < volume.dim1(); ++y)
        for (int x = 0; x < volume.dim2(); ++x) {
          // The sample is moved before f runs, so every check reads features at (z, y, x): 7 * 8 *
          // 9 = 504 positions.
          MoveTo(z, y, x);
          f(z, y, x);
        }
  }
  Edg3DSample sample;
  HeapMatrix3D<unsigned char> volume;
};

// Each quotient is taken in double and rounded to float. The sums and differences are then formed
// in double from those floats and rounded once.
TEST_F(ValueFixture, LocationQuotientsRoundedToFloatFirst) {
  const int W = 9, H = 8, D = 7;
  for (int z : {0, 3, D - 1})
    for (int y : {0, 5, H - 1})
      for (int x : {0, 2, W - 1}) {
        MoveTo(z, y, x);
        // volatile forces each quotient to be stored as a float before it is combined, so the
        // expected sums start from the rounded values.
        volatile float u = float(double(x) / W), v = float(double(y) / H), w = float(double(z) / D);
        const double expected[10] = {u,
                                     v,
                                     w,
                                     double(u) + v,
                                     double(u) + w,
                                     double(v) + w,
                                     double(u) - v,
                                     double(u) - w,
                                     double(v) - w,
                                     double(u) + v + w};
        // Indexes 0-9 are the ten quotient forms; index 10 is past them and reads 0.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(sample.locationFeatureValue(i), float(expected[i])) << i;
        EXPECT_EQ(sample.locationFeatureValue(10), 0.0f);
      }
  MoveTo(D - 1, H - 1, W - 1);
  // At the far corner the sum is 6/7 + 7/8 + 8/9, about 2.62.
  EXPECT_FLOAT_EQ(sample.locationFeatureValue(9), 6.0f / 7 + 7.0f / 8 + 8.0f / 9);
}

TEST_F(ValueFixture, IntensityAndGradientMagnitude) {
  double sum = 0, n = 0;
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) sum += volume(z, y, x), ++n;
  PbtFid intensity, magnitude, other;
  intensity.kind = magnitude.kind = other.kind = 'I';
  // params[0] picks the variant: 0 is the normalised intensity, 1 the gradient magnitude, and any
  // other value reads 0.
  magnitude.params[0] = 1;
  other.params[0] = 2;
  ForEachVoxel([&](int z, int y, int x) {
    EXPECT_EQ(sample.computeFeature(intensity),
              float((double(volume(z, y, x)) - double(sample.intensityMean)) / double(sample.intensityScale)));
    double s[6];
    PlaneSums(volume, z, y, x, s);
    double m = 0;
    for (double v : s) m += v * v;
    // The magnitude is the root of the summed squares of the six plane sums, divided by
    // intensityScale like the intensity.
    EXPECT_EQ(sample.computeFeature(magnitude), float(std::sqrt(m) / sample.intensityScale)) << z << y << x;
    EXPECT_EQ(sample.computeFeature(other), 0.0f);
  });
  PbtFid unknown;
  unknown.kind = 'Z';
  // A kind the sample does not handle reads 0.
  EXPECT_EQ(sample.computeFeature(unknown), 0.0f);
}

TEST_F(ValueFixture, DerivativesReadClampedNeighbours) {
  std::vector<PbtFid> derivatives;
  for (const PbtFid& f : sample.featurePool)
    if (f.kind == 'D') derivatives.push_back(f);
  // The derivative features are counted from the pool built for this box size.
  ASSERT_EQ(derivatives.size(), 486u);
  ForEachVoxel([&](int z, int y, int x) {
    for (const PbtFid& f : derivatives) {
      // The derivative is taken at the feature's offset from the voxel, not at the voxel.
      const int pz = z + f.offset[0], py = y + f.offset[1], px = x + f.offset[2];
      // subtype picks the axis (0 z, 1 y, 2 x), and a, b, c form its unit step.
      const int a = f.subtype == 0, b = f.subtype == 1, c = f.subtype == 2;
      const int p = At(volume, pz, py, px), fw = At(volume, pz + a, py + b, px + c),
                bw = At(volume, pz - a, py - b, px - c);
      // Index 0-5: forward difference, its magnitude, backward difference, its magnitude, second
      // difference and its magnitude. With p = 10, fw = 14 and bw = 7 these are -4, 4, 3, 3, -1,
      // 1.
      const int values[6] = {p - fw,           std::abs(p - fw), p - bw,
                             std::abs(p - bw), 2 * p - bw - fw,  std::abs(2 * p - bw - fw)};
      ASSERT_EQ(sample.computeFeature(f), float(values[f.index])) << f.getDescription() << " at " << z << y << x;
    }
  });
  PbtFid bad = derivatives[0];
  // Index 6 is past the six forms and reads 0.
  bad.index = 6;
  EXPECT_EQ(sample.computeFeature(bad), 0.0f);
}

TEST_F(ValueFixture, ProfilesAgainstExplicitRuns) {
  std::vector<PbtFid> profiles;
  for (const PbtFid& f : sample.featurePool)
    if (f.kind == '1') profiles.push_back(f);
  ASSERT_EQ(profiles.size(), 36u);
  ForEachVoxel([&](int z, int y, int x) {
    double s[6];
    PlaneSums(volume, z, y, x, s);
    for (const PbtFid& f : profiles) {
      // index is the run length n; params[0] is the axis.
      const int n = f.index, axis = f.params[0];
      // Unit step along the profile's axis: 0 rows, 1 slices, 2 columns.
      const int dz = axis == 1, dy = axis == 0, dx = axis == 2;
      double S = 0;
      // For subtypes 0 and 1 the run adds the n voxels ahead and subtracts the n voxels at and
      // behind the voxel. Voxels outside the volume are skipped, not clamped. With n = 2 on rows
      // this is v(y+1) + v(y+2) - v(y-1) - v(y).
      if (f.subtype <= 1) {
        for (int k = 1; k <= n; ++k) {
          if (volume.IsInside(z + k * dz, y + k * dy, x + k * dx)) S += volume(z + k * dz, y + k * dy, x + k * dx);
        }
        for (int k = -n + 1; k <= 0; ++k) {
          if (volume.IsInside(z + k * dz, y + k * dy, x + k * dx)) S -= volume(z + k * dz, y + k * dy, x + k * dx);
        }
      } else {
        // Both axes step together: rows with columns, slices with rows, slices with columns.
        static const int kStep[3][3] = {{0, 1, 1}, {1, 1, 0}, {1, 0, 1}};
        const int sz = kStep[axis][0], sy = kStep[axis][1], sx = kStep[axis][2];
        // The diagonal runs clamp instead, so a run past a face repeats the face voxel.
        for (int k = 0; k < n; ++k)
          S += At(volume, z + (1 + k) * sz, y + (1 + k) * sy, x + (1 + k) * sx) -
               At(volume, z - k * sz, y - k * sy, x - k * sx);
      }
      double expected = S;
      // Subtype 0 takes the sign of one plane sum for the axis, subtype 2 the sign of a product of
      // two, and subtype 1 keeps the raw run.
      if (f.subtype == 0) expected = S * Sign(axis == 0 ? s[0] : axis == 1 ? s[2] : s[5]);
      if (f.subtype == 2) expected = S * Sign(axis == 0 ? s[0] * s[1] : axis == 1 ? s[2] * s[3] : s[4] * s[5]);
      ASSERT_EQ(sample.computeFeature(f), float(expected)) << f.getDescription() << " at " << z << y << x;
    }
  });
}

TEST_F(ValueFixture, CurvatureRoundingAndThreshold) {
  // The derived volume is set to the same voxels, so the reference and the sample differentiate
  // the same data.
  sample.getDerivedVolumes().Volume() = volume;
  Curvature3D<unsigned char> reference;
  reference.Volume() = volume;
  int strong = 0, weak = 0;
  ForEachVoxel([&](int z, int y, int x) {
    reference.SetPosition(z, y, x);
    reference.ComputeGradient();
    reference.ComputeHessian();
    const double* g = reference.Gradient();
    const double* h = reference.Hessian();
    // Indexes 0-2 are the gradient and 3-11 the nine Hessian entries. The curvature code below
    // reads h as row-major, with xx, yy and zz at 0, 4 and 8.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sample.curvatureFeatureValue(i, z, y, x), float(g[i]));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sample.curvatureFeatureValue(3 + i, z, y, x), float(h[i]));
    const double gx = g[0], gy = g[1], gz = g[2];
    const double n2 = gx * gx + gy * gy + gz * gz;
    const double xx = h[0], xy = h[1], xz = h[2], yy = h[4], yz = h[5], zz = h[8];
    double K = 0, Hm = 0;
    // Below a squared gradient norm of 1000 both curvatures are 0.
    if (n2 > 1000.0) {
      ++strong;
      // The numerator and the denominator n2 squared are each rounded to float before the
      // division, matching the sample's rounding.
      const float kn = float(gx * gx * (yy * zz - yz * yz) + gy * gy * (xx * zz - xz * xz) +
                             gz * gz * (xx * yy - xy * xy) + 2 * gx * gy * (xz * yz - xy * zz) +
                             2 * gy * gz * (xy * xz - xx * yz) + 2 * gx * gz * (xy * yz - xz * yy));
      K = double(kn) / double(float(n2 * n2));
      const float hn = float(gx * gx * (yy + zz) + gy * gy * (xx + zz) + gz * gz * (xx + yy) - 2 * gx * gy * xy -
                             2 * gx * gz * xz - 2 * gy * gz * yz);
      // The mean curvature divides its float numerator by the float of 2 * |g|^3.
      Hm = double(hn) / double(float(2 * std::pow(n2, 1.5)));
    } else {
      ++weak;
    }
    EXPECT_EQ(sample.curvatureFeatureValue(14, z, y, x), float(K));
    EXPECT_EQ(sample.curvatureFeatureValue(15, z, y, x), float(Hm));
    // The principal-curvature volumes are empty: 0, no read.
    EXPECT_EQ(sample.curvatureFeatureValue(12, z, y, x), 0.0f);
    EXPECT_EQ(sample.curvatureFeatureValue(13, z, y, x), 0.0f);
  });
  // The pattern volume must reach both sides of the threshold, or one branch would go untested.
  EXPECT_GT(strong, 0);
  EXPECT_GT(weak, 0);
}

TEST_F(ValueFixture, ShapeVolumesAndTheirFeatures) {
  PbtFid shape, curved;
  shape.kind = 'S';
  curved.kind = 'V';
  MoveTo(1, 2, 3);
  // Before the shape volumes are computed they are empty and read 0.
  EXPECT_EQ(sample.computeFeature(shape), 0.0f);  // empty shape volumes read as 0
  sample.principal1.SetSize(7, 8, 9);
  sample.principal2.SetSize(7, 8, 9);
  sample.principal1.Fill(0.0f);
  sample.principal2.Fill(0.0f);
  sample.principal1(1, 2, 3) = 0.5f;
  sample.principal2(1, 2, 3) = -0.25f;
  // The shape index and curvedness volumes are derived from principal1 and principal2. This call
  // passes principal1 as its third argument.
  sample.computeShapeVolumes(sample.shapeIndex, sample.curvedness, sample.principal1);
  // With k1 = 0.5 and k2 = -0.25 the angle is atan2(0.25, 0.75). The curvedness is sqrt((0.25 +
  // 0.0625) / 2), about 0.395.
  const float angle = std::atan2(0.5f + -0.25f, 0.5f - -0.25f);
  EXPECT_EQ(sample.computeFeature(shape), float(0.5 - angle / 3.14159265358979323846));
  EXPECT_EQ(sample.computeFeature(curved), float(std::sqrt((0.25 + 0.0625) / 2)));
  MoveTo(0, 0, 0);
  // Where both principal curvatures are 0 the shape index reads 0, not 0.5 - 0/pi.
  EXPECT_EQ(sample.computeFeature(shape), 0.0f);
  EXPECT_EQ(sample.computeFeature(curved), 0.0f);
}

TEST(Edg3DSampleValues, ContextProbabilities) {
  ScopedFeatureFlags flags(1, 1);
  Object3DSample sample(2, 1);
  // Feature of offset position `offset` on map `map`.
  auto feature = [&](int offset, int map) {
    for (const PbtFid& f : sample.featurePool)
      if (f.kind == 'O' && f.params[0] == offset && f.params[1] == map) return f;
    return PbtFid();
  };
  // Features are looked up by their offset position and map index. The offsets are those of this
  // (2, 1) sample's pool.
  const PbtFid centre = feature(1224, 1), up = feature(0, 0), far = feature(1223, 0);
  ASSERT_EQ(centre.kind, 'O');
  // No maps yet: the outside value.
  EXPECT_EQ(sample.computeFeature(centre), -1.0f);
  HeapMatrix3D<unsigned char> maps[2];
  maps[0] = PatternVolume(4, 5, 6, 1);
  maps[1] = PatternVolume(4, 5, 6, 2);
  maps[1](2, 3, 4) = 0;
  sample.setVolume(PatternVolume(4, 5, 6));
  sample.setContextVolumes(maps);
  VoxelSampleRecord r;
  r.caseNumber = -1;
  r.z = 2, r.y = 3, r.x = 4;
  sample.invalidateCase();
  sample.setPosition(r);
  // A map byte reads as its value minus 1, so byte 0 also gives -1.
  EXPECT_EQ(sample.computeFeature(centre), -1.0f);  // byte 0 minus 1
  // Offset 0 reads map 0 one step further along z, at (3, 3, 4).
  EXPECT_EQ(sample.computeFeature(up), float(maps[0](3, 3, 4) - 1));
  EXPECT_EQ(sample.computeFeature(far), -1.0f);  // (20, -11, -39) leaves the map
  PbtFid beyond = centre;
  beyond.params[1] = 2;
  // A map index past the two maps reads -1.
  EXPECT_EQ(sample.computeFeature(beyond), -1.0f);
  beyond = centre;
  beyond.params[0] = 1250;
  // An offset index past the pool's offsets reads -1.
  EXPECT_EQ(sample.computeFeature(beyond), -1.0f);
  beyond = centre;
  beyond.params[5] = 3;
  // A params[5] of 3 reads 0 rather than -1.
  EXPECT_EQ(sample.computeFeature(beyond), 0.0f);
  sample.clearContextVolumes();
  // Once the maps are cleared, every offset reads -1 again.
  EXPECT_EQ(sample.computeFeature(up), -1.0f);
}

TEST(Edg3DSampleValues, AtlasLoadsGlobalPathOncePerPath) {
  TempFolder tmp;
  HeapMatrix3D<unsigned char> atlas = PatternVolume(3, 4, 5);
  ASSERT_TRUE(atlas.Save(tmp.file("atlas.3dm")));
  // The third flag argument sets the global atlas path; here it names a file that does not exist.
  ScopedFeatureFlags flags(1, 0, tmp.file("missing.3dm"));
  Object3DSample sample(4, 1);
  sample.setVolume(PatternVolume(6, 6, 6));
  const PbtFid atlasFeature = sample.featurePool[0];
  ASSERT_EQ(atlasFeature.kind, 't');
  OpenRecord record;
  // The attempts to read a file of the folder (the missing one's too).
  const auto reads = [&] {
    std::vector<std::string> paths;
    for (const OpenedFile& open : record.OpensIn(tmp.path()))
      if (open.kind == "r") paths.push_back(open.path);
    return paths;
  };
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sample.computeFeature(atlasFeature), 0.0f);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Cannot read the atlas volume " + tmp.file("missing.3dm") + "\n");
  // Three feature reads try the missing file only once and print one message.
  EXPECT_EQ(reads(), std::vector<std::string>{"missing.3dm"});
  // A new path is tried.
  gAtlasPath = tmp.file("atlas.3dm");
  VoxelSampleRecord r;
  r.caseNumber = -1;
  r.z = 2, r.y = 3, r.x = 4;
  sample.invalidateCase();
  sample.setPosition(r);
  EXPECT_EQ(sample.computeFeature(atlasFeature), float(atlas(2, 3, 4)));
  // z = 5 is past the atlas's three slices, so the feature reads 0 without a new read.
  r.z = 5;  // outside the atlas
  sample.setPosition(r);
  EXPECT_EQ(sample.computeFeature(atlasFeature), 0.0f);
  EXPECT_EQ(reads(), (std::vector<std::string>{"missing.3dm", "atlas.3dm"}));
  // A later case without its own atlas loads the good path again.
  sample.atlas.Clear();
  r.z = 2;
  sample.setPosition(r);
  EXPECT_EQ(sample.computeFeature(atlasFeature), float(atlas(2, 3, 4)));
  EXPECT_EQ(reads(), (std::vector<std::string>{"missing.3dm", "atlas.3dm", "atlas.3dm"}));
}

TEST(Edg3DSampleValues, EmptyCaseGivesZero) {
  ScopedFeatureFlags flags(1, 0, "");
  Object3DSample sample(4, 2);
  HeapMatrix3D<unsigned char> empty;
  // An empty volume sets both intensity figures to 0.
  sample.setVolume(empty);
  EXPECT_EQ(sample.intensityMean, 0.0f);
  EXPECT_EQ(sample.intensityScale, 0.0f);
  testing::internal::CaptureStdout();
  std::string nonZero;
  for (const PbtFid& f : sample.featurePool)
    if (sample.computeFeature(f) != 0.0f) nonZero += std::string(f.getDescription()) + "\n";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(nonZero, "");
}

}  // namespace

namespace {

// Clamped box sum by explicit loops: corners low - 1 and high held inside the volume,
// then the voxels strictly above the low corner and up to the high one.
double ClampedSumByLoops(const HeapMatrix3D<unsigned char>& v, int lz, int ly, int lx, int hz, int hy, int hx,
                         bool squares, double* voxels) {
  // The low corner minus 1 and the high corner are clamped separately. With lz = 0 the low bound
  // clamps to 0, so the loop starts at plane 1 and plane 0 is dropped.
  const int az = Clamp(lz - 1, v.dim0()), ay = Clamp(ly - 1, v.dim1()), ax = Clamp(lx - 1, v.dim2());
  const int bz = Clamp(hz, v.dim0()), by = Clamp(hy, v.dim1()), bx = Clamp(hx, v.dim2());
  double s = 0;
  for (int z = az + 1; z <= bz; ++z)
    for (int y = ay + 1; y <= by; ++y)
      for (int x = ax + 1; x <= bx; ++x) s += squares ? double(v(z, y, x)) * v(z, y, x) : v(z, y, x);
  // The voxel count uses the clamped extents, so it shrinks where the box leaves the volume.
  if (voxels) *voxels = double(bx - ax) * (by - ay) * (bz - az);
  return s;
}

// Every Haar entry of a sample at several box origins (origin 0 and the high faces
// included) against the clamped sums by loops.
void CheckHaarEntries(Edg3DSample& sample, const HeapMatrix3D<unsigned char>& v, const std::vector<int>& centres) {
  int checked = 0;
  for (int c : centres) {
    VoxelSampleRecord r;
    r.caseNumber = -1;
    r.z = r.y = r.x = static_cast<int16_t>(c);
    sample.invalidateCase();
    sample.setPosition(r);
    // The box origin is read back from the sample after each move; the Haar boxes are relative to
    // it.
    const int oz = sample.boxOriginZ, oy = sample.boxOriginY, ox = sample.boxOriginX;
    for (PbtFid f : sample.featurePool) {
      if (f.kind != 'H') continue;
      const HaarFilter3D& filter = *sample.haarFilters[f.index];
      double R = 0, sigma = 0;
      std::vector<double> S, counts;
      for (const HaarCube& b : filter.boxes) {
        S.push_back(
            ClampedSumByLoops(v, oz + b.z0, oy + b.y0, ox + b.x0, oz + b.z1, oy + b.y1, ox + b.x1, false, nullptr));
        // The counts are the full box sizes, not the clamped ones, so a box cut by a face is still
        // divided by its nominal size.
        counts.push_back((b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1) * (b.z1 - b.z0 + 1));
      }
      if (filter.type == 10) {
        // Type-10 filters use the first box minus the second, over the first count, less the
        // second box's mean.
        R = (S[0] - S[1]) / counts[0] - S[1] / counts[1];
      } else {
        // Other filters add each box's mean times its weight.
        for (size_t i = 0; i < S.size(); ++i) R += S[i] * (filter.boxes[i].weight / counts[i]);
      }
      const HaarCube& b0 = filter.boxes[0];
      double n = 0;
      const double s1 =
          ClampedSumByLoops(v, oz + b0.z0, oy + b0.y0, ox + b0.x0, oz + b0.z1, oy + b0.y1, ox + b0.x1, false, &n);
      const double s2 =
          ClampedSumByLoops(v, oz + b0.z0, oy + b0.y0, ox + b0.x0, oz + b0.z1, oy + b0.y1, ox + b0.x1, true, nullptr);
      // The spread is taken over the first box only, with the clamped voxel count. A negative
      // variance from rounding is held at 0.
      if (n > 0) sigma = std::sqrt(std::max(0.0, s2 / n - (s1 / n) * (s1 / n)));
      const int variant = f.params[0];
      // Variant 1 is raw, variant 2 is divided by the spread but never by less than 1, and the
      // others are divided by intensityScale.
      const double expected = variant == 1   ? R
                              : variant == 2 ? R / std::max(1.0, std::fabs(sigma))
                                             : R / sample.intensityScale;
      ASSERT_NEAR(sample.computeFeature(f), expected, 1e-4 * (1 + std::fabs(expected)))
          << f.getDescription() << " variant " << variant << " centre " << c;
      // params[1] = 1 further divides the value by peakScale.
      f.params[1] = 1;
      ASSERT_NEAR(sample.computeFeature(f), expected / sample.peakScale, 1e-4 * (1 + std::fabs(expected)));
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(Edg3DSampleValues, HaarVariantsAgainstClampedSumsByLoops) {
  ScopedFeatureFlags flags(1, 0);
  Object3DSample sample(4, 2);
  const HeapMatrix3D<unsigned char> v = PatternVolume(7, 7, 7);
  sample.setVolume(v);
  // peakScale above 1 makes the peak-scaled check differ from the plain one.
  ASSERT_GT(sample.peakScale, 1.0f);
  // Centre 2: origin 0 (the first plane is dropped); 6: the box leaves the high faces.
  CheckHaarEntries(sample, v, {2, 3, 6});
  PbtFid beyond = sample.featurePool[13 + 486];
  ASSERT_EQ(beyond.kind, 'H');
  // A filter index past the filter list reads 0.
  beyond.index = static_cast<int>(sample.haarFilters.size());
  EXPECT_EQ(sample.computeFeature(beyond), 0.0f);
  beyond.index = 0;
  // A variant of 7 reads 0.
  beyond.params[0] = 7;
  EXPECT_EQ(sample.computeFeature(beyond), 0.0f);
}

TEST(Edg3DSampleValues, EdgeHaarWithSpecialFilters) {
  Edg3DSample sample;
  // With a span of 12 the pool includes type-10 filters, which the radius-4 box does not exercise.
  sample.boxSpan = 12;
  sample.boxWidth = sample.boxHeight = sample.boxDepth = 13;
  sample.buildFeaturePool();
  int special = 0;
  for (const HaarFilter3D* f : sample.haarFilters) special += f->type == 10;
  ASSERT_GT(special, 0);
  const HeapMatrix3D<unsigned char> v = PatternVolume(14, 14, 14);
  sample.setVolume(v);
  // Centres 6 and 8 put the 13-wide box across the low and high faces of the 14-voxel volume.
  CheckHaarEntries(sample, v, {6, 8});
}

}  // namespace
