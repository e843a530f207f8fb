// Loading, running and writing of the region competition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RegionCompetitionProbe.h"
#include "TestSupport.h"
#include "numerics/UniformRandom.h"
#include "volume/AnalyzeVolume.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ---- loading ----

// Source 6 slices x 7 rows x 8 columns, voxel 1 + 100 z + 10 y + x; label files of
// several extents whose label is the low byte of the stored value.
class RegionCompetitionLoad : public testing::Test {
 protected:
  // Each source voxel encodes its position, so a wrong offset shows in the value. For example,
  // voxel z 1, y 2, x 1 holds 1 + 100 + 20 + 1 = 122.
  void SetUp() override {
    HeapMatrix3D<short> source;
    source.SetSize(6, 7, 8);
    for (int z = 0; z < 6; ++z)
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 8; ++x) source[z][y][x] = static_cast<short>(1 + 100 * z + 10 * y + x);
    ASSERT_TRUE(source.Save(dir.file("src.3dm")));
    WriteLabels("whole.img", 6, 7, 8);
    WriteLabels("boxed.img", 4, 4, 5);
    WriteLabels("small.img", 3, 3, 3);
    WriteLabels("whole.3dm", 6, 7, 8);
    WriteLabels("boxed.3dm", 4, 4, 5);
  }
  // Labels run from 0 to 4. For example, (1, 2, 1) gives (1 + 4 + 3) % 5 = 3.
  static int LabelAt(int z, int y, int x) { return (z + 2 * y + 3 * x) % 5; }
  // The name's extension picks the format. ".img" is written as 16-bit Analyze with 256 added, so
  // only the low byte equals the label; any other name is saved as a byte volume.
  void WriteLabels(const std::string& name, int d0, int d1, int d2) {
    HeapMatrix3D<short> wide;
    HeapMatrix3D<unsigned char> bytes;
    wide.SetSize(d0, d1, d2);
    bytes.SetSize(d0, d1, d2);
    for (int z = 0; z < d0; ++z)
      for (int y = 0; y < d1; ++y)
        for (int x = 0; x < d2; ++x) {
          wide[z][y][x] = static_cast<short>(256 + LabelAt(z, y, x));  // the high byte is dropped
          bytes[z][y][x] = static_cast<unsigned char>(LabelAt(z, y, x));
        }
    if (name.find(".img") != std::string::npos)
      ASSERT_EQ(WriteAnalyze16(dir.file(name), wide), 1);
    else
      ASSERT_TRUE(bytes.Save(dir.file(name)));
  }

  TempFolder dir;
};

// The box's corners are inclusive, given as x0, y0, z0 to x1, y1, z1: x 1..5, y 2..5 and z 1..4. A
// label file is cut at the box's corner only when it is an ".img" larger than the box.
TEST_F(RegionCompetitionLoad, LabelsAreCutToTheBoxOrTakenWhole) {
  const SubVolume box(1, 2, 1, 5, 5, 4);  // 5 columns, 4 rows, 4 slices
  struct Case {
    const char* labels;
    bool withBox;
    int originZ, originY, originX;  // where label (0, 0, 0) comes from in the file
  };
  const Case cases[] = {
      {"whole.img", true, 1, 2, 1},   // larger ".img": the box is cut out
      {"boxed.img", true, 0, 0, 0},   // ".img" of the box's extents: taken from its origin
      {"boxed.3dm", true, 0, 0, 0},   // other files: taken whole
      {"whole.img", false, 0, 0, 0},  // no box: the whole volume
      {"whole.3dm", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RegionCompetitionProbe rc;
    // LoadInputs returns 0 on success; a null box means the whole volume.
    ASSERT_EQ(rc.LoadInputs(dir.file("src.3dm"), dir.file(c.labels), c.withBox ? &box : nullptr), 0) << c.labels;
    const int nz = c.withBox ? 4 : 6, ny = c.withBox ? 4 : 7, nx = c.withBox ? 5 : 8;
    const int z0 = c.withBox ? 1 : 0, y0 = c.withBox ? 2 : 0, x0 = c.withBox ? 1 : 0;
    ASSERT_EQ(rc.labels.dim0(), nz);
    ASSERT_EQ(rc.labels.dim1(), ny);
    ASSERT_EQ(rc.labels.dim2(), nx);
    ASSERT_EQ(rc.intensity.dim0(), nz);
    ASSERT_EQ(rc.intensity.dim2(), nx);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          // The intensity is always cut from the source at the box's corner. For example, k = j =
          // i = 0 with the box gives 1 + 100 + 20 + 1 = 122.
          ASSERT_EQ(rc.intensity[k][j][i], 1 + 100 * (z0 + k) + 10 * (y0 + j) + (x0 + i));
          ASSERT_EQ(rc.labels[k][j][i], LabelAt(c.originZ + k, c.originY + j, c.originX + i))
              << c.labels << " at " << k << "," << j << "," << i;
        }
  }
}

