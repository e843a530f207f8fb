// The generative per-label model of Kro_AppearanceAll and the terms that price the
// move of one boundary face.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "models/Kro_AppearanceAll.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

namespace {

// EstimateGenerative passes label + offset as `index`, the other callers the label itself.
std::string RecordPath(const char* folder, int index) {
  return layout::InFolder(folder, FormatText(layout::kRegionRecord, index));
}

std::string MarkerPath(const char* folder) { return layout::InFolder(folder, layout::kAppearanceMarker); }

}  // namespace

bool Kro_AppearanceAll::WriteGenerative(const char* folder) {
  if (folder == nullptr) return false;
  std::ofstream marker;
  // The empty marker is written before any record; ReadGenerative refuses a folder without it.
  if (!OpenOutputStream(marker, MarkerPath(folder))) {
    PrintProblemF("cannot write %s", ShownPath(MarkerPath(folder)).c_str());
    return false;
  }
  marker.close();
  bool ok = true;
  for (int i = 0; i < kLabels; ++i) {
    // Absent labels are not written; a failing record does not stop the others, it only turns the
    // result false.
    if (!present[i]) continue;
    std::string error;
    if (!likelihoods[i].Write(RecordPath(folder, i), &error)) {
      PrintProblem(error);
      ok = false;
    }
  }
  return ok;
}

bool Kro_AppearanceAll::ReadGenerative(const char* folder) {
  if (folder == nullptr) return false;
  std::ifstream marker;
  if (!OpenInputStream(marker, MarkerPath(folder))) return false;
  marker.seekg(0, std::ios::end);
  if (marker.tellg() != 0) {
    // The marker is empty; anything else is not a generative model of this program.
    PrintProblemF("invalid appearance model marker %s", ShownPath(MarkerPath(folder)).c_str());
    return false;
  }
  marker.close();
  // Read every record before anything changes: a bad record fails the whole load.
  // The copies are of existing records, so no generator draw is taken.
  std::vector<Kro_AprncRegionLikelihood> records(likelihoods);
  VectorQo<bool> found(kLabels, false);
  for (int i = 0; i < kLabels; ++i) {
    const std::string path = RecordPath(folder, i);
    if (!PathExists(path)) continue;
    std::string error;
    if (!records[i].Read(path, &error)) {
      PrintProblem(error);
      return false;
    }
    found[i] = true;
  }
  // The swap commits all records at once; labels without a file keep their previous record in the
  // copy but become absent.
  likelihoods.swap(records);
  present = found;
  // A folder with the marker but no record files also succeeds, leaving every label absent.
  modelType = 0;
  return true;
}

bool Kro_AppearanceAll::EstimateGenerative(const HeapMatrix3D<short>& intensities, const HeapMatrix3D<short>& labels,
                                           const char* folder, int first, int last, int offset) {
  if (folder == nullptr) return false;
  for (auto& record : likelihoods) {
    // Every record restarts on the same 0 to 255 grid with step 5, dropping counts from an earlier
    // estimate.
    record.histogram.Init(0.0, 255.0, 5.0);
    record.histogram.Fill(0.0);
  }
  // Only the overlap of the two volumes is counted.
  const int d0 = std::min(intensities.dim0(), labels.dim0());
  const int d1 = std::min(intensities.dim1(), labels.dim1());
  const int d2 = std::min(intensities.dim2(), labels.dim2());
  if (intensities.NumElements() > 0 && labels.NumElements() > 0) {
    for (int z = 0; z < d0; ++z)
      for (int y = 0; y < d1; ++y)
        for (int x = 0; x < d2; ++x) {
          const int l = labels(z, y, x);
          // Label values outside 0..255, such as negative shorts, are skipped.
          if (l >= 0 && l < kLabels) likelihoods[l].histogram.Add(intensities(z, y, x), 1.0);
        }
  }
  // The 1-2-1 kernel spreads half of each bin's mass to its two neighbours.
  VectorQo<double> kernel(3);
  kernel[0] = 0.25;
  kernel[1] = 0.5;
  kernel[2] = 0.25;
  for (int i = 0; i < kLabels; ++i) {
    likelihoods[i].histogram.Smooth(kernel);
    // present follows what Normalize reports for the smoothed histogram; Likelihood then rebuilds
    // the cost table from it.
    present[i] = likelihoods[i].histogram.Normalize();
    likelihoods[i].Likelihood();
  }
  bool ok = true;
  // Example: first = -3, last = 300, offset = 10 writes labels 0 to 255 as records 10 to 265;
  // unlike WriteGenerative, absent labels are written too.
  for (int l = std::max(first, 0); l <= last && l < kLabels; ++l) {
    std::string error;
    if (!likelihoods[l].Write(RecordPath(folder, l + offset), &error)) {
      PrintProblem(error);
      ok = false;
    }
  }
  return ok;
}

