/*
 * Exercises HeapMatrix3D in memory. A typed suite covers sizing, statistics, flips, copies,
 * slicing and cropping for five element types. Separate tests cover integer wraparound, Rescale's
 * integer factor, views that AttachBox builds over another volume's slices, and the free functions
 * ConvertVolume, CropVolume and PasteSubVolume. Most volumes are filled with Code, whose value
 * identifies a voxel's position, so each expectation names its source voxel directly. Allocation
 * failure is checked with an impossible size and, in a death test, under an address-space cap set
 * in a child process.
 */
#include "volume/HeapMatrix3D.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "numerics/Matrix.h"

namespace {

// Voxel value that tells its position apart (fits every element type).
int Code(int z, int y, int x) { return z * 16 + y * 4 + x; }

// Writes Code(z, y, x) through the [z][y][x] row access, so checks made through (z, y, x) also
// confirm that both accessors reach the same element.
template <class T>
void FillCoded(HeapMatrix3D<T>& v) {
  for (int z = 0; z < v.dim0(); ++z)
    for (int y = 0; y < v.dim1(); ++y)
      for (int x = 0; x < v.dim2(); ++x) v[z][y][x] = static_cast<T>(Code(z, y, x));
}

template <class T>
class VolumeTypesTest : public testing::Test {};
// int32_t (the 32-bit `long`) is int on this host, so int covers both.
using ElementTypes = testing::Types<unsigned char, short, int, float, double>;
TYPED_TEST_SUITE(VolumeTypesTest, ElementTypes);

}  // namespace

TEST(HeapMatrix3DTest, LongIsTheInt32Instantiation) {
  // Checked at compile time; the run-time part only confirms that the int32_t volume sizes like
  // any other.
  static_assert(std::is_same_v<HeapMatrix3D<int32_t>, HeapMatrix3D<int>>);
  HeapMatrix3D<int32_t> v;
  EXPECT_EQ(v.SetSize(1, 1, 1), 1);
}

TYPED_TEST(VolumeTypesTest, SizingKeepsOrDropsContents) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  EXPECT_EQ(v.NumElements(), 0);
  // SetSize returns the element count, 2 x 3 x 4 = 24.
  EXPECT_EQ(v.SetSize(2, 3, 4), 24);
  EXPECT_EQ(v.Sum(), T(0));  // fresh blocks are zero-filled
  EXPECT_TRUE(v.IsInside(1, 2, 3));
  EXPECT_FALSE(v.IsInside(2, 0, 0));
  EXPECT_FALSE(v.IsInside(0, -1, 0));
  v[1][2][3] = T(7);
  // Repeating the same extents keeps the stored 7, while growing to 3 x 3 x 4 gives a zero-filled
  // volume.
  EXPECT_EQ(v.SetSize(2, 3, 4), 24);
  EXPECT_EQ(v(1, 2, 3), T(7));
  EXPECT_EQ(v.SetSize(3, 3, 4), 36);
  EXPECT_EQ(v(1, 2, 3), T(0));

  // A zero extent gives no elements but keeps the other extents, while negative extents also reset
  // dim0 to 0.
  EXPECT_EQ(v.SetSize(0, 5, 5), 0);
  EXPECT_EQ(v.NumElements(), 0);
  EXPECT_EQ(v.dim1(), 5);
  EXPECT_EQ(v.SetSize(-2, -3, 4), 0);  // two negative extents must not make a positive size
  EXPECT_EQ(v.NumElements(), 0);
  EXPECT_EQ(v.dim0(), 0);
  v.SetSize(2, 2, 2);
  // Release reports success and resets all three extents to 0.
  EXPECT_TRUE(v.Release());
  EXPECT_EQ(v.dim0() + v.dim1() + v.dim2(), 0);
}