// Every failure prints one line on standard error, nothing on standard output, and returns -1.
// Extents are printed x by y by z, so the 6-slice, 7-row, 8-column source shows as "8 x 7 x 6".
// Without a box, the labels must match the whole source. The invalid boxes have x0 greater than
// x1, an x1 of 8 past the last column (7), and a negative z0.
TEST_F(RegionCompetitionLoad, UnusableInputsFailWithALineNamingThem) {
  const SubVolume box(1, 2, 1, 5, 5, 4);
  const std::string src = dir.file("src.3dm");
  struct Case {
    std::string source, labels;
    SubVolume box;
    bool withBox;
    std::string message;
  };
  const Case cases[] = {
      {src, dir.file("whole.3dm"), box, true,
       "Label volume " + dir.file("whole.3dm") + " is 8 x 7 x 6, the box needs 5 x 4 x 4\n"},
      {src, dir.file("small.img"), box, true,
       "Label volume " + dir.file("small.img") + " is 3 x 3 x 3, the box needs 5 x 4 x 4\n"},
      {src, dir.file("boxed.3dm"), box, false,
       "Label volume " + dir.file("boxed.3dm") + " is 5 x 4 x 4, the box needs 8 x 7 x 6\n"},
      {src, dir.file("missing.3dm"), box, true, "File " + dir.file("missing.3dm") + " does not exist!\n"},
      {src, dir.file("missing.img"), box, true, "File " + dir.file("missing.img") + " does not exist!\n"},
      {dir.file("missing.img"), dir.file("boxed.3dm"), box, true,
       "File " + dir.file("missing.img") + " does not exist!\n"},
      {dir.file("src.txt"), dir.file("boxed.3dm"), box, true, "File " + dir.file("src.txt") + " does not exist!\n"},
      // Files that are there and do not read are not called missing.
      {src, dir.file("empty.3dm"), box, true, "Cannot read the volume " + dir.file("empty.3dm") + "\n"},
      {dir.file("empty.3dm"), dir.file("boxed.3dm"), box, true, "Cannot read the volume " + dir.file("empty.3dm") + "\n"},
      {src, dir.file("boxed.3dm"), SubVolume(5, 2, 1, 1, 5, 4), true,
       "invalid box (5, 2, 1)-(1, 5, 4) for " + src + " of 8 x 7 x 6\n"},
      {src, dir.file("boxed.3dm"), SubVolume(1, 2, 1, 8, 5, 4), true,
       "invalid box (1, 2, 1)-(8, 5, 4) for " + src + " of 8 x 7 x 6\n"},
      {src, dir.file("boxed.3dm"), SubVolume(1, 2, -1, 5, 5, 4), true,
       "invalid box (1, 2, -1)-(5, 5, 4) for " + src + " of 8 x 7 x 6\n"},
  };
  // An empty file exists but does not read, which separates "Cannot read" from "does not exist".
  WriteFileText(dir.file("empty.3dm"), "");
  for (const Case& c : cases) {
    RegionCompetitionProbe rc;
    CaptureStdout();
    CaptureStderr();
    const int result = rc.LoadInputs(c.source, c.labels, c.withBox ? &c.box : nullptr);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(GetCapturedStdout(), "") << c.message;
    EXPECT_EQ(result, -1) << c.message;
  }
}

