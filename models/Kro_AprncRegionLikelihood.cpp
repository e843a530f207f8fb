/*
 * Stores, reads and writes one label's intensity histogram together with the cost table derived
 * from it. A file holds two records, histogram then cost. Read parses both into plain fields,
 * checks that they fit together and only then commits them, so a failed read leaves the object
 * unchanged. Likelihood turns the histogram into costs of minus the log density, on a grid one bin
 * longer.
 */
#include "models/Kro_AprncRegionLikelihood.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "numerics/TextFunctions.h"
#include "platform/BinaryReader.h"
#include "platform/BinaryWriter.h"
#include "platform/FolderCommands.h"
#include "platform/NativePath.h"

namespace {

// The fields of one distribution record, read without constructing an RF (which
// would take a draw of the program-wide generator).
struct RecordFields {
  VectorQo<double> masses;
  int32_t bins = 0;
  double min = 0.0;
  double width = 0.0;
};

bool ReadRecord(BinaryReader& in, RecordFields& out) {
  int32_t rows = 0, cols = 0;
  if (!in.i32(rows) || !in.i32(cols)) return false;
  // After cols, a record still needs cols doubles plus bins (4 bytes), min and width (8 each),
  // hence 20 + 8 cols.
  if (rows != 1 || cols < 1 || cols > Kro_AprncRegionLikelihood::kMaxBins || !in.fits(cols, 8) ||
      !in.fits(1, 20 + int64_t{cols} * 8))
    return false;
  out.masses.SetSize(1, cols);
  if (!in.bytes(out.masses.data, static_cast<size_t>(cols) * sizeof(double))) return false;
  if (!in.i32(out.bins) || !in.f64(out.min) || !in.f64(out.width)) return false;
  // bins must equal the mass count, and min and width must be finite with a positive width.
  return out.bins == cols && std::isfinite(out.min) && std::isfinite(out.width) && out.width > 0.0;
}

void Commit(RF& rf, const RecordFields& fields) {
  rf.pdf = fields.masses;
  rf.bins = fields.bins;
  rf.min = fields.min;
  rf.width = fields.width;
}

}  // namespace

bool Kro_AprncRegionLikelihood::Write(const std::string& fileName, std::string* error) const {
  std::ofstream file;
  bool ok = OpenOutputStream(file, fileName);
  if (ok) {
    BinaryWriter out(file);
    histogram.WriteBinary(out);
    cost.WriteBinary(out);
    file.close();
    ok = out.ok() && !file.fail();
    // A partly written file is removed, so Read never meets a truncated record.
    if (!ok) DeleteFileAt(fileName);
  }
  if (!ok && error) *error = "cannot write appearance record " + ShownPath(fileName);
  return ok;
}

bool Kro_AprncRegionLikelihood::Read(const std::string& fileName, std::string* error) {
  std::ifstream file;
  if (!OpenInputStream(file, fileName)) {
    if (error) *error = "cannot open appearance record " + ShownPath(fileName);
    return false;
  }
  BinaryReader in(file);
  RecordFields h, c;
  // Bytes left after the two records make the file invalid.
  bool ok = ReadRecord(in, h) && ReadRecord(in, c) && in.remaining() == 0;
  // The cost grid is the histogram grid extended by one bin.
  ok = ok && c.bins == h.bins + 1 && c.min == h.min && c.width == h.width;
  if (!ok) {
    if (error) *error = "invalid appearance record " + ShownPath(fileName);
    return false;
  }
  Commit(histogram, h);
  Commit(cost, c);
  return true;
}

void Kro_AprncRegionLikelihood::Likelihood() {
  const double m = histogram.min;
  const double w = histogram.width;
  const int n = histogram.bins;
  const double last = m + n * w;
  // Example: min 0, width 5 and 3 bins give a cost grid from 0 to 15, and the loop sets x = 0, 5,
  // 10, 15, one value per cost bin.
  cost.Init(m, last, w);
  // One value per bin of the extended grid; the count also bounds a degenerate width.
  double x = m;
  for (int i = 0; i <= n && x <= last; ++i, x += w) {
    const double d = histogram.Pdf(x);
    // Zero density costs a fixed 1000 instead of an infinite logarithm.
    cost.Set(x, d > 0.0 ? -std::log(d) : 1000.0);
  }
}
