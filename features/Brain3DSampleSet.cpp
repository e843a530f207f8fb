/*
 * Builds and samples a voxel training set for a K-class labelling. prepareTrainingData copies each
 * training case into the labels folder: the volume unchanged, and the label volume recoded so that
 * border voxels and labels of K or more take one out-of-range value. It also records the class
 * frequencies. init reads each case's label volume, optionally limited by a bootstrap mask, and
 * keeps at most n voxel records per class by reservoir sampling. It then derives class weights and
 * masses and orders the base class's entries by case number. getSample moves the one shared sample
 * object to a stored record. selectSamples and resampleFrom keep the per-class record lists in
 * step with the base class's entries.
 */
#include "features/Brain3DSampleSet.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "features/CaseVolumeChecks.h"
#include "features/Edg3DSampleSet.h"
#include "features/Object3DSample.h"
#include "features/SampleSetNames.h"
#include "numerics/MinHeap.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/Conversions.h"
#include "platform/Fatal.h"
#include "platform/FolderCommands.h"
#include "volume/FolderLayout.h"

using namespace case_volume_checks;
using namespace sample_set_names;

namespace {

// "mkdir <folder>" with the folder's slashes turned into backslashes; nothing for an
// empty folder name.
void MakeFolderOf(const std::string& folder) {
  // A blank or whitespace-only name runs no command.
  if (TrimBoth(folder).empty()) return;
  std::string command = "mkdir " + folder;
  ToBackslashes(command);
  RunFolderCommand(command);
}

// Whether voxel coordinate v lies at least `border` inside an extent.
inline bool Interior(int v, int extent, int border) { return v >= border && v < extent - border; }

}  // namespace

// Swapping with an empty vector releases the capacity, not just the elements.
Brain3DSampleSet::~Brain3DSampleSet() { std::vector<std::vector<VoxelSampleRecord>>().swap(samples); }

Brain3DSampleSet& Brain3DSampleSet::operator=(const Brain3DSampleSet& other) {
  if (this == &other) return *this;
  // This must come before clear(true), which would otherwise delete the sample that the base
  // assignment is about to share.
  if (sample == other.sample) ownsSample = 0;  // never delete the sample being shared
  clear(true);
  PbtMSampleSet::operator=(other);
  samples = other.samples;
  return *this;
}

PbtMSampleSet* Brain3DSampleSet::clone() const {
  Brain3DSampleSet* copy = new Brain3DSampleSet();  // two draws: its distributions
  *copy = *this;
  return copy;
}

PbtMSampleSet* Brain3DSampleSet::create() const { return new Brain3DSampleSet(); }

// Ends the program (status 1), naming the operation, when the parameters are not an
// EdgSampleSetParams.
EdgSampleSetParams& Brain3DSampleSet::voxelParams(PbtSampleSetParams& params, const char* operation) {
  EdgSampleSetParams* p = dynamic_cast<EdgSampleSetParams*>(&params);
  if (p == nullptr) FatalExit(1, FormatText("Brain3DSampleSet::%s: not a voxel sample-set record\n", operation));
  return *p;
}

// The sample and the base init are created only on the first call. The data folder is set again on
// every call, so a later call with another dataFolder redirects case loading.
Object3DSample* Brain3DSampleSet::ensureSample(EdgSampleSetParams& p) {
  if (sample == nullptr) {
    setSample(new Object3DSample(p.numClasses, p.radius));
    setOwnsSample(true);
    PbtMSampleSet::init(p);
  }
  Object3DSample* s = static_cast<Object3DSample*>(sample);
  const std::string data = NameText(p.dataFolder);
  s->setDirectory(data.c_str());
  return s;
}

void Brain3DSampleSet::clear(bool deleteTheSample) {
  PbtMSampleSet::clear(deleteTheSample);
  for (auto& list : samples) std::vector<VoxelSampleRecord>().swap(list);
  std::vector<std::vector<VoxelSampleRecord>>().swap(samples);
}

// Every call repositions the same object, so a pointer returned earlier now shows the newest
// position.
PbtSample* Brain3DSampleSet::setSamplePosition(uint32_t word0, uint32_t word1) {
  static_cast<Object3DSample*>(sample)->setPosition(VoxelSampleRecord::FromWords(word0, word1));
  return sample;
}