// A run whose labels are missing prints only the opening line before failing. It writes no output
// file and draws no random numbers, so the labels are checked before any sampling.
TEST_F(RegionCompetitionLoad, FailedRunWritesNothingAndDrawsNothing) {
  RegionCompetitionProbe rc;
  ResetUniformRandomForTesting();
  CaptureStdout();
  CaptureStderr();
  const std::string out = dir.file("out.3dm");
  // The arguments are the source, the labels, the iterations, the output path (may be null) and
  // the box (null for the whole volume).
  EXPECT_EQ(rc.Run(dir.file("src.3dm"), dir.file("missing.3dm"), 15, out.c_str(), nullptr), -1);
  EXPECT_EQ(GetCapturedStderr(), "File " + dir.file("missing.3dm") + " does not exist!\n");
  EXPECT_EQ(GetCapturedStdout(), "Initializing Region Competition...\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(UniformRandomDrawCountForTesting(), 0);
}

TEST(RegionCompetitionSteps, SamplingStepGrowsWithTheLargestLabel) {
  // Each pair is (largest label, step). The step rises one per label from 1 to 3, and it is 8 for
  // every label from 33 to 255.
  const int cases[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 4}, {5, 5}, {31, 7}, {32, 7}, {33, 8}, {64, 8}, {255, 8}};
  for (const auto& c : cases) EXPECT_EQ(RegionCompetitionProbe::SamplingStep(c[0]), c[1]) << c[0];
}

// ---- running ----

// Two blobs (labels 7 and 8, so that the size terms weigh little) on a noisy
// background in a 24-cube, a slab of zero intensity along the
// x = 0 face and a zero-intensity cube inside; the atlas is the truth shifted by 2
// columns, with labels inside the zero-intensity parts.
struct Phantom {
  static constexpr int N = 24;
  static constexpr unsigned char kFirst = 7, kSecond = 8;
  HeapMatrix3D<short> volume;
  HeapMatrix3D<unsigned char> truth, atlas;

  Phantom() {
    volume.SetSize(N, N, N);
    truth.SetSize(N, N, N);
    atlas.SetSize(N, N, N);
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // Shifting the 32-bit product right by 29 keeps 3 bits, so noise is 0..7. After
          // subtracting 4, each voxel is offset by -4..+3.
          const int noise = static_cast<int>((static_cast<unsigned>(z * 7919 + y * 104729 + x * 1299709) * 2654435761u) >> 29);
          unsigned char label = Label(z, y, x);
          short v = static_cast<short>(label == kFirst ? 100 : label == kSecond ? 170 : 30);
          v = static_cast<short>(v + noise - 4);
          // The zero-intensity parts are the x < 3 slab and the cube 10..12 in z, 3..5 in y and
          // 10..12 in x. The truth is 0 wherever the intensity is 0.
          if (x < 3 || (z >= 10 && z <= 12 && y >= 3 && y <= 5 && x >= 10 && x <= 12)) v = 0;
          volume[z][y][x] = v;
          truth[z][y][x] = v == 0 ? 0 : label;
          // The atlas at column x takes the label of column x - 2, so the blobs appear two columns
          // further along x.
          atlas[z][y][x] = Label(z, y, x - 2);
          // This puts label 8 on part of the zero slab, where the run must clear it.
          if (x < 3 && y < 6) atlas[z][y][x] = kSecond;
        }
  }
  static unsigned char Label(int z, int y, int x) {
    auto d2 = [&](int cz, int cy, int cx) { return (z - cz) * (z - cz) + (y - cy) * (y - cy) + (x - cx) * (x - cx); };
    // The spheres have radius 5 around (12, 12, 9) and radius 4 around (12, 11, 17). Their centres
    // are about 8.06 apart, so they overlap, and label 7 takes the shared voxels because it is
    // tested first.
    if (d2(12, 12, 9) <= 25) return kFirst;
    if (d2(12, 11, 17) <= 16) return kSecond;
    return 0;
  }
  void Write(const TempFolder& dir) const {
    ASSERT_TRUE(volume.Save(dir.file("phantom.3dm")));
    ASSERT_TRUE(atlas.Save(dir.file("atlas.3dm")));
  }
  // The count only covers the first N in each axis, so both volumes must be at least N-cubed.
  static int Mismatches(const HeapMatrix3D<unsigned char>& a, const HeapMatrix3D<unsigned char>& b) {
    int n = 0;
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) n += a[z][y][x] != b[z][y][x];
    return n;
  }
};

std::vector<int> ChangeCounts(const std::string& console) {
  std::vector<int> counts;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Change ", 0) == 0) counts.push_back(std::stoi(line.substr(7)));
  return counts;
}

