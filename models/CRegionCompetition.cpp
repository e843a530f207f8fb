/*
 * Runs region competition on an intensity volume cropped to a box, starting from a label volume of
 * the same extents. Both Run overloads first clear what an earlier run left, then fill `intensity`
 * and `labels` from files (LoadInputs) or from memory. Compete then builds per-label histograms
 * and size terms (InitClasses), fits the mixture, sets up the feature sample, computes the Canny
 * edge map from the scaled intensity, evolves the labels and can write them out. These steps share
 * state through the members, which ReleaseRunState frees and resets; -1 means failure.
 */
#include "models/CRegionCompetition.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "features/Edg3DSample.h"
#include "models/CBrainGMM.h"
#include "models/MCMC_EdgeOp3D.h"
#include "numerics/TextFunctions.h"
#include "platform/Conversions.h"
#include "platform/NativePath.h"
#include "volume/AnalyzeVolume.h"
#include "platform/ConsoleStreams.h"
#include "volume/VolumeFileCheck.h"
#include "volume/VolumeFileNames.h"

namespace {

// A volume that does not read: called missing only where the system says that nothing is
// there (a file of the pair, for an Analyze name).
void ReportUnread(const std::string& path) {
  // For an Analyze name, FilesRead gives both files of the pair, and any one of them being missing
  // is enough for "does not exist".
  const std::vector<std::string> files = volume_names::FilesRead(path);
  if (std::any_of(files.begin(), files.end(), IsMissingPath)) {
    PrintProblemF("File %s does not exist!", ShownPath(path).c_str());
  } else {
    PrintProblemF("Cannot read the volume %s", ShownPath(path).c_str());
  }
}

// Extents are given as x, y, z, so callers pass dim2, dim1, dim0 (dim0 is z).
void ReportExtents(const std::string& path, int d0, int d1, int d2, int n0, int n1, int n2) {
  PrintProblemF("Label volume %s is %d x %d x %d, the box needs %d x %d x %d", ShownPath(path).c_str(), d0, d1, d2, n0,
                n1, n2);
}

}  // namespace

// The parameters come as edge, intensity, size, an order that differs from the member
// initialisers.
CRegionCompetition::CRegionCompetition(double edgeWeight_, double intensityWeight_, double sizeWeight_)
    : intensityWeight(intensityWeight_), sizeWeight(sizeWeight_), edgeWeight(edgeWeight_) {
  meanCurvatureFid.kind = 'C';
  meanCurvatureFid.index = 15;
  meanCurvatureFid.setDescription("3D Curvature feature: mean");
}

CRegionCompetition::~CRegionCompetition() { ReleaseRunState(); }

// Shared by Run and the destructor. It frees every buffer and object of a run and restores the
// defaults, maxIterations 15 among them, so one object can run again; deleting a null pointer does
// nothing.
void CRegionCompetition::ReleaseRunState() {
  labels.Release();
  intensity.Release();
  edgeMap.Release();
  scaledIntensity.Release();
  delete mixture;
  mixture = nullptr;
  for (RF* h : initialHistograms) delete h;
  for (RF* h : currentHistograms) delete h;
  initialHistograms.clear();
  currentHistograms.clear();
  delete labelledHistogram;
  labelledHistogram = nullptr;
  delete currentLabelHistogram;
  delete candidateLabelHistogram;
  currentLabelHistogram = nullptr;
  candidateLabelHistogram = nullptr;
  sizeTerms.Release();
  std::vector<float>().swap(featureTerms);
  std::vector<uint8_t>().swap(featureTermKnown);
  if (featureSample) {
    featureSample->getDerivedVolumes().Volume().Release();
    featureSample->clearContextVolumes();
    featureSample->invalidateCase();
    delete featureSample;
    featureSample = nullptr;
  }
  mixtureTerms.clear();
  mixturePowers.clear();
  penaltyFactors.clear();
  maxIterations = 15;
  numLabels = 0;
  labelledMean = labelledSpread = 0.0;
  minIntensity = maxIntensity = 0.0;
  changeThreshold = 0;
  nonEmptyLabels = 0;
  histogramPairsDrawn = 0;
}