// Precondition: c must index a class list and i a record in it; neither is checked here.
PbtSample* Brain3DSampleSet::getSample(int c, int i) {
  const VoxelSampleRecord& r = samples[static_cast<size_t>(c)][static_cast<size_t>(i)];
  return setSamplePosition(r.firstWord(), r.secondWord());
}

// ---- class volumes -------------------------------------------------------------------

void Brain3DSampleSet::BuildLabelVolume(HeapMatrix3D<unsigned char>& out, int K,
                                        const HeapMatrix3D<unsigned char>& labels, int border,
                                        std::vector<int64_t>& counts) {
  // Every voxel starts as LowByte(K + 1). Border voxels and labels not below K keep that value.
  // Example, K = 3: the fill is 4, an interior label 5 stays 4, and an interior label 1 becomes 1
  // and adds one to counts[1].
  out.SetSize(labels.dim0(), labels.dim1(), labels.dim2());
  out.Fill(LowByte(static_cast<int64_t>(K) + 1));
  if (labels.NumElements() == 0) return;
  for (int z = 0; z < labels.dim0(); ++z) {
    if (!Interior(z, labels.dim0(), border)) continue;
    for (int y = 0; y < labels.dim1(); ++y) {
      if (!Interior(y, labels.dim1(), border)) continue;
      for (int x = 0; x < labels.dim2(); ++x) {
        if (!Interior(x, labels.dim2(), border)) continue;
        const int l = labels[z][y][x];
        // Labels at or beyond counts.size() are also left at the fill value, so counts must hold
        // at least K entries to count every class.
        if (l < K && l < static_cast<int>(counts.size())) {
          out[z][y][x] = static_cast<unsigned char>(l);
          ++counts[static_cast<size_t>(l)];
        }
      }
    }
  }
}

void Brain3DSampleSet::buildClassVolume(const HeapMatrix3D<unsigned char>& labels,
                                        const HeapMatrix3D<unsigned char>* mask, int border,
                                        std::vector<int64_t>& totals, std::vector<int64_t>& selected,
                                        HeapMatrix3D<short>& classes) {
  // -1 marks a voxel that cannot be sampled.
  classes.SetSize(labels.dim0(), labels.dim1(), labels.dim2());
  classes.Fill(-1);
  if (labels.NumElements() == 0) return;
  const int nTotals = static_cast<int>(totals.size());
  const int nSelected = static_cast<int>(selected.size());
  for (int z = 0; z < labels.dim0(); ++z) {
    if (!Interior(z, labels.dim0(), border)) continue;
    for (int y = 0; y < labels.dim1(); ++y) {
      if (!Interior(y, labels.dim1(), border)) continue;
      for (int x = 0; x < labels.dim2(); ++x) {
        if (!Interior(x, labels.dim2(), border)) continue;
        const int l = labels[z][y][x];
        if (mask != nullptr) {
          // With a mask, every interior voxel of a class counts in totals, but only voxels with
          // mask > 0 count in selected and get their class. Example: 10 voxels of class 2, of
          // which 3 are masked, give totals[2] += 10, selected[2] += 3.
          if ((*mask)[z][y][x] > 0 && l < nSelected) {
            ++selected[static_cast<size_t>(l)];
            classes[z][y][x] = static_cast<short>(l);
          }
          if (l < nTotals) ++totals[static_cast<size_t>(l)];
        } else if (l < nTotals && l < nSelected) {
          ++totals[static_cast<size_t>(l)];
          ++selected[static_cast<size_t>(l)];
          classes[z][y][x] = static_cast<short>(l);
        }
      }
    }
  }
}

// ---- preparation ---------------------------------------------------------------------