class RegionCompetitionRun : public testing::Test {
 protected:
  void SetUp() override { phantom.Write(dir); }
  // Both streams are captured for every run and kept in console and problems for the test to
  // inspect.
  int Run(RegionCompetitionProbe& rc, int iterations, const char* output = nullptr) {
    CaptureStdout();
    CaptureStderr();
    const int result = rc.Run(dir.file("phantom.3dm"), dir.file("atlas.3dm"), iterations, output, nullptr);
    problems = GetCapturedStderr();
    console = GetCapturedStdout();
    return result;
  }
  Phantom phantom;
  TempFolder dir;
  std::string console;   // standard output: the progress
  std::string problems;  // standard error
};

TEST_F(RegionCompetitionRun, PhantomKeepsTheInvariantsAndMovesTowardsTheTruth) {
  RegionCompetitionProbe rc;
  ResetUniformRandomForTesting();
  ASSERT_EQ(Run(rc, 15), 0);
  const long long draws = UniformRandomDrawCountForTesting();
  const int N = Phantom::N;
  ASSERT_EQ(rc.labels.dim0(), N);
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        // This is the distance to the nearest face. For example, x = 2 or x = 21 is near a face,
        // since 24 - 1 - 21 = 2 < 4.
        const bool nearFace = std::min({z, y, x, N - 1 - z, N - 1 - y, N - 1 - x}) < 4;
        // The zero-intensity test comes first, so voxels of the x < 3 slab must end at 0 even
        // though they lie near a face where the atlas gives 8.
        if (phantom.volume[z][y][x] == 0) {
          ASSERT_EQ(rc.labels[z][y][x], 0) << z << "," << y << "," << x;
        } else if (nearFace) {
          ASSERT_EQ(rc.labels[z][y][x], phantom.atlas[z][y][x]) << z << "," << y << "," << x;
        }
      }
  // Better than the atlas even after its zero-intensity voxels are cleared.
  HeapMatrix3D<unsigned char> cleared = phantom.atlas;
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
        if (phantom.volume[z][y][x] == 0) cleared[z][y][x] = 0;
  // Integer arithmetic: the run must leave fewer than three quarters of the cleared atlas's
  // mismatches.
  EXPECT_LT(Phantom::Mismatches(rc.labels, phantom.truth), Phantom::Mismatches(cleared, phantom.truth) * 3 / 4);

  const std::vector<int> changes = ChangeCounts(console);
  ASSERT_GE(changes.size(), 2u);
  EXPECT_GT(changes.front(), 0);
  // The count of changed voxels never rises from one iteration to the next.
  for (size_t i = 1; i < changes.size(); ++i) EXPECT_LE(changes[i], changes[i - 1]) << "iteration " << i + 1;

  // The header shows the iteration count and the edge, intensity and size weights the run uses.
  std::string expected =
      "Initializing Region Competition...\nCalculating Canny Edge...\n"
      "#ite = 15,  edge = 4.00, intensity = 0.30, size = 1.40\nRegion Competition...\n";
  for (size_t i = 0; i < changes.size(); ++i)
    expected += "Complete iteration " + std::to_string(i + 1) + "\nChange " + std::to_string(changes[i]) + " voxels\n";
  expected += "Region Competition Complete!\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(problems, "");

  // Per label value 0..8 an initial, a current and a delta histogram; the labelled one;
  // one in the voxel sample; the neighbourhood one; two per evaluated candidate.
  EXPECT_GT(rc.histogramPairsDrawn, 0);
  // With labels up to 8 this is 27 + 3 + 2 × histogramPairsDrawn. The total ties the draw count to
  // every sampling step, so an extra or missing draw fails here.
  EXPECT_EQ(draws, 3 * (8 + 1) + 1 + 1 + 1 + 2 * rc.histogramPairsDrawn);
}

// Runs with 1, 2 and 7 workers must agree in their labels, their console text and the number of
// random draws.
TEST_F(RegionCompetitionRun, SeveralWorkersGiveTheOneWorkerLabelsLinesAndDraws) {
  struct Outcome {
    std::vector<unsigned char> labels;
    std::string console;
    long long draws;
  };
  auto runWith = [&](int workers) {
    ScopedWorkerCount scoped(workers);
    RegionCompetitionProbe rc;
    ResetUniformRandomForTesting();
    EXPECT_EQ(Run(rc, 15), 0);
    Outcome o{{}, console, UniformRandomDrawCountForTesting()};
    // This copies the labels as one block from (0, 0, 0), which relies on the volume being stored
    // contiguously.
    o.labels.assign(&rc.labels(0, 0, 0), &rc.labels(0, 0, 0) + rc.labels.NumElements());
    return o;
  };
  const Outcome one = runWith(1);
  for (const int workers : {2, 7}) {
    const Outcome many = runWith(workers);
    EXPECT_EQ(many.labels, one.labels) << workers;
    EXPECT_EQ(many.console, one.console) << workers;
    EXPECT_EQ(many.draws, one.draws) << workers;
  }
}