int CRegionCompetition::Run(const std::string& volumePath, const std::string& labelPath, int iterations,
                            const char* outputPath, const SubVolume* box) {
  // Each run starts from the defaults, whatever an earlier run left.
  ReleaseRunState();
  std::printf("Initializing Region Competition...\n");
  std::fflush(stdout);
  if (LoadInputs(volumePath, labelPath, box) != 0) return -1;
  return Compete(iterations, outputPath);
}

int CRegionCompetition::Run(const HeapMatrix3D<short>& volume, const std::string& volumeName,
                            const HeapMatrix3D<unsigned char>& initialLabels, const std::string& labelName,
                            int iterations, const SubVolume* box) {
  ReleaseRunState();
  std::printf("Initializing Region Competition...\n");
  std::fflush(stdout);
  SubVolume b;
  // A null box means the whole volume; `b` receives the inclusive corners actually used.
  if (CropIntensity(volume, volumeName, box, b) != 0) return -1;
  const int nz = b.z1 - b.z0 + 1, ny = b.y1 - b.y0 + 1, nx = b.x1 - b.x0 + 1;
  if (initialLabels.dim0() != nz || initialLabels.dim1() != ny || initialLabels.dim2() != nx) {
    ReportExtents(labelName, initialLabels.dim2(), initialLabels.dim1(), initialLabels.dim0(), nx, ny, nz);
    return -1;
  }
  labels = initialLabels;
  // An empty label volume returns -1 without a printed problem.
  if (labels.NumElements() == 0) return -1;
  // With no output path, the result is left in `labels`.
  return Compete(iterations, nullptr);
}

int CRegionCompetition::Compete(int iterations, const char* outputPath) {
  InitClasses();
  // numLabels is only known once InitClasses has run, so the mixture has to be built after it.
  mixture = new CBrainGMM(3, numLabels);  // 3 components per label value
  FitMixture();
  SetUpFeatureSample();

  std::printf("Calculating Canny Edge...\n");
  std::fflush(stdout);
  // Uses scaledIntensity, which InitClasses fills, so this step must follow it.
  ComputeCannyEdgeMap(edgeMap, scaledIntensity);

  // An iteration count of 0 or less keeps maxIterations, which is 15 after ReleaseRunState.
  if (iterations > 0) maxIterations = iterations;
  std::printf("#ite = %d,  edge = %.2f, intensity = %.2f, size = %.2f\n", maxIterations, edgeWeight,
              intensityWeight, sizeWeight);
  std::printf("Region Competition...\n");
  std::fflush(stdout);
  Evolve();
  delete mixture;
  mixture = nullptr;

  if (outputPath != nullptr) {
    const std::string out = outputPath;
    const std::string ext = volume_names::Extension(out);
    bool written = true;
    // errno is cleared so that only an error set by the writer is shown. An extension other than
    // 3dm or img writes nothing and still returns 0.
    errno = 0;
    if (ext == "3dm")
      written = labels.Save(out);
    else if (ext == "img")
      written = WriteAnalyzeVolume(out, labels) == 1;
    if (!written) {
      const int error = errno;
      PrintProblemF("Cannot write %s%s%s", ShownPath(out).c_str(), error != 0 ? ": " : "",
                    error != 0 ? std::strerror(error) : "");
      return -1;
    }
  }
  return 0;
}

int CRegionCompetition::CropIntensity(const HeapMatrix3D<short>& source, const std::string& volumeName,
                                      const SubVolume* box, SubVolume& b) {
  // The corners are inclusive. The default box for a volume with dim2 256, dim1 256 and dim0 128
  // is (0,0,0)-(255,255,127).
  b = box ? *box : SubVolume(0, 0, 0, source.dim2() - 1, source.dim1() - 1, source.dim0() - 1);
  if (b.x0 < 0 || b.y0 < 0 || b.z0 < 0 || b.x0 > b.x1 || b.y0 > b.y1 || b.z0 > b.z1 || b.x1 >= source.dim2() ||
      b.y1 >= source.dim1() || b.z1 >= source.dim0()) {
    PrintProblemF("invalid box (%d, %d, %d)-(%d, %d, %d) for %s of %d x %d x %d", b.x0, b.y0, b.z0, b.x1, b.y1, b.z1,
                  ShownPath(volumeName).c_str(), source.dim2(), source.dim1(), source.dim0());
    return -1;
  }
  const int nz = b.z1 - b.z0 + 1, ny = b.y1 - b.y0 + 1, nx = b.x1 - b.x0 + 1;
  // A SetSize result below 1 counts as failure.
  if (intensity.SetSize(nz, ny, nx) < 1) return -1;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) intensity[k][j][i] = source[b.z0 + k][b.y0 + j][b.x0 + i];
  return 0;
}