bool Kro_AppearanceAll::NeighbourBox(int& p0, int& p1, int& p2, int& q0, int& q1, int& q2, uint8_t axis, int z,
                                     int y, int x) const {
  q0 = z;
  q1 = y;
  q2 = x;
  p0 = z;
  p1 = y;
  p2 = x;
  // Example: axis 1 at (4, 7, 2) gives p = (4, 6, 2) and q = (4, 7, 2); at row 0, p falls outside
  // and the result is false, as it always is without a label volume.
  if (axis == 0) p0 = z - 1;
  if (axis == 1) p1 = y - 1;
  if (axis == 2) p2 = x - 1;
  return labelVolume != nullptr && labelVolume->IsInside(p0, p1, p2) && labelVolume->IsInside(q0, q1, q2);
}

bool Kro_AppearanceAll::FaceSides(int16_t label, uint8_t axis, int z, int y, int x, int a[3], int b[3]) const {
  int p[3], q[3];
  if (!NeighbourBox(p[0], p[1], p[2], q[0], q[1], q[2], axis, z, y, x)) return false;
  // When neither voxel holds `label`, q becomes side A.
  const bool pHolds = (*labelVolume)(p[0], p[1], p[2]) == label;
  for (int i = 0; i < 3; ++i) {
    a[i] = pHolds ? p[i] : q[i];
    b[i] = pHolds ? q[i] : p[i];
  }
  return true;
}

float Kro_AppearanceAll::RegionLikelihood(int16_t label, uint8_t axis, int z, int y, int x) {
  int a[3], b[3];
  if (!FaceSides(label, axis, z, y, x, a, b)) return 0.0f;
  // The intensity volume is tested apart from the label volume, so a face inside the labels but
  // outside the intensities costs 0.
  if (!volume.IsInside(a[0], a[1], a[2]) || !volume.IsInside(b[0], b[1], b[2])) return 0.0f;
  const int labelA = (*labelVolume)(a[0], a[1], a[2]);
  const int labelB = (*labelVolume)(b[0], b[1], b[2]);
  // cost holds minus the log of the smoothed density, so the result is positive when B's voxel
  // fits its label worse than A's fits its own; background on side B is discounted by a quarter.
  const double costA = likelihoods[labelA].cost.Pdf(volume(a[0], a[1], a[2]));
  double costB = likelihoods[labelB].cost.Pdf(volume(b[0], b[1], b[2]));
  if (labelB == 0) costB *= 0.75;
  return static_cast<float>(costB - costA);
}

double Kro_AppearanceAll::PosteriorLikelihood(int16_t label, uint8_t axis, int z, int y, int x) {
  int a[3], b[3];
  if (!HasModel() || !FaceSides(label, axis, z, y, x, a, b)) return 0.0;
  const int labelB = (*labelVolume)(b[0], b[1], b[2]);
  VectorQo<double> post;
  Posterior(post, a[0], a[1], a[2]);
  // pa is the posterior of `label` at A and pb that of B's current label at B; a label beyond the
  // posterior's length counts as 0.
  const float pa = label >= 0 && label < ElementCount(post) ? static_cast<float>(post[label]) : 0.0f;
  Posterior(post, b[0], b[1], b[2]);
  const float pb = labelB < ElementCount(post) ? static_cast<float>(post[labelB]) : 0.0f;
  if (pa < 0.05f && pb < 0.05f) return 0.0;
  if (pa < 0.05f) return -10.0;
  if (pb < 0.05f) return 10.0;
  // Example: pa = 0.5, pb = 0.25 gives 4 ln 2, about 2.77; below 0.05 one side saturates at plus
  // or minus 10, and both sides give 0.
  return 4.0 * (std::log(pa) - std::log(pb));
}

double Kro_AppearanceAll::VoxelLikelihood(int16_t label, uint8_t axis, int z, int y, int x) {
  // Type 0 prices faces by the generative records, types 1 to 3 by the model's posterior, any
  // other type by 0.
  if (modelType == 0) return RegionLikelihood(label, axis, z, y, x);
  if (modelType >= 1 && modelType <= 3) return PosteriorLikelihood(label, axis, z, y, x);
  return 0.0;
}

double Kro_AppearanceAll::ComputeEdgeTerms(int16_t label, uint8_t axis, int z, int y, int x) {
  int a[3], b[3];
  if (!HasModel() || !FaceSides(label, axis, z, y, x, a, b)) return 0.0;
  auto e = [this](const int v[3]) {
    // Adding 1/255 keeps the logarithm finite where the edge probability is 0.
    return std::log(static_cast<double>(model->EdgeProbability(v[0], v[1], v[2])) + 1.0 / 255.0);
  };
  int u[3], w[3];
  for (int i = 0; i < 3; ++i) {
    // With A and B one step apart, u lies one step beyond B and w two steps beyond A on the far
    // side. Example: a = (5, 3, 3), b = (4, 3, 3) gives u = (3, 3, 3) and w = (7, 3, 3).
    u[i] = 2 * b[i] - a[i];
    w[i] = 3 * a[i] - 2 * b[i];
  }
  const double eA = e(a);
  const double d1 = std::max(e(u) - eA, 0.0);
  const double d2 = std::min(eA - e(w), 0.0);
  // d1 is how far u's log edge value rises above A's (at least 0), and d2 minus how far w's rises
  // above A's (at most 0); the larger in size wins, ties going to d1, times 4.
  return std::fabs(d2) > std::fabs(d1) ? 4.0 * d2 : 4.0 * d1;
}