// Iterations of 0 or below become 15 and may stop early. A positive count runs in full on this
// phantom, as the header and the change lines show.
TEST_F(RegionCompetitionRun, IterationsZeroOrBelowMeanFifteen) {
  struct Case {
    int iterations;
    const char* header;
    size_t most;
  };
  const Case cases[] = {{0, "#ite = 15,", 15}, {-3, "#ite = 15,", 15}, {1, "#ite = 1,", 1}, {2, "#ite = 2,", 2}};
  for (const Case& c : cases) {
    RegionCompetitionProbe rc;
    ASSERT_EQ(Run(rc, c.iterations), 0);
    EXPECT_NE(console.find(c.header), std::string::npos) << c.iterations;
    const size_t done = ChangeCounts(console).size();
    EXPECT_GE(done, 1u);
    EXPECT_LE(done, c.most);
    if (c.iterations > 0) {
      EXPECT_EQ(done, c.most) << "the phantom changes in every early iteration";
    }
  }
}

// Only the exact lowercase extensions write anything. ".3dm" writes one file, ".img" writes an
// .hdr and .img pair, and "a.b.3dm" is taken by its last extension. "out.IMG", "out" and "out.hdr"
// write nothing, yet the run still returns 0.
TEST_F(RegionCompetitionRun, OutputIsWrittenByExactExtension) {
  struct Case {
    const char* output;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"out.3dm", {"out.3dm"}},      {"out.img", {"out.hdr", "out.img"}}, {"out.IMG", {}},
      {"out", {}},                   {"a.b.3dm", {"a.b.3dm"}},             {"out.hdr", {}},
  };
  for (const Case& c : cases) {
    TempFolder outDir;
    RegionCompetitionProbe rc;
    const std::string path = outDir.file(c.output);
    ASSERT_EQ(Run(rc, 1, path.c_str()), 0) << c.output;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outDir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.written) << c.output;
    if (c.written.empty()) continue;
    // A volume file of bytes, or a 16-bit Analyze pair.
    HeapMatrix3D<unsigned char> bytes;
    // A single file is a byte volume; the pair is read as 16-bit and converted to bytes before
    // comparing.
    if (c.written.size() == 1) {
      ASSERT_TRUE(bytes.Load(path)) << c.output;
    } else {
      HeapMatrix3D<short> wide;
      ASSERT_TRUE(ReadVolume(path, wide)) << c.output;
      ConvertVolume(bytes, wide);
    }
    EXPECT_EQ(Phantom::Mismatches(bytes, rc.labels), 0) << c.output;
  }
}

// The write happens after the run has finished: the completion line still appears on standard
// output, while the failure goes to standard error with the system's reason, and the run returns
// -1.
TEST_F(RegionCompetitionRun, UnwritableOutputFails) {
  RegionCompetitionProbe rc;
  const std::string path = dir.file("no-such-folder/out.3dm");
  ASSERT_EQ(Run(rc, 1, path.c_str()), -1);
  EXPECT_EQ(problems, "Cannot write " + path + ": No such file or directory\n");
  EXPECT_EQ(console.find("Cannot write"), std::string::npos) << console;
  EXPECT_NE(console.find("Region Competition Complete!\n"), std::string::npos) << console;
}

TEST_F(RegionCompetitionRun, SecondRunStartsAfresh) {
  RegionCompetitionProbe fresh;
  // The fixture leaves this fresh run's output in console, and first keeps it for the comparison
  // below.
  ASSERT_EQ(Run(fresh, 3), 0);
  RegionCompetitionProbe reused;
  // A first run on other inputs: a box of the phantom with its atlas cut to match.
  HeapMatrix3D<unsigned char> smallAtlas;
  // The corners span x 2..21, y 3..20 and z 4..19, so the atlas becomes 20 × 18 × 16 to match the
  // boxed source.
  ASSERT_TRUE(CropVolume(smallAtlas, phantom.atlas, SubVolume(2, 3, 4, 21, 20, 19)));
  ASSERT_TRUE(smallAtlas.Save(dir.file("small_atlas.3dm")));
  const SubVolume box(2, 3, 4, 21, 20, 19);
  CaptureStdout();
  ASSERT_EQ(reused.Run(dir.file("phantom.3dm"), dir.file("small_atlas.3dm"), 15, nullptr, &box), 0);
  // The boxed run's output is discarded; the first run only serves to leave state behind in the
  // reused object.
  GetCapturedStdout();
  const std::string first = console;
  ASSERT_EQ(Run(reused, 3), 0);
  // The reused object's 3-iteration run must match the fresh one in its console and its labels, so
  // nothing from the earlier boxed run may carry over.
  EXPECT_EQ(console, first);
  EXPECT_EQ(Phantom::Mismatches(reused.labels, fresh.labels), 0);
}