int CRegionCompetition::LoadInputs(const std::string& volumePath, const std::string& labelPath,
                                   const SubVolume* box) {
  HeapMatrix3D<short> source;
  // The files are checked for first, and the same report covers both a missing file and one that
  // fails to read.
  if (!VolumeFilesThere(volumePath) || !ReadVolume(volumePath, source)) {
    ReportUnread(volumePath);
    return -1;
  }
  SubVolume b;
  if (CropIntensity(source, volumePath, box, b) != 0) return -1;
  // Once it has been cropped into `intensity`, the full volume is no longer used.
  source.Release();
  const int nz = b.z1 - b.z0 + 1, ny = b.y1 - b.y0 + 1, nx = b.x1 - b.x0 + 1;

  const std::string labelExt = volume_names::Extension(labelPath);
  if (labelExt == "img" || labelExt == "hdr") {  // an Analyze pair, named by either file
    HeapMatrix3D<short> file;
    if (!VolumeFilesThere(labelPath) || !ReadVolume(labelPath, file)) {
      ReportUnread(labelPath);
      return -1;
    }
    // A file with the box's extents is taken as it is; a larger one has the box cut out.
    const bool boxSized = file.dim0() == nz && file.dim1() == ny && file.dim2() == nx;
    // For a box of (10,20,30)-(109,119,129), which is 100 x 100 x 100: a label file of exactly
    // that size is read from offset 0, and a larger 256 x 256 x 200 file is read from x 10, y 20,
    // z 30.
    const int oz = boxSized ? 0 : b.z0, oy = boxSized ? 0 : b.y0, ox = boxSized ? 0 : b.x0;
    if (oz + nz > file.dim0() || oy + ny > file.dim1() || ox + nx > file.dim2()) {
      ReportExtents(labelPath, file.dim2(), file.dim1(), file.dim0(), nx, ny, nz);
      return -1;
    }
    if (labels.SetSize(nz, ny, nx) < 1) return -1;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) labels[k][j][i] = LowByte(file[oz + k][oy + j][ox + i]);
  } else {
    // Any other extension goes to Load, and the result must match the box extents exactly; no box
    // is cut out here.
    if (!labels.Load(labelPath) || labels.NumElements() == 0) {
      labels.Release();
      ReportUnread(labelPath);
      return -1;
    }
    if (labels.dim0() != nz || labels.dim1() != ny || labels.dim2() != nx) {
      ReportExtents(labelPath, labels.dim2(), labels.dim1(), labels.dim0(), nx, ny, nz);
      return -1;
    }
  }
  return 0;
}

// The caller owns the result; ReleaseRunState deletes the histograms made here.
RF* CRegionCompetition::NewGridHistogram() const {
  RF* h = new RF();  // one draw
  h->Init(minIntensity, maxIntensity, (maxIntensity - minIntensity + 0.5) / binCount);
  return h;
}