void Brain3DSampleSet::prepareTrainingData(EdgSampleSetParams& p) {
  std::string labelsFolder = NameText(p.labelsFolder);
  const std::string data = NameText(p.dataFolder);
  std::string folder = labelsFolder;
  ToBackslashes(folder);
  // The labels folder is deleted and recreated so no case of an earlier run stays behind; a blank
  // name skips both commands.
  if (!TrimBoth(folder).empty()) {
    RunFolderCommand("rmdir /s /q " + folder);
    RunFolderCommand("mkdir " + folder);
  }
  // A negative class count is treated as 0, giving empty counts and frequencies.
  const int K = p.numClasses > 0 ? p.numClasses : 0;
  std::vector<int64_t> counts(static_cast<size_t>(K), 0);
  for (int i = 0; i < p.numTrain; ++i) {
    const std::string caseName = layout::CaseFile(data, i, layout::kCaseVolumeEnding);
    HeapMatrix3D<unsigned char> volume;
    // A missing or empty volume or label ends the run, while a label of other extents only skips
    // the case.
    if (!volume.Load(caseName) || volume.NumElements() == 0) {
      FatalExit(1, "Unable to load training volume " + ShownPath(caseName) + "\n");
    }
    const std::string labelName = layout::CaseFile(data, i, layout::kCaseLabelsEnding);
    HeapMatrix3D<unsigned char> labels;
    if (!labels.Load(labelName) || labels.NumElements() == 0) {
      FatalExit(1, "Unable to load training label " + ShownPath(labelName) + "\n");
    }
    if (!SameExtents(labels, volume)) {
      ReportSkippedCase(labelName, i);
      continue;
    }
    HeapMatrix3D<unsigned char> classes;
    // The sample radius is the border, so voxels whose neighbourhood would leave the volume get
    // the out-of-range class.
    BuildLabelVolume(classes, K, labels, p.radius, counts);
    SaveOrDie(classes, layout::CaseFile(labelsFolder, i, layout::kCaseLabelsEnding));
    SaveOrDie(volume, layout::CaseFile(labelsFolder, i, layout::kCaseVolumeEnding));
  }
  // Frequencies from exact counts; a set without any counted voxel has frequency 0.
  float sum = 0.0f;
  // Example: counts {30, 10} give sum 40 and frequencies {0.75, 0.25}.
  for (int64_t c : counts) sum += static_cast<float>(c);
  p.classFrequencies.SetSize(K);
  for (int k = 0; k < K; ++k) {
    p.classFrequencies[k] = sum != 0.0f ? static_cast<float>(counts[static_cast<size_t>(k)]) / sum : 0.0f;
  }
  p.loaded = 1;
  setClassCounts(VectorQo<int>(K, 0), VectorQo<float>(K, 0.0f));
}

// ---- sampling -----------------------------------------------------------------------

void Brain3DSampleSet::setupDraws(int capacity) {
  acceptDraw = RF();  // a fresh distribution: one draw
  acceptDraw.Init(0.0, 1.0, 1.0);
  RF_uniform positions;  // a fresh distribution: one draw
  // Positions are drawn over 0 to capacity - 1, the slot range of a full class list.
  positions.Init(0.0, capacity - 1, 1.0);
  positionDraw = positions;
}

// Fills a class list up to n records. After that, a record replaces a random slot with probability
// n / seen. Example: n = 100 and seen = 400 give q = 0.25.
void Brain3DSampleSet::reservoirAdd(int c, int n, int seen, const VoxelSampleRecord& record) {
  std::vector<VoxelSampleRecord>& list = samples[static_cast<size_t>(c)];
  if (static_cast<int>(list.size()) < n) {
    list.push_back(record);
    return;
  }
  // Covers n <= 0 (the list never fills) and seen <= 0 (q would divide by zero).
  if (n <= 0 || seen <= 0) return;
  const double q = static_cast<double>(n) / seen;
  acceptDraw.Set(0.0, 1.0 - q);
  acceptDraw.Set(1.0, q);
  acceptDraw.Normalize();
  if (acceptDraw.DrawRounded() != 1) return;
  const int32_t position = TruncToInt32(positionDraw.DrawFromTable());
  // A drawn slot outside the list discards the record rather than writing out of range.
  if (position >= 0 && position < static_cast<int>(list.size())) list[static_cast<size_t>(position)] = record;
}