TYPED_TEST(VolumeTypesTest, StatisticsFillAddAndClamps) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  T lo = T(5), hi = T(5);
  v.MinMax(lo, hi);  // no elements: outputs untouched
  EXPECT_EQ(lo, T(5));
  // An empty volume reports 0 for Max, Min and Sum.
  EXPECT_EQ(v.Max(), T(0));
  EXPECT_EQ(v.Min(), T(0));
  EXPECT_EQ(v.Sum(), T(0));

  v.SetSize(2, 3, 4);
  FillCoded(v);  // 0 .. 16 + 8 + 3 = 27
  EXPECT_EQ(v.Max(), T(27));
  EXPECT_EQ(v.Min(), T(0));
  v.MinMax(lo, hi);
  EXPECT_EQ(lo, T(0));
  EXPECT_EQ(hi, T(27));
  EXPECT_EQ(v.Sum(), T(324));  // 192 + 96 + 36; a byte sum wraps to 68 like T(324)
  // Clamping to 10..20 raises Code(0,1,1) = 5 to 10 and leaves Code(1,0,2) = 18 as it is.
  v.ClampBelow(T(10));
  v.ClampAbove(T(20));
  EXPECT_EQ(v.Min(), T(10));
  EXPECT_EQ(v.Max(), T(20));
  EXPECT_EQ(v(0, 1, 1), T(10));
  EXPECT_EQ(v(1, 0, 2), T(18));
  // 18 + 3 = 21; Fill(2) then gives 24 x 2 = 48.
  v.AddConstant(T(3));
  EXPECT_EQ(v(1, 0, 2), T(21));
  v.Fill(T(2));
  EXPECT_EQ(v.Sum(), T(48));
}

TYPED_TEST(VolumeTypesTest, FlipsReverseOneAxisAndTwiceRestore) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  v.SetSize(3, 4, 5);
  FillCoded(v);
  const HeapMatrix3D<T> original(v);
  // Each flip maps an index i to extent - 1 - i on its axis, so x in 0..4 becomes 4 - x and x = 2
  // stays put.
  v.FlipDim2();
  EXPECT_EQ(v(1, 2, 0), T(Code(1, 2, 4)));
  EXPECT_EQ(v(1, 2, 2), T(Code(1, 2, 2)));  // the middle column stays
  // After y is also flipped (3 - y), (1,0,0) holds Code(1,3,4).
  v.FlipDim1();
  EXPECT_EQ(v(1, 0, 0), T(Code(1, 3, 4)));
  v.FlipDim0();
  EXPECT_EQ(v(0, 0, 0), T(Code(2, 3, 4)));
  EXPECT_EQ(v(1, 0, 0), T(Code(1, 3, 4)));  // the middle slice stays
  // Flipping each axis a second time undoes it, so the volume must match the copy taken before.
  v.FlipDim0();
  v.FlipDim1();
  v.FlipDim2();
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(v(z, y, x), original(z, y, x));

  HeapMatrix3D<T> row;
  // A single 1 x 1 x 3 row checks that the two end elements swap.
  row.SetSize(1, 1, 3);
  row[0][0][0] = T(1), row[0][0][1] = T(2), row[0][0][2] = T(3);
  row.FlipDim2();
  EXPECT_EQ(row(0, 0, 0), T(3));
  EXPECT_EQ(row(0, 0, 2), T(1));
}

TYPED_TEST(VolumeTypesTest, CopiesAreDeepAndSelfAssignmentKeepsTheVolume) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  v.SetSize(2, 2, 3);
  FillCoded(v);
  // Writing into the copy must not reach v, so the copy owns its own elements.
  HeapMatrix3D<T> w(v);
  w[1][1][2] = T(99);
  EXPECT_EQ(v(1, 1, 2), T(Code(1, 1, 2)));
  w = v;
  EXPECT_EQ(w(1, 1, 2), T(Code(1, 1, 2)));
  // Assigning w to itself through a reference must keep its 12 elements and their values.
  HeapMatrix3D<T>& alias = w;
  w = alias;
  EXPECT_EQ(w.NumElements(), 12);
  EXPECT_EQ(w(1, 1, 2), T(Code(1, 1, 2)));
}

TYPED_TEST(VolumeTypesTest, GetSliceCopiesOnePlaneOfEachAxis) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  v.SetSize(5, 6, 7);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) v[z][y][x] = T(z * 7 * 6 / 3 + y * 7 / 2 + x);  // fits a byte
  Matrix<T> m;
  // GetSlice(m, index, axis): axis 1 fixes y and gives a dim0 x dim2 = 5 x 7 matrix, axis 0 fixes
  // z (6 x 7), and axis 2 fixes x (5 x 6).
  v.GetSlice(m, 2, 1);
  ASSERT_EQ(m.rows, 5);
  ASSERT_EQ(m.cols, 7);
  for (int z = 0; z < 5; ++z)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(m(z, x), v(z, 2, x));
  v.GetSlice(m, 4, 0);
  ASSERT_EQ(m.rows, 6);
  ASSERT_EQ(m.cols, 7);
  EXPECT_EQ(m(5, 6), v(4, 5, 6));
  v.GetSlice(m, 6, 2);
  ASSERT_EQ(m.rows, 5);
  ASSERT_EQ(m.cols, 6);
  EXPECT_EQ(m(3, 5), v(3, 5, 6));
  // A bad index or axis leaves the matrix as it was.
  v.GetSlice(m, 7, 2);
  v.GetSlice(m, -1, 0);
  v.GetSlice(m, 0, 3);
  EXPECT_EQ(m.rows, 5);
  EXPECT_EQ(m(3, 5), v(3, 5, 6));
}