// An all-zero atlas leaves numLabels at 0 and every label at 0. The run stops after one iteration
// that changes nothing.
TEST_F(RegionCompetitionRun, AtlasWithoutLabelsSkipsTheMixture) {
  HeapMatrix3D<unsigned char> empty;
  empty.SetSize(Phantom::N, Phantom::N, Phantom::N);
  ASSERT_TRUE(empty.Save(dir.file("atlas.3dm")));
  RegionCompetitionProbe rc;
  ASSERT_EQ(Run(rc, 15), 0);
  EXPECT_EQ(rc.numLabels, 0);
  EXPECT_EQ(Phantom::Mismatches(rc.labels, empty), 0);
  EXPECT_NE(console.find("Complete iteration 1\nChange 0 voxels\nRegion Competition Complete!\n"), std::string::npos);
}

// ---- against the reference ----

// data/region_competition_reference.txt, written by region_competition_reference.py
// beside this file (an implementation of its own): per phantom the parameters, input
// checksums, the change count of every iteration, the number of generator draws and the
// final labels. The phantoms (5 and 9 labels, atlases shifted by 1 or 2 voxels per axis)
// are built here by the same integer formulas. On each of them a change of the label or
// the background size term, the stop fraction, the backward sweep's direction along x,
// the count of non-empty labels or the sign of the first background size term changes
// the result.
struct ReferencePhantom {
  std::string name, labeller;
  int side = 0, seed = 0, gap = 0, spread = 0, shift[3] = {0, 0, 0};
  long long intensitySum = 0, atlasSum = 0, draws = 0;
  std::vector<int> changes;
  // Each slice is stored as the label digits row by row with rows separated by blanks, which is
  // how the test builds its own string for comparison.
  std::vector<std::string> slices;  // per slice: the label digits, rows blank-separated
};

// Each line is sorted by its first word. The lines after a "phantom" line fill that phantom, and
// lines with any other first word are skipped.
std::vector<ReferencePhantom> LoadReferencePhantoms() {
  std::ifstream in(std::string(SEGMENTER_SOURCE_DIR) + "/tests/models/data/region_competition_reference.txt");
  std::vector<ReferencePhantom> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "phantom") {
      out.emplace_back();
      ReferencePhantom& p = out.back();
      words >> p.name >> p.side >> p.labeller >> p.seed >> p.gap >> p.spread >> p.shift[0] >> p.shift[1] >> p.shift[2];
    } else if (key == "input") {
      words >> out.back().intensitySum >> out.back().atlasSum;
    } else if (key == "changes") {
      for (int c; words >> c;) out.back().changes.push_back(c);
    } else if (key == "draws") {
      words >> out.back().draws;
    } else if (key == "slice") {
      int z;
      words >> z;
      std::string rest;
      std::getline(words, rest);
      // The slice index is read first; this then drops the blanks left in front of the digits.
      out.back().slices.push_back(rest.substr(rest.find_first_not_of(' ')));
    }
  }
  return out;
}

// 0..255, a hash of the position.
int PhantomNoise(int seed, int z, int y, int x) {
  uint32_t h = static_cast<uint32_t>(z) * 7919u + static_cast<uint32_t>(y) * 104729u +
               static_cast<uint32_t>(x) * 1299709u + static_cast<uint32_t>(seed) * 15485863u;
  h *= 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<int>(h & 0xFF);
}

// Background below z = 7; above it four blocks with ragged borders, label 5 on top of 4.
int FiveLabels(int z, int y, int x) {
  // w is -1, 0 or 1 and moves the borders by slice and row. For example, y 0 and z 7 gives 14 % 3
  // - 1 = 1, so columns 0..8 with y < 10 are label 1.
  const int w = (y + 2 * z) % 3 - 1;
  if (z < 7) return 0;
  if (x + w < 10) return y < 10 ? 1 : 2;
  if (y - w < 8) return 3;
  return z < 13 ? 4 : 5;
}

