#pragma once
// Checks of the line that names a source off the model's grid: a source on the grid
// gets no new line; one padded or resampled gets the one warning before the work, status
// 0 and its labels; one too small for the model's box is refused with the grid named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace source_grid {

using Shorts = HeapMatrix3D<short>;

// A volume of extents (d0, d1, d2) whose voxel i along each axis is the voxel
// at(i, extent of `from` on that axis) of `from`.
template <class At>
Shorts Remapped(const Shorts& from, int d0, int d1, int d2, At at) {
  Shorts out;
  out.SetSize(d0, d1, d2);
  for (int z = 0; z < d0; ++z)
    for (int y = 0; y < d1; ++y)
      for (int x = 0; x < d2; ++x) out(z, y, x) = from(at(z, from.dim0()), at(y, from.dim1()), at(x, from.dim2()));
  return out;
}

// `from` with `pad` voxels added on every side, each repeating the nearest edge voxel.
inline Shorts Padded(const Shorts& from, int pad) {
  return Remapped(from, from.dim0() + 2 * pad, from.dim1() + 2 * pad, from.dim2() + 2 * pad,
                  [pad](int i, int n) { return std::min(std::max(i - pad, 0), n - 1); });
}

// `from` resampled from 1 mm to `size` mm voxels, nearest neighbour.
inline Shorts Resampled(const Shorts& from, double size) {
  const auto extent = [size](int n) { return static_cast<int>(std::lround(n / size)); };
  return Remapped(from, extent(from.dim0()), extent(from.dim1()), extent(from.dim2()),
                  [size](int i, int n) { return std::min(static_cast<int>((i + 0.5) * size), n - 1); });
}

// The first `keep` voxels along the first axis (x) of `from`.
inline Shorts Cropped(const Shorts& from, int keep) {
  return Remapped(from, from.dim0(), from.dim1(), keep, [](int i, int) { return i; });
}

// `from` with `pad` voxels added after the last x, each repeating the last one (`zeros`:
// each 0, as for labels).
inline Shorts PaddedAfterX(const Shorts& from, int pad, bool zeros) {
  Shorts out = Remapped(from, from.dim0(), from.dim1(), from.dim2() + pad,
                        [](int i, int n) { return std::min(i, n - 1); });
  if (zeros)
    for (int z = 0; z < out.dim0(); ++z)
      for (int y = 0; y < out.dim1(); ++y)
        for (int x = from.dim2(); x < out.dim2(); ++x) out(z, y, x) = 0;
  return out;
}

// The Analyze pairs "<name>.brain" and "<name>.label" of `from` (a folder) written to `to`,
// padded by `pad` voxels after the last x: the subjects of a study whose box is narrower
// than its volumes.
inline void CopyPaddedSubject(const std::string& from, const std::string& to, const std::string& name, int pad) {
  for (const char* kind : {".brain", ".label"}) {
    Shorts v;
    ASSERT_TRUE(ReadAnalyze(from + "/" + name + kind + ".hdr", v)) << name << kind;
    ASSERT_EQ(WriteAnalyze16(to + "/" + name + kind + ".img", PaddedAfterX(v, pad, kind[1] == 'l')), 1);
  }
}

// The x extent of the model's box, from "Sub-volume: x0 y0 z0 x1 y1 z1" of its settings.
inline int BoxWidth(const std::string& modelDir) {
  std::ifstream in(modelDir + "/appearance/setting.txt");
  for (std::string line; std::getline(in, line);) {
    int x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (std::sscanf(line.c_str(), "Sub-volume: %d %d %d %d %d %d", &x0, &y0, &z0, &x1, &y1, &z1) == 6)
      return x1 - x0 + 1;
  }
  ADD_FAILURE() << "no box in " << modelDir;
  return 0;
}

inline std::string Extents(const Shorts& v) {
  return std::to_string(v.dim2()) + " x " + std::to_string(v.dim1()) + " x " + std::to_string(v.dim0());
}

inline bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