TYPED_TEST(VolumeTypesTest, CropAroundCopiesTheWindowOrWarns) {
  using T = TypeParam;
  HeapMatrix3D<T> v;
  v.SetSize(16, 16, 16);
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) v[z][y][x] = T((z * 3 + y * 5 + x) % 100);
  HeapMatrix3D<T> out;
  testing::internal::CaptureStderr();
  // Sizes come per axis, then centres; each window starts at centre - (size - 1) / 2. Size 4 at 10
  // therefore runs 9..12, and size 5 at 10 runs 8..12.
  v.CropAround(out, 4, 5, 4, 10, 10, 10);  // z 9 .. 12, y 8 .. 12, x 9 .. 12
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(out.dim0(), 4);
  ASSERT_EQ(out.dim1(), 5);
  EXPECT_EQ(out(0, 0, 0), v(9, 8, 9));
  EXPECT_EQ(out(3, 4, 3), v(12, 12, 12));

  const struct {
    int size, centre;
  } outside[] = {{4, 0}, {4, 14}, {5, 1}, {0, 5}};  // reaches -1, reaches 16, reaches -1, empty
  for (const auto& c : outside) {
    testing::internal::CaptureStderr();
    // Only the y window varies. Size 4 at centre 0 starts at 0 - 1 = -1, and size 4 at centre 14
    // ends at 13 + 3 = 16.
    v.CropAround(out, 3, c.size, 3, 8, c.centre, 8);
    // An out-of-bounds window prints the warning but still sizes out to the requested extents, all
    // zero.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot crop: out of bounds. \n") << c.size << " " << c.centre;
    EXPECT_EQ(out.dim1(), c.size);
    EXPECT_EQ(out.Max(), T(0));
  }
  // Cropping into itself works on a copy.
  v.CropAround(v, 2, 2, 2, 5, 5, 5);
  EXPECT_EQ(v.NumElements(), 8);
  // Size 2 starts at 5 - 0 = 5 on each axis, so (0,0,0) takes the old (5,5,5).
  EXPECT_EQ(v(0, 0, 0), T((5 * 3 + 5 * 5 + 5) % 100));
}

TEST(HeapMatrix3DTest, IntegerSumsAndAdditionsWrapAtTheTypeWidth) {
  HeapMatrix3D<unsigned char> bytes;
  bytes.SetSize(1, 1, 3);
  bytes.Fill(100);
  EXPECT_EQ(bytes.Sum(), 44);  // 300 mod 256
  // 100 + 200 = 300 also wraps to 44.
  bytes.AddConstant(200);
  EXPECT_EQ(bytes(0, 0, 0), 44);

  HeapMatrix3D<short> shorts;
  shorts.SetSize(1, 1, 2);
  shorts.Fill(30000);
  // 2 x 30000 = 60000, minus 65536, is -5536.
  EXPECT_EQ(shorts.Sum(), -5536);
  shorts.AddConstant(2767);
  // 30000 + 2767 = 32767, and one more wraps to -32768.
  shorts.AddConstant(1);
  EXPECT_EQ(shorts(0, 0, 0), -32768);

  HeapMatrix3D<int> ints;
  ints.SetSize(1, 1, 2);
  ints.Fill(INT32_MAX);
  // 2 x INT32_MAX = 2^32 - 2, which reads as -2.
  EXPECT_EQ(ints.Sum(), -2);

  HeapMatrix3D<float> floats;
  floats.SetSize(1, 1, 2);
  floats[0][0][0] = 16777216.0f;
  floats[0][0][1] = 1.0f;
  // 16777217 is not representable in float, so adding 1 to 16777216 leaves the sum unchanged.
  EXPECT_EQ(floats.Sum(), 16777216.0f);  // accumulated in float
}