// Labels 1..9 as 3 x 3 ragged columns along z between background slabs.
int NineLabels(int z, int y, int x) {
  // z from 6 to 15 holds the labels. Rows and columns are grouped in fours from 4, clamped to
  // 0..2. For example, y 12, x 5 and w 0 give rows 8/4 = 2 and columns 1/4 = 0, so label 1 + 6 + 0
  // = 7.
  const int w = (x + 2 * z) % 3 - 1;
  if (z < 6 || z > 15) return 0;
  return 1 + 3 * std::min(2, std::max(0, (y + w - 4) / 4)) + std::min(2, std::max(0, (x - w - 4) / 4));
}

template <class T>
long long Checksum(const HeapMatrix3D<T>& v) {
  long long total = 0, n = 0;
  for (int z = 0; z < v.dim0(); ++z)
    for (int y = 0; y < v.dim1(); ++y)
      for (int x = 0; x < v.dim2(); ++x, ++n)
        total = (total * 31 + static_cast<long long>(v(z, y, x)) + n) % 2147483647;
  return total;
}

TEST(RegionCompetitionReference, PhantomsGiveTheReferenceLabelsChangesAndDraws) {
  const std::vector<ReferencePhantom> phantoms = LoadReferencePhantoms();
  ASSERT_EQ(phantoms.size(), 3u);
  for (const ReferencePhantom& p : phantoms) {
    SCOPED_TRACE(p.name);
    // Any labeller name other than "five_labels" selects NineLabels.
    int (*labeller)(int, int, int) = p.labeller == "five_labels" ? FiveLabels : NineLabels;
    const int n = p.side;
    HeapMatrix3D<short> volume;
    HeapMatrix3D<unsigned char> atlas;
    volume.SetSize(n, n, n);
    atlas.SetSize(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // noise × spread / 256 scales the hash to 0..spread-1 when spread is positive.
          const int noise = PhantomNoise(p.seed, z, y, x) * p.spread / 256;
          volume(z, y, x) = static_cast<short>(30 + p.gap * labeller(z, y, x) + noise);
          // The atlas takes its label from the voxel shifted back along each axis, clamped at 0,
          // so the first slices, rows and columns repeat the label at the edge.
          atlas(z, y, x) = static_cast<unsigned char>(
              labeller(std::max(z - p.shift[0], 0), std::max(y - p.shift[1], 0), std::max(x - p.shift[2], 0)));
        }
    // The checksums confirm that these formulas built the same inputs the reference used, before
    // any run is compared.
    ASSERT_EQ(Checksum(volume), p.intensitySum);
    ASSERT_EQ(Checksum(atlas), p.atlasSum);
    TempFolder dir;
    ASSERT_TRUE(volume.Save(dir.file("phantom.3dm")));
    ASSERT_TRUE(atlas.Save(dir.file("atlas.3dm")));

    RegionCompetitionProbe rc;
    ResetUniformRandomForTesting();
    CaptureStdout();
    ASSERT_EQ(rc.Run(dir.file("phantom.3dm"), dir.file("atlas.3dm"), 15, nullptr, nullptr), 0);
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(UniformRandomDrawCountForTesting(), p.draws);
    EXPECT_EQ(ChangeCounts(console), p.changes);

    ASSERT_EQ(rc.labels.dim0(), n);
    ASSERT_EQ(static_cast<int>(p.slices.size()), n);
    int differ = 0;
    for (int z = 0; z < n; ++z) {
      std::string got;
      for (int y = 0; y < n; ++y) {
        if (y > 0) got += ' ';
        // One character per label, '0' + label, which gives a digit only for labels up to 9.
        for (int x = 0; x < n; ++x) got += static_cast<char>('0' + rc.labels(z, y, x));
      }
      // Every differing slice is counted, but only the first three are printed, which keeps the
      // failure output short.
      if (got != p.slices[static_cast<size_t>(z)] && ++differ <= 3)
        ADD_FAILURE() << "slice " << z << "\n  got      " << got << "\n  expected " << p.slices[static_cast<size_t>(z)];
    }
    EXPECT_EQ(differ, 0) << "slices whose labels differ";
  }
}

}  // namespace