void CRegionCompetition::InitClasses() {
  // The largest label value is used, so the histogram vectors hold numLabels+1 entries, indexed by
  // label from 0.
  numLabels = labels.Max();
  short lo = 0, hi = 0;
  intensity.MinMax(lo, hi);
  minIntensity = lo;
  maxIntensity = hi;
  // Construction order is draw order: the initial histograms, the current ones, then
  // the histogram of the labelled voxels.
  initialHistograms.resize(static_cast<size_t>(numLabels) + 1);
  currentHistograms.resize(static_cast<size_t>(numLabels) + 1);
  for (RF*& h : initialHistograms) h = NewGridHistogram();
  for (RF*& h : currentHistograms) h = NewGridHistogram();
  labelledHistogram = NewGridHistogram();
  sizeTerms.SetSize(numLabels + 1);
  scaledIntensity.SetSize(intensity.dim0(), intensity.dim1(), intensity.dim2());
  for (RF* h : initialHistograms) h->Fill(1.0);
  for (RF* h : currentHistograms) h->Fill(1.0);
  labelledHistogram->Fill(1.0);

  const double range = maxIntensity - minIntensity + 1.0;
  for (int z = 0; z < intensity.dim0(); ++z)
    for (int y = 0; y < intensity.dim1(); ++y)
      for (int x = 0; x < intensity.dim2(); ++x) {
        const short v = intensity[z][y][x];
        // Maps the intensity range onto 0..255. With min 0 and max 999 the range is 1000: v 500
        // gives 128.0, and v 999 gives 255.245.
        scaledIntensity[z][y][x] = DoubleToLowByte((v - minIntensity) * 255.0 / range + 0.5);
        unsigned char& l = labels[z][y][x];
        // A voxel of intensity 0 enters no histogram.
        if (v == 0) {
          l = 0;  // every voxel of intensity 0 is background from here on
        } else {
          initialHistograms[l]->Add(v, 1.0);
          currentHistograms[l]->Add(v, 1.0);
          if (l != 0) labelledHistogram->Add(v, 1.0);
        }
      }

  nonEmptyLabels = 0;
  for (int l = 0; l < numLabels; ++l) {
    const RF& h = *initialHistograms[static_cast<size_t>(l)];
    double sum = 0.0;
    for (int b = 0; b < h.bins; ++b) sum += h.pdf[b];
    // Every bin starts at 1.0, so the sum only exceeds the bin count once at least one voxel was
    // added with weight 1.
    if (sum > h.bins) ++nonEmptyLabels;
  }
  double labelledSum = 0.0;
  for (int b = 0; b < labelledHistogram->bins; ++b) labelledSum += labelledHistogram->pdf[b];
  // Both include the initial count of 1 per bin.
  labelledMean = labelledHistogram->Mean() / labelledSum;
  // The spread is a third of the distance from the minimum intensity to the labelled mean.
  labelledSpread = (labelledMean - minIntensity) / 3.0;
  penaltyFactors.resize(static_cast<size_t>(labelledHistogram->bins));
  // Each bin's factor is exp(-penalty) at that bin's lower edge.
  for (int b = 0; b < labelledHistogram->bins; ++b)
    penaltyFactors[static_cast<size_t>(b)] =
        std::exp(-LowIntensityPenalty(labelledHistogram->min + b * labelledHistogram->width));

  // For background this gives -0.1·e^0.1 ≈ -0.1105; for each label 1..numLabels it gives
  // -0.3·e^-0.3 ≈ -0.2222.
  sizeTerms[0] = -0.1 * std::exp(0.1);
  for (int l = 1; l <= numLabels; ++l) sizeTerms[l] = -0.3 * std::exp(-0.3);
}

int CRegionCompetition::SamplingStep(int numLabels) {
  // The step is ceil(log2 n + 2), capped at 8: n 1 gives 2, n 4 gives 4, and n 100 gives
  // ceil(8.64) = 9, capped to 8.
  const int32_t step = TruncToInt32(std::ceil(std::log2(static_cast<double>(numLabels)) + 2.0));
  return std::min(8, step);
}

void CRegionCompetition::FitMixture() {
  // Without a label above 0 there is nothing to fit (and log2(0) gives no step).
  if (mixture != nullptr && numLabels >= 1) mixture->Fit(intensity, labels, SamplingStep(numLabels));
  // This runs whether or not a fit took place.
  ForgetMixtureTerms();
}

int CRegionCompetition::SetUpFeatureSample() {
  // The sample is owned by this object; ReleaseRunState clears it and then deletes it.
  featureSample = new Edg3DSample();
  featureSample->setVolume(labels);
  // The curvature term always sees the labelling as it is now, the initial one.
  featureSample->getDerivedVolumes().Volume() = labels;
  return 0;
}