TEST(HeapMatrix3DTest, RescaleUsesAnIntegerFactorForIntegerTypes) {
  auto shortRamp = [](int max) {
    HeapMatrix3D<short> v;
    v.SetSize(1, 1, 3);
    v[0][0][0] = 0;
    v[0][0][1] = static_cast<short>(max / 2);
    v[0][0][2] = static_cast<short>(max);
    return v;
  };
  // Each value becomes lo + (value - min) * factor, where factor = (hi - lo) / (max - min) is
  // computed in the element's integer arithmetic. For the ramp up to 100 and range 0..255, the
  // factor is 2, so 50 and 100 become 100 and 200.
  HeapMatrix3D<short> s = shortRamp(1000);
  s.Rescale(0, 255);  // factor 255 / 1000 = 0
  EXPECT_EQ(s.Max(), 0);
  s = shortRamp(100);
  s.Rescale(0, 255);  // factor 2
  EXPECT_EQ(s(0, 0, 1), 100);
  EXPECT_EQ(s(0, 0, 2), 200);
  s = shortRamp(100);
  s.Rescale(10, 310);  // factor 3, plus lo
  EXPECT_EQ(s(0, 0, 2), 310);
  s.Fill(7);
  // A constant volume has max == min, and every element becomes lo, -4.
  s.Rescale(-4, 9);
  EXPECT_EQ(s.Min(), -4);
  EXPECT_EQ(s.Max(), -4);

  HeapMatrix3D<unsigned char> b;
  b.SetSize(1, 1, 2);
  b[0][0][0] = 10;
  b[0][0][1] = 60;
  b.Rescale(0, 255);  // factor 5: 250
  EXPECT_EQ(b(0, 0, 1), 250);

  HeapMatrix3D<int> i;
  i.SetSize(1, 1, 2);
  i[0][0][0] = INT32_MIN;
  i[0][0][1] = INT32_MAX;  // max - min wraps to -1: no trap
  i.Rescale(0, 10);
  // The minimum element becomes lo whatever the factor, since its offset from min is zero.
  EXPECT_EQ(i(0, 0, 0), 0);

  HeapMatrix3D<float> f;
  f.SetSize(1, 1, 3);
  f[0][0][0] = 0.0f;
  f[0][0][1] = 400.0f;
  f[0][0][2] = 1000.0f;
  f.Rescale(0.0f, 255.0f);
  // The expected value is the double product 400 x 0.255 rounded to float, 102.
  EXPECT_EQ(f(0, 0, 1), static_cast<float>(400.0f * 0.255));
  EXPECT_EQ(f(0, 0, 2), 255.0f);

  HeapMatrix3D<double> d;
  d.SetSize(1, 1, 2);
  d[0][0][0] = -1.0;
  d[0][0][1] = 3.0;
  // Mapping -1..3 onto 0..1 puts the two ends exactly at 0 and 1.
  d.Rescale(0.0, 1.0);
  EXPECT_EQ(d(0, 0, 0), 0.0);
  EXPECT_EQ(d(0, 0, 1), 1.0);
}