// Orders the entries by the case number of their record, so entries of one case come together and
// the sample reloads case data less often. Entries with equal case numbers come out in whatever
// order the heap pops them.
void Brain3DSampleSet::sortSamples() {
  const int n = numEntries();
  MinHeap heap(n);
  for (int e = 0; e < n; ++e) {
    HeapEntry entry;
    const size_t ue = static_cast<size_t>(e);
    entry.key = static_cast<double>(
        samples[static_cast<size_t>(entryClass[ue])][static_cast<size_t>(entryIndex[ue])].caseNumber);
    entry.value = e;
    heap.Push(entry);
  }
  std::vector<int> newClass, newIndex;
  newClass.reserve(static_cast<size_t>(n));
  newIndex.reserve(static_cast<size_t>(n));
  HeapEntry top;
  while (heap.Pop(&top)) {
    newClass.push_back(entryClass[static_cast<size_t>(top.value)]);
    newIndex.push_back(entryIndex[static_cast<size_t>(top.value)]);
  }
  entryClass.swap(newClass);
  entryIndex.swap(newIndex);
}

void Brain3DSampleSet::init(PbtSampleSetParams& params) {
  EdgSampleSetParams& p = voxelParams(params, "init");
  const int n = p.numTrainingSamples;
  const int r = p.radius;
  const int K = p.numClasses > 0 ? p.numClasses : 0;
  const std::string data = NameText(p.dataFolder);
  const std::string out = NameText(p.outFolder);

  MakeFolderOf(out);
  ensureSample(p);
  const bool bootstrap = p.classifier != nullptr;
  // When a classifier is given, applyClassifier runs before the loop, which then reads a mask per
  // case from the out folder.
  if (bootstrap) applyClassifier(p, layout::kCaseBootstrapEnding);

  std::vector<std::vector<VoxelSampleRecord>>(static_cast<size_t>(K)).swap(samples);
  setupDraws(n);

  std::vector<int64_t> total(static_cast<size_t>(K), 0), selectable(static_cast<size_t>(K), 0);
  std::vector<uint8_t> on(static_cast<size_t>(K), 1);
  // A class stops taking records after the case in which its selectable voxels reach stopFactor *
  // n. Example: stopFactor 5 and n = 1000 give 5000. stopFactor is truncated to an integer first.
  const int64_t stopAt = static_cast<int64_t>(p.stopFactor) * n;
  for (int i = 0; i < p.numTrain; ++i) {
    HeapMatrix3D<unsigned char> labels;
    const std::string labelName = layout::CaseFile(data, i, layout::kCaseLabelsEnding);
    labels.Load(labelName);
    // Load's result is not checked; only an empty volume makes the case give nothing.
    if (labels.NumElements() == 0) continue;  // an unreadable label volume gives no samples
    HeapMatrix3D<unsigned char> mask;
    if (bootstrap) {
      const std::string maskName = layout::CaseFile(out, i, layout::kCaseBootstrapEnding);
      mask.Load(maskName);
      // A bootstrap mask of other extents (or an empty one) skips the whole case, totals included.
      if (!SameExtents(mask, labels)) {
        ReportSkippedCase(maskName, i);
        continue;
      }
    }
    std::vector<int64_t> caseTotal(static_cast<size_t>(K), 0), caseSelectable(static_cast<size_t>(K), 0);
    HeapMatrix3D<short> classes;
    buildClassVolume(labels, bootstrap ? &mask : nullptr, r, caseTotal, caseSelectable, classes);

    std::vector<int64_t> offered(static_cast<size_t>(K), 0);
    for (int z = 0; z < classes.dim0(); ++z) {
      for (int y = 0; y < classes.dim1(); ++y) {
        for (int x = 0; x < classes.dim2(); ++x) {
          const int c = classes[z][y][x];
          if (c < 0 || c >= K || !on[static_cast<size_t>(c)]) continue;
          VoxelSampleRecord record;
          record.caseNumber = LowShort(i);
          record.z = LowShort(z);
          record.y = LowShort(y);
          record.x = LowShort(x);
          const size_t uc = static_cast<size_t>(c);
          // seen counts the voxels of this class offered in earlier cases (selectable) plus those
          // offered so far in this case. It is clamped to fit reservoirAdd's int.
          const int64_t seen = offered[uc] + selectable[uc];
          reservoirAdd(c, n, seen > INT32_MAX ? INT32_MAX : static_cast<int>(seen), record);
          ++offered[uc];
        }
      }
    }
    for (int k = 0; k < K; ++k) {
      const size_t uk = static_cast<size_t>(k);
      total[uk] += caseTotal[uk];
      selectable[uk] += caseSelectable[uk];
      // Switching happens only after a whole case, so a class may run past stopAt within the case
      // that crosses it.
      if (selectable[uk] >= stopAt) on[uk] = 0;
    }
  }

  VectorQo<int> counts(K);
  for (int k = 0; k < K; ++k) counts[k] = static_cast<int>(samples[static_cast<size_t>(k)].size());

  VectorQo<float> W(K);
  float sum = 0.0f;
  // An empty weight vector means the first init of a training. Example: kept counts {100, 50} with
  // totals {10000, 500} give W {0.667, 0.333} and voxel weights {6.67e-5, 6.67e-4}.
  if (p.classVoxelWeights.rows * p.classVoxelWeights.cols == 0) {
    // The first init of a training fixes the weight of one voxel of each class.
    p.meanClassVoxels.SetSize(K);
    for (int k = 0; k < K; ++k) {
      p.meanClassVoxels[k] =
          p.numTrain > 0 ? static_cast<double>(selectable[static_cast<size_t>(k)]) / p.numTrain : 0.0;
      W[k] = static_cast<float>(counts[k]);
      sum += W[k];
    }
    if (sum != 0.0f) {
      for (int k = 0; k < K; ++k) W[k] /= sum;
    }
    p.classVoxelWeights.SetSize(K);
    for (int k = 0; k < K; ++k) {
      const int64_t t = total[static_cast<size_t>(k)];
      p.classVoxelWeights[k] = t != 0 ? W[k] / static_cast<double>(t) : 0.0;
    }
  } else {
    // Later inits reuse the stored voxel weights. W becomes selectable voxels times that weight,
    // normalised, and classes beyond the stored weights get 0.
    const int known = p.classVoxelWeights.rows * p.classVoxelWeights.cols;
    for (int k = 0; k < K; ++k) {
      const double w = k < known ? p.classVoxelWeights[k] : 0.0;
      W[k] = static_cast<float>(static_cast<double>(selectable[static_cast<size_t>(k)]) * w);
      sum += W[k];
    }
    if (sum != 0.0f) {
      for (int k = 0; k < K; ++k) W[k] /= sum;
    }
  }

  setClassCounts(counts, W);
  for (int k = 0; k < K; ++k) {
    const int64_t t = total[static_cast<size_t>(k)];
    // A class without any voxel has mass 0 rather than 0 / 0.
    setClassMass(k, t != 0 ? static_cast<double>(selectable[static_cast<size_t>(k)]) / static_cast<double>(t) : 0.0);
  }
  // Entries must exist before sortSamples reorders them by case.
  buildEntries();
  sortSamples();
  maskRareClasses(n - 10);
}