inline bool HasWarning(const std::string& out) { return ("\n" + out).find("\nwarning: ") != std::string::npos; }

// Segments, in `root` with the model folder `model`, the volume `onGrid` (relative to
// `root` or absolute), a subject on the grid of the model's subjects, and copies of it off
// the grid. The line names the subjects' extents, which the model's box may not fill: a
// source on the grid gets no warning; one padded, resampled or cut to the box's width
// (where the subjects are wider) gets the one warning line before the region competition,
// status 0 and labels of its own extents; one narrower than the box is refused with the
// grid named.
inline void ExpectGridLines(const std::string& root, const std::string& model, const std::string& onGrid) {
  Shorts original;
  ASSERT_TRUE(ReadAnalyze(onGrid[0] == '/' ? onGrid : root + "/" + onGrid, original));
  const std::string grid = Extents(original);
  const std::string hint = "(see \"One grid\" in README.md)";
  const int boxWidth = BoxWidth(root + "/" + model);
  ASSERT_GT(boxWidth, 3);

  const ProcessResult same = RunProcess({SEGMENTER_EXE, "-m", model, onGrid, "same.img"}, root);
  ASSERT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.err, "");

  struct Case {
    std::string name;
    Shorts volume;
  };
  std::vector<Case> offGrid = {{"padded by 5 voxels", Padded(original, 5)},
                               {"resampled to 0.8 mm", Resampled(original, 0.8)}};
  if (boxWidth < original.dim2()) offGrid.push_back({"cut to the box's width", Cropped(original, boxWidth)});
  for (const Case& c : offGrid) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(WriteAnalyze16(root + "/off.brain.img", c.volume), 1);
    // One log, as "2>&1" writes it: the warning once, after the source's lines and before
    // the region competition; on standard error alone.
    const ProcessResult r = RunProcessOneLog({SEGMENTER_EXE, "-m", model, "off.brain.hdr", "off.seg.img"}, root);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string warning = "warning: off.brain.hdr is " + Extents(c.volume) + " voxels, the model's subjects " +
                                grid + "; a source must lie on their grid " + hint;
    EXPECT_TRUE(HasLine(r.out, warning)) << r.out;
    EXPECT_LT(r.out.find("size: "), r.out.find(warning)) << r.out;
    EXPECT_LT(r.out.find(warning), r.out.find("Initializing Region Competition...")) << r.out;
    EXPECT_EQ(r.out.find("warning: "), r.out.rfind("warning: ")) << r.out;
    if (&c == &offGrid.front()) {
      const ProcessResult apart = RunProcess({SEGMENTER_EXE, "-m", model, "off.brain.hdr", "off.seg.img"}, root);
      EXPECT_EQ(apart.err, warning + "\n");
      EXPECT_FALSE(HasWarning(apart.out)) << apart.out;
    }
    Shorts labels;
    ASSERT_TRUE(ReadAnalyze(root + "/off.seg.img", labels));
    EXPECT_EQ(Extents(labels), Extents(c.volume));
    bool labelled = false;
    for (int z = 0; z < labels.dim0(); ++z)
      for (int y = 0; y < labels.dim1(); ++y)
        for (int x = 0; x < labels.dim2(); ++x) labelled = labelled || labels(z, y, x) > 0;
    EXPECT_TRUE(labelled);
  }

  const Shorts small = Cropped(original, boxWidth - 3);
  ASSERT_EQ(WriteAnalyze16(root + "/small.brain.img", small), 1);
  const ProcessResult refused = RunProcess({SEGMENTER_EXE, "-m", model, "small.brain.hdr", "small.seg.img"}, root);
  EXPECT_EQ(refused.status, 1);
  const std::string tail = " does not lie inside small.brain.hdr of " + Extents(small) +
                           "; a source must lie on the grid of the model's subjects, " + grid + " " + hint;
  EXPECT_NE(refused.err.find(tail + "\n"), std::string::npos) << refused.err;
  EXPECT_FALSE(HasWarning(refused.err)) << refused.err;
}

}  // namespace source_grid