TEST(HeapMatrix3DTest, AttachBoxViewsTheSourceWithMarginSlices) {
  HeapMatrix3D<short> source;
  source.SetSize(10, 4, 5);
  FillCoded(source);
  const SubVolume box(1, 1, 2, 3, 2, 4);  // x 1..3, y 1..2, z 2..4
  for (bool reverse : {false, true}) {
    HeapMatrix3D<short> view;
    // AttachBox(source, box, before, after, reverse) gives 1 zero margin slice, the box's three z
    // slices, then 2 margins. So dim0 = 6, dim1 = 2 (y 1..2) and dim2 = 3 (x 1..3).
    view.AttachBox(source, box, 1, 2, reverse);
    ASSERT_EQ(view.dim0(), 6);
    ASSERT_EQ(view.dim1(), 2);
    ASSERT_EQ(view.dim2(), 3);
    EXPECT_EQ(view(0, 0, 0), 0);  // margin
    EXPECT_EQ(view(5, 1, 2), 0);
    // Reversed, the slices come from the far end, 10 - 1 - z, so box z 2..4 becomes 7, 6, 5.
    const int first = reverse ? 7 : 2;
    const int step = reverse ? -1 : 1;
    // View (1+i, 1, 2) is source y 1 + 1 = 2 and x 1 + 2 = 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(view(1 + i, 1, 2), Code(first + step * i, 2, 3)) << reverse;
    // view[1][0][0] is source(first, 1, 1); the next line restores the source value.
    view[1][0][0] = -1;  // writes through to the source
    EXPECT_EQ(source(first, 1, 1), -1);
    source[first][1][1] = static_cast<short>(Code(first, 1, 1));

    // Operations go through the slice table, margins included.
    EXPECT_EQ(view.Min(), 0);
    // Min is 0 from the margins; Max is the box voxel at y 2, x 3 of the highest slice used, 4 or
    // 7.
    EXPECT_EQ(view.Max(), Code(reverse ? 7 : 4, 2, 3));
    // A copy of a view is independent: zeroing the copy leaves the view and the source as they
    // were.
    HeapMatrix3D<short> copy(view);
    EXPECT_EQ(copy(3, 1, 2), view(3, 1, 2));
    copy.SetZero();
    EXPECT_EQ(view(3, 1, 2), Code(reverse ? 5 : 4, 2, 3));
  }
  HeapMatrix3D<short> view;
  // Without margins, SetZero clears exactly the box in the source.
  view.AttachBox(source, box, 0, 0, false);
  view.SetZero();
  EXPECT_EQ(source(3, 2, 2), 0);
  EXPECT_EQ(source(3, 0, 2), Code(3, 0, 2));  // outside the box

  // A box that does not lie inside the source, or an empty source, gives an empty view.
  const SubVolume outside[] = {SubVolume(0, 0, 8, 1, 1, 10), SubVolume(-1, 0, 0, 1, 1, 1),
                               SubVolume(3, 0, 0, 5, 1, 1), SubVolume(2, 0, 0, 1, 1, 1)};
  // These boxes reach z 10 in a 10-slice source, start at x -1, reach x 5 past dim2 = 5, or have
  // x0 > x1.
  for (const SubVolume& b : outside) {
    view.AttachBox(source, b, 1, 1, false);
    EXPECT_EQ(view.NumElements(), 0);
    EXPECT_EQ(view.dim0(), 0);
  }
  HeapMatrix3D<short> empty;
  // An empty source gives an empty view, even for a box of one voxel at the origin.
  view.AttachBox(empty, SubVolume(0, 0, 0, 0, 0, 0), 0, 0, false);
  EXPECT_EQ(view.NumElements(), 0);
}

TEST(HeapMatrix3DTest, SetSizeReportsASizeItCannotHold) {
  HeapMatrix3D<unsigned char> v;
  v.SetSize(2, 2, 2);
  testing::internal::CaptureStderr();
  // 30000^3 elements cannot be held, so SetSize returns 0, reports the requested extents, and
  // drops the previous 2 x 2 x 2.
  EXPECT_EQ(v.SetSize(30000, 30000, 30000), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not allocate memory size of 30000 x 30000 x 30000\n");
  EXPECT_EQ(v.NumElements(), 0);
  EXPECT_EQ(v.dim0(), 0);
  EXPECT_EQ(v.dim2(), 0);
  EXPECT_EQ(v.Max(), 0);
}

// Caps this process's address space at its current size plus `headroom` bytes.
void LimitAddressSpace(long long headroom) {
  long long pages = 0;
  // The first field of /proc/self/statm is the process's total virtual size in pages. Exit code 3
  // marks a failed setup, distinct from the 0 the death test expects.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr || std::fscanf(f, "%lld", &pages) != 1) std::exit(3);
  std::fclose(f);
  const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + headroom);
  const rlimit r = {limit, limit};
  // Both the soft and hard limits are set to the cap.
  if (setrlimit(RLIMIT_AS, &r) != 0) std::exit(3);
}

// Under a 600 MB cap: a 200 MB element block fits, its 1.6 GB row table does not; a
// view with 500 million margin slices needs a 4 GB slice table. Prints the element
// counts that result and ends the process.
void SizeTablesUnderACap() {
  LimitAddressSpace(600LL << 20);
  HeapMatrix3D<unsigned char> v;
  // 200 million one-byte elements fit under the cap, but a row table at 8 bytes per row needs 1.6
  // GB, so n should be 0.
  const int n = v.SetSize(1, 200000000, 1);
  HeapMatrix3D<unsigned char> source, view;
  source.SetSize(1, 1, 1);
  // 500 million after-margins plus the one box slice make 500000001 slices.
  view.AttachBox(source, SubVolume(0, 0, 0, 0, 0, 0), 0, 500000000, false);
  std::fprintf(stderr, "%d %lld %lld\n", n, static_cast<long long>(v.NumElements()),
               static_cast<long long>(view.NumElements()));
  // Exits here so the child process never returns into the rest of the test.
  std::exit(0);
}