void Brain3DSampleSet::selectSamples(const std::vector<VectorQo<double>>& sel) {
  const int K = numLabels();
  std::vector<int> oldCount(static_cast<size_t>(K));
  // Counts are taken before the base selection so that only classes whose count changed are
  // filtered below.
  for (int c = 0; c < K; ++c) oldCount[static_cast<size_t>(c)] = classCount[c];
  PbtMSampleSet::selectSamples(sel);
  for (int c = 0; c < K && c < static_cast<int>(samples.size()); ++c) {
    if (classCount[c] == oldCount[static_cast<size_t>(c)]) continue;
    const size_t uc = static_cast<size_t>(c);
    std::vector<VoxelSampleRecord> kept;
    kept.reserve(static_cast<size_t>(classCount[c]));
    const VectorQo<double>* factors = uc < sel.size() ? &sel[uc] : nullptr;
    const int nFactors = factors != nullptr ? factors->rows * factors->cols : 0;
    for (size_t i = 0; i < samples[uc].size(); ++i) {
      // Record i is kept only when its factor is positive. A class without factors, or records
      // beyond them, are dropped.
      const double f = static_cast<int>(i) < nFactors ? (*factors)[static_cast<int>(i)] : 0.0;
      if (f > 0.0) kept.push_back(samples[uc][i]);
    }
    samples[uc].swap(kept);
  }
  // Re-sorting is needed because the base selection rebuilds the entries.
  sortSamples();
}