// EXPECT_EXIT runs SizeTablesUnderACap in a child process, so the address-space cap never reaches
// the other tests. The regex requires both messages, in order, and three counts of 0.
TEST(HeapMatrix3DDeathTest, TablesThatCannotBeAllocatedLeaveTheVolumeEmpty) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space cap does not leave room for the sanitizer's shadow memory";
#endif
  // Both report (on standard error) and stay empty instead of throwing.
  EXPECT_EXIT(SizeTablesUnderACap(), testing::ExitedWithCode(0),
              "^Can not allocate memory size of 1 x 200000000 x 1\n"
              "Can not allocate memory size of 500000001 x 1 x 1\n0 0 0\n$");
}

TEST(HeapMatrix3DTest, ConvertVolumeWidensOrKeepsTheLowByte) {
  HeapMatrix3D<short> wide;
  wide.SetSize(1, 2, 3);
  const short values[] = {0, 255, 256, 300, -1, 32767};
  // The low byte of each value: 256 -> 0, 300 -> 44, -1 -> 255, 32767 -> 255.
  const unsigned char low[] = {0, 255, 0, 44, 255, 255};
  for (int i = 0; i < 6; ++i) wide[0][i / 3][i % 3] = values[i];
  HeapMatrix3D<unsigned char> bytes;
  ConvertVolume(bytes, wide);
  ASSERT_EQ(bytes.dim1(), 2);
  ASSERT_EQ(bytes.dim2(), 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes(0, i / 3, i % 3), low[i]) << values[i];
  HeapMatrix3D<short> back;
  // Widening an unsigned char does not sign-extend, so the 255 that came from -1 reads back as
  // 255.
  ConvertVolume(back, bytes);
  EXPECT_EQ(back(0, 0, 1), 255);
  EXPECT_EQ(back(0, 1, 1), 255);
}

TEST(HeapMatrix3DTest, CropVolumeAndPasteSubVolumeStayInsideTheVolumes) {
  HeapMatrix3D<unsigned char> big;
  big.SetSize(4, 5, 6);
  FillCoded(big);
  HeapMatrix3D<unsigned char> part;
  // SubVolume(x0, y0, z0, x1, y1, z1) is inclusive: x 2..5, y 1..3 and z 1..2 give 2 x 3 x 4, and
  // part(0,0,0) is big(1,1,2).
  ASSERT_TRUE(CropVolume(part, big, SubVolume(2, 1, 1, 5, 3, 2)));
  ASSERT_EQ(part.dim0(), 2);
  ASSERT_EQ(part.dim1(), 3);
  ASSERT_EQ(part.dim2(), 4);
  EXPECT_EQ(part(0, 0, 0), Code(1, 1, 2));
  EXPECT_EQ(part(1, 2, 3), Code(2, 3, 5));

  HeapMatrix3D<unsigned char> canvas;
  canvas.SetSize(4, 5, 6);
  // Offsets come in the same x, y, z order, so part(1,2,3) lands at (1+1, 2+1, 3+2) = (2,3,5).
  ASSERT_TRUE(PasteSubVolume(canvas, 2, 1, 1, part));
  // The canvas started at zero, so its sum equals the pasted part's sum.
  EXPECT_EQ(canvas.Sum(), part.Sum());
  EXPECT_EQ(canvas(2, 3, 5), Code(2, 3, 5));
  EXPECT_EQ(canvas(0, 0, 0), 0);

  // These boxes reach x 6 past dim2 = 6, start at y -1, reach z 4 past dim0 = 4, or have x0 > x1;
  // each failed crop leaves part empty.
  const SubVolume badBoxes[] = {SubVolume(0, 0, 0, 6, 1, 1), SubVolume(0, -1, 0, 1, 1, 1),
                                SubVolume(0, 0, 3, 1, 1, 4), SubVolume(3, 0, 0, 2, 1, 1)};
  for (const SubVolume& box : badBoxes) {
    EXPECT_FALSE(CropVolume(part, big, box));
    EXPECT_EQ(part.NumElements(), 0);
  }
  // Inclusive 0..2 makes part 3 x 3 x 3, so x offset 4 reaches 6, y offset 3 reaches 5, and z
  // offset 2 reaches 4, each one past the canvas. A failed paste writes nothing.
  ASSERT_TRUE(CropVolume(part, big, SubVolume(0, 0, 0, 2, 2, 2)));
  const int badOffsets[][3] = {{4, 0, 0}, {0, 3, 0}, {0, 0, 2}, {-1, 0, 0}};
  for (const auto& o : badOffsets) {
    canvas.SetZero();
    EXPECT_FALSE(PasteSubVolume(canvas, o[0], o[1], o[2], part));
    EXPECT_EQ(canvas.Max(), 0);
  }
}