void Brain3DSampleSet::resampleFrom(PbtSampleSet* target, int maxPositives, int maxNegatives) {
  // The base resample fills the target's entries with indices into this set's class lists. The
  // loop below turns each into an index into the target's own positive or negative list.
  PbtMSampleSet::resampleFrom(target, maxPositives, maxNegatives);
  Edg3DSampleSet* voxels = dynamic_cast<Edg3DSampleSet*>(target);
  if (voxels == nullptr) FatalExit(1, "Brain3DSampleSet::resampleFrom: the target is not a voxel sample set\n");
  voxels->posRecords.clear();
  voxels->negRecords.clear();
  voxels->reset();
  while (voxels->hasNext()) {
    voxels->next();
    int j = 0;
    uint16_t c = 0;
    voxels->getCurrentEntry(j, c);
    // Entries of inactive classes keep their original index and flag.
    if (!isActiveClass(c)) continue;
    const VoxelSampleRecord& record = samples[c][static_cast<size_t>(j)];
    if (isPositiveClass(c)) {
      voxels->setCurrentEntry(static_cast<int>(voxels->posRecords.size()), 1);
      voxels->posRecords.push_back(record);
    } else {
      voxels->setCurrentEntry(static_cast<int>(voxels->negRecords.size()), 0);
      voxels->negRecords.push_back(record);
    }
  }
  voxels->drawSamples();
}

// Copies each case's bootstrap mask from the parent node folder into this node's out folder; a
// missing or empty mask is skipped.
void Brain3DSampleSet::saveBootstrap(PbtSampleSetParams& params) {
  EdgSampleSetParams& p = voxelParams(params, "saveBootstrap");
  const std::string out = NameText(p.outFolder);
  MakeFolderOf(out);
  const std::string parent = ParentNodeFolder(out);
  for (int i = 0; i < p.numTrain; ++i) {
    HeapMatrix3D<unsigned char> mask;
    mask.Load(layout::CaseFile(parent, i, layout::kCaseBootstrapEnding));
    if (mask.NumElements() > 0) SaveOrDie(mask, layout::CaseFile(out, i, layout::kCaseBootstrapEnding));
  }
}

// ---- lift factor ---------------------------------------------------------------------

double Brain3DSampleSet::liftFactor(RF& a, RF& b) {
  // The sums are taken before Normalize so the two distributions keep their relative sizes in the
  // precision below.
  const double sa = a.pdf.Sum();
  const double sb = b.pdf.Sum();
  a.Normalize();
  b.Normalize();
  a.BuildCdf();
  b.BuildCdf();
  double best = 0.0;
  double threshold = 1.0;
  // Scans 21 thresholds, 0 to 1 in steps of 0.05, with the steps accumulated in double.
  for (double x = 0.0; x <= 1.0; x += 0.05) {
    const double recall = 1.0 - a.CdfLookup(x);
    const double above = sa * recall;
    const double all = above + sb * (1.0 - b.CdfLookup(x));
    const double precision = all > 0.0 ? above / all : 0.0;
    // This is min(precision, recall); the strict > keeps the first threshold that reaches the best
    // score.
    const double score = 0.5 * ((precision + recall) - std::fabs(recall - precision));
    if (score > best) {
      best = score;
      threshold = x;
    }
  }
  // A best threshold strictly between 0 and 0.5 raises the factor. Example: 0.1 gives 0.5 / 0.1 /
  // 1.5 = 3.33, and 0.35 gives 0.95, raised to 1. If no score is above 0, the threshold stays 1.0
  // and the factor is 1.
  if (threshold < 0.5 && threshold > 0.0) return std::fmax(1.0, 0.5 / threshold / 1.5);
  return 1.0;
}
