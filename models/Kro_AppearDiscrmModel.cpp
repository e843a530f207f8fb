/*
 * Turns a byte volume into per-voxel class posteriors from multi-class trees over a box of it, and
 * from those into probability maps, labels or an edge volume. BuildProvider must come before
 * SetVolume, which reads `radius` and hands the cropped volume to `provider`. SetVolume in turn
 * fixes `sourceVolume`, `box` and `innerBox`, which every later evaluation reads. The evaluations
 * share the work by rows of the box: worker 0 evaluates with `provider` and the other workers with
 * copies of it. In context runs, each pass's maps are handed back to `provider` before the next
 * pass.
 */
#include "models/Kro_AppearDiscrmModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "features/Object3DSample.h"
#include "features/VoxelSampleRecord.h"
#include "models/FirstFeatureOutsidePool.h"
#include "models/LabelsFromProbabilities.h"
#include "models/LiftFactors.h"
#include "models/ProbabilityByte.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/Conversions.h"
#include "platform/NativePath.h"
#include "platform/FolderSnapshot.h"
#include "platform/ParallelFor.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

namespace {

// Extents of a box with inclusive bounds; for example, x0 = 2 and x1 = 5 give 4.
int BoxDim0(const SubVolume& b) { return b.z1 - b.z0 + 1; }
int BoxDim1(const SubVolume& b) { return b.y1 - b.y0 + 1; }
int BoxDim2(const SubVolume& b) { return b.x1 - b.x0 + 1; }

}  // namespace

Kro_AppearDiscrmModel::Kro_AppearDiscrmModel() = default;

// `sourceVolume` is only pointed at, so it is cleared, not deleted.
Kro_AppearDiscrmModel::~Kro_AppearDiscrmModel() {
  sourceVolume = nullptr;
  provider.reset();
  classifiers.clear();
  extraTrees.clear();
}

// Whether or not the load succeeds, the file's bytes are released afterwards. On failure, `fault`
// holds the message.
bool Kro_AppearDiscrmModel::LoadTree(PbtMClassTree& tree, FolderSnapshot& folder, const std::string& name,
                                     std::string& fault) {
  const std::string path = folder.PathOf(name);
  const FolderSnapshot::File& file = folder.Read(name);
  bool loaded = false;
  // A read error, or a file already released from the snapshot, counts as unopenable.
  if (file.error != 0 || file.released) {
    fault = "Unable to open classifier file: " + ShownPath(path);
  } else {
    loaded = tree.loadBytes(file.bytes, path, &fault);
    // The loader may fail without a message; a generic one is supplied so that `fault` is never
    // empty on failure.
    if (!loaded && fault.empty()) fault = "cannot load classifier " + ShownPath(path);
  }
  folder.Release(name);  // the tree holds what it needs
  return loaded;
}

// The tree's posterior vector must have exactly `numClasses` entries; otherwise `fault` names both
// counts.
bool Kro_AppearDiscrmModel::CheckClassCount(const PbtMClassTree& tree, const std::string& path,
                                            std::string& fault) const {
  const int k = ElementCount(tree.classPosterior);
  if (k == numClasses) return true;
  fault = FormatText("classifier %s gives %d class posteriors, but NumberofClasses is %d", ShownPath(path).c_str(), k,
                     static_cast<int>(numClasses));
  return false;
}

bool Kro_AppearDiscrmModel::CheckTreeFeatures(const PbtMClassTree& tree, const std::string& path,
                                              std::string& fault) const {
  std::vector<PbtFid> fids;
  tree.collectFeatures(fids);
  // Without a provider, there is no pool, so a tree with any feature fails on its first one, and a
  // tree without features passes. With a provider, a negative index means every feature is in the
  // pool.
  const int outside = provider ? FirstFeatureOutsidePool(fids, provider->featurePool) : (fids.empty() ? -1 : 0);
  if (outside < 0) return true;
  fault = FormatText("classifier %s names a feature outside the model's feature pool: %s", ShownPath(path).c_str(),
                     DescribeFeatureFields(fids[static_cast<size_t>(outside)]).c_str());
  return false;
}

// The old provider is freed before the new one is built. The class count and radius are stored
// narrowed to int16_t.
void Kro_AppearDiscrmModel::BuildProvider(int n, int r) {
  provider.reset();
  provider = std::make_unique<Object3DSample>(n, r);
  radius = static_cast<int16_t>(r);
  numClasses = static_cast<int16_t>(n);
}

// `usesAtlas` becomes true when any feature of any loaded tree is of kind 't'. PrepareEvaluation
// reads it.
void Kro_AppearDiscrmModel::NoteFeatures() {
  std::vector<PbtFid> fids;
  for (const PbtMClassTree* tree : classifiers) tree->collectFeatures(fids);
  usesAtlas = false;
  for (const PbtFid& f : fids)
    if (f.kind == 't') usesAtlas = true;
}

// `sourceVolume` is cleared first, so a failed call leaves no volume set. The box is clipped to
// the volume: for dim0 x dim1 x dim2 = 10 x 20 x 30, the whole box is (0, 0, 0, 29, 19, 9).
bool Kro_AppearDiscrmModel::SetVolume(const HeapMatrix3D<unsigned char>& volume, const char* folder,
                                      const char* name, const SubVolume* givenBox) {
  sourceVolume = nullptr;
  if (volume.NumElements() == 0) {
    PrintProblem("the volume to segment is empty");
    return false;
  }
  const SubVolume whole(0, 0, 0, volume.dim2() - 1, volume.dim1() - 1, volume.dim0() - 1);
  SubVolume b = givenBox ? *givenBox : whole;
  b.Intersect(whole);
  // This is reached only with a given box, because the whole box of a non-empty volume is never
  // empty.
  if (b.x1 < b.x0 || b.y1 < b.y0 || b.z1 < b.z0) {
    PrintProblemF("the box %d %d %d %d %d %d does not overlap the volume of %d x %d x %d voxels",
                  givenBox->x0, givenBox->y0, givenBox->z0, givenBox->x1, givenBox->y1, givenBox->z1, volume.dim2(),
                  volume.dim1(), volume.dim0());
    return false;
  }
  sourceVolume = &volume;
  box = b;
  const int r = radius;
  // The inner box shrinks each side by the radius; x 0..29 with r = 3 gives 3..26. It is empty
  // when the box is narrower than 2r + 1.
  innerBox = SubVolume(b.x0 + r, b.y0 + r, b.z0 + r, b.x1 - r, b.y1 - r, b.z1 - r);
  // The clipped box has the volume's element count only when it is the whole volume, so then no
  // crop is needed.
  const int64_t boxCount = int64_t{BoxDim0(b)} * BoxDim1(b) * BoxDim2(b);
  if (provider) {
    if (boxCount != volume.NumElements()) {
      HeapMatrix3D<unsigned char> crop;
      CropVolume(crop, volume, b);
      provider->setVolume(crop);
    } else {
      provider->setVolume(volume);
    }
  }
  // The edge volume is loaded only for a name longer than one character; a null folder is treated
  // as "".
  if (name != nullptr && std::string(name).size() > 1) LoadEdgeVolume(folder ? folder : "", name);
  return true;
}

// Tests source coordinates against the inclusive inner box.
bool Kro_AppearDiscrmModel::InsideInner(int z, int y, int x) const {
  return z >= innerBox.z0 && z <= innerBox.z1 && y >= innerBox.y0 && y <= innerBox.y1 && x >= innerBox.x0 &&
         x <= innerBox.x1;
}

void Kro_AppearDiscrmModel::OneHot(VectorQo<double>& out, int c) const {
  out.SetSize(numClasses);
  out.Fill(0.0);
  if (c >= 0 && c < numClasses) out[c] = 1.0;
}

// Outside the inner box, the tree is not consulted: the result is one-hot class 0 and the return
// value is false.
bool Kro_AppearDiscrmModel::InnerTreePosterior(const PbtMClassTree& tree, Object3DSample& sample,
                                               VectorQo<double>& scratch, VectorQo<double>& out, int z, int y,
                                               int x) const {
  if (!InsideInner(z, y, x)) {
    OneHot(out, 0);
    return false;
  }
  Position(sample, z, y, x);
  TreePosterior(tree, sample, scratch, out);
  return true;
}

// The provider holds the volume cropped to the box, so positions are passed relative to the box
// origin.
void Kro_AppearDiscrmModel::Position(Object3DSample& sample, int z, int y, int x) const {
  VoxelSampleRecord record;
  record.caseNumber = -1;  // keep the volumes the sample holds
  record.z = LowShort(z - box.z0);
  record.y = LowShort(y - box.y0);
  record.x = LowShort(x - box.x0);
  sample.setPosition(record);
}

// The tree's posterior is fitted to `numClasses` entries: missing ones become 0 and extra ones are
// dropped.
void Kro_AppearDiscrmModel::TreePosterior(const PbtMClassTree& tree, Object3DSample& sample,
                                          VectorQo<double>& scratch, VectorQo<double>& out) const {
  tree.treePosterior(scratch, &sample);
  out.SetSize(numClasses);
  const int have = ElementCount(scratch);
  for (int i = 0; i < numClasses; ++i) out[i] = i < have ? scratch[i] : 0.0;
}

// Only the first min(size of out, size of lift) entries are scaled; then the whole vector is
// renormalised to sum 1.
void Kro_AppearDiscrmModel::ApplyLift(VectorQo<double>& out) const {
  const int n = ElementCount(out) < ElementCount(lift) ? ElementCount(out) : ElementCount(lift);
  for (int i = 0; i < n; ++i) out[i] *= lift[i];
  out.NormalizeSum();
}

// Without a provider, the answer is one-hot class 0.
void Kro_AppearDiscrmModel::Posterior(VectorQo<double>& out, int z, int y, int x, int k) {
  if (!provider) {
    OneHot(out, 0);
    return;
  }
  VectorQo<double> scratch;
  EvaluatePosterior(*provider, scratch, out, z, y, x, k);
}

void Kro_AppearDiscrmModel::PrepareEvaluation() {
  if (!provider || !usesAtlas || provider->getAtlasVolume().NumElements() > 0) return;
  // The atlas feature loads gAtlasPath on first use; do that use here, once.
  PbtFid atlasFeature;
  atlasFeature.kind = 't';
  provider->computeFeature(atlasFeature);
}

// There are min(WorkerCount, max(items, 1)) workers, and all but worker 0 get a copy; for example,
// 8 workers and 3 items give 2 copies. If any copy fails, the result is empty and the work runs on
// worker 0 alone.
std::vector<std::unique_ptr<Object3DSample>> Kro_AppearDiscrmModel::WorkerSamples(int items) const {
  std::vector<std::unique_ptr<Object3DSample>> copies;
  const int workers = std::min(WorkerCount(), std::max(items, 1));
  for (int w = 1; w < workers; ++w) {
    copies.emplace_back(provider->workerCopy());
    if (!copies.back()) return {};  // a provider that cannot be copied works alone
  }
  return copies;
}

// When there are fewer samples (copies plus the provider) than min(WorkerCount, rows) workers,
// every row runs in order on worker 0. This also covers the empty result of a failed copy.
void Kro_AppearDiscrmModel::ForEachRow(int rows, size_t copies, const std::function<void(int, int)>& body) {
  if (copies + 1 < static_cast<size_t>(std::min(WorkerCount(), std::max(rows, 1)))) {
    for (int row = 0; row < rows; ++row) body(row, 0);
  } else {
    ParallelFor(0, rows, body);
  }
}

// Each map is sized to the box and zeroed. For context runs, every pass but the last goes through
// ContextPass; the last pass, and every pass of a run without context, evaluates each voxel of the
// box.
void Kro_AppearDiscrmModel::RunPasses(HeapMatrix3D<unsigned char>* probs, int passes, bool withContext) {
  const int d0 = BoxDim0(box), d1 = BoxDim1(box), d2 = BoxDim2(box);
  for (int c = 0; c < numClasses; ++c) {
    probs[c].SetSize(d0, d1, d2);
    probs[c].Fill(0);
  }
  PrepareEvaluation();
  // One item per row of the box; worker 0 evaluates with the provider, the others
  // with copies of it taken after the atlas is loaded, so no worker opens a file.
  const int rows = d0 * d1;
  std::vector<std::unique_ptr<Object3DSample>> copies = WorkerSamples(rows);
  for (int k = 0; k < passes; ++k) {
    if (withContext && k + 1 < passes) {
      ContextPass(probs, k, copies);
    } else {
      ForEachRow(rows, copies.size(), [&](int row, int w) {
        Object3DSample& sample = w == 0 ? *provider : *copies[w - 1];
        // Vectors of the row's own: workers never share a cache line of them.
        VectorQo<double> scratch, out(numClasses);
        // Row index = dz * d1 + dy; for example, d1 = 20 and row 45 give dz 2 and dy 5.
        const int dz = row / d1, dy = row % d1;
        for (int dx = 0; dx < d2; ++dx) {
          EvaluatePosterior(sample, scratch, out, box.z0 + dz, box.y0 + dy, box.x0 + dx, k);
          for (int c = 0; c < numClasses; ++c) probs[c](dz, dy, dx) = ProbabilityByte(out[c]);
        }
      });
    }
    // Without context, the provider's context volumes are left untouched and the observer is not
    // called.
    if (!withContext) continue;
    if (passObserver) passObserver(k, probs);
    // The copies read the provider's maps.
    provider->setContextVolumes(probs);
    std::printf("context iteration %d\n", k + 1);
    std::fflush(stdout);
  }
}

void Kro_AppearDiscrmModel::ContextPass(HeapMatrix3D<unsigned char>* probs, int k,
                                        const std::vector<std::unique_ptr<Object3DSample>>& copies) {
  // Training computes its maps on every second voxel along each axis, from the radius up
  // to below the extent minus the radius (the inner box), and leaves class 0 at 255 and
  // the other classes at 0 elsewhere; the next tree learnt its context features from
  // such maps, so they are handed on the same way.
  for (int c = 0; c < numClasses; ++c) probs[c].Fill(c == 0 ? 255 : 0);
  const int r = radius;
  // This counts the even steps from r up to below extent - r. Extent 10 with r = 2 gives (10 - 4 +
  // 1) / 2 = 3, that is offsets 2, 4, 6; extent 4 with r = 2 gives 0.
  const auto steps = [r](int extent) { return extent - 2 * r > 0 ? (extent - 2 * r + 1) / 2 : 0; };
  const int nz = steps(BoxDim0(box)), ny = steps(BoxDim1(box)), nx = steps(BoxDim2(box));
  ForEachRow(nz * ny, copies.size(), [&](int row, int w) {
    Object3DSample& sample = w == 0 ? *provider : *copies[w - 1];
    VectorQo<double> scratch, out(numClasses);
    // Grid row index = (dz - r) / 2 * ny + (dy - r) / 2, so each row is one z, y line of the
    // sparse grid.
    const int dz = r + 2 * (row / ny), dy = r + 2 * (row % ny);
    for (int i = 0; i < nx; ++i) {
      const int dx = r + 2 * i;
      EvaluateContextPosterior(sample, scratch, out, box.z0 + dz, box.y0 + dy, box.x0 + dx, k);
      for (int c = 0; c < numClasses; ++c) probs[c](dz, dy, dx) = ProbabilityByte(out[c]);
    }
  });
}

// Here a context pass evaluates the same posterior as a full pass; only the set of voxels differs.
void Kro_AppearDiscrmModel::EvaluateContextPosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                     VectorQo<double>& out, int z, int y, int x, int k) const {
  EvaluatePosterior(sample, scratch, out, z, y, x, k);
}

// The first argument is not used. Without caller maps, temporary ones are used and discarded.
// Clearing the context volumes afterwards keeps later evaluations from seeing this run's maps.
bool Kro_AppearDiscrmModel::Segment(const HeapMatrix3D<unsigned char>*, HeapMatrix3D<unsigned char>& labels,
                                    float weight, HeapMatrix3D<unsigned char>* probs) {
  if (!sourceVolume || !provider || numClasses < 1) return false;
  std::vector<HeapMatrix3D<unsigned char>> own;
  if (probs == nullptr) {
    own.resize(numClasses);
    probs = own.data();
  }
  RunPasses(probs, NumPasses(), true);
  provider->clearContextVolumes();
  LabelsFromProbabilities(probs, labels, weight);
  return true;
}

// One pass without context: the maps are the plain posteriors, and the provider's context volumes
// are not set.
void Kro_AppearDiscrmModel::ProbabilityMaps(HeapMatrix3D<unsigned char>* probs) {
  if (!sourceVolume || !provider || probs == nullptr || numClasses < 1) return;
  RunPasses(probs, 1, false);
}

// Evaluates pass 0 at every second voxel from the box origin and keeps the most probable class. It
// then keeps the largest components and writes each half-resolution label back into a source-sized
// map.
void Kro_AppearDiscrmModel::FastLabelMap(HeapMatrix3D<unsigned char>& labels, bool secondComponent) {
  if (!sourceVolume || !provider) return;
  HeapMatrix3D<unsigned char> work;
  // Odd extents drop their last voxel; an extent of 7 gives 3 cells, at offsets 0, 2 and 4.
  work.SetSize(BoxDim0(box) / 2, BoxDim1(box) / 2, BoxDim2(box) / 2);
  work.Fill(0);
  PrepareEvaluation();
  const int rows = work.dim0() * work.dim1();
  std::vector<std::unique_ptr<Object3DSample>> copies = WorkerSamples(rows);
  ForEachRow(rows, copies.size(), [&](int row, int w) {
    Object3DSample& sample = w == 0 ? *provider : *copies[w - 1];
    VectorQo<double> scratch, out(numClasses);
    const int i = row / work.dim1(), j = row % work.dim1();
    for (int l = 0; l < work.dim2(); ++l) {
      EvaluatePosterior(sample, scratch, out, box.z0 + 2 * i, box.y0 + 2 * j, box.x0 + 2 * l, 0);
      work(i, j, l) = LowByte(MaxIndex(out));
    }
  });
  work.KeepLargestComponents(secondComponent);
  const HeapMatrix3D<unsigned char>& src = *sourceVolume;
  labels.SetSize(src.dim0(), src.dim1(), src.dim2());
  labels.Fill(0);
  for (int z = 0; z < src.dim0(); ++z)
    for (int y = 0; y < src.dim1(); ++y)
      for (int x = 0; x < src.dim2(); ++x) {
        // Offsets are halved back onto the work grid; for example, z0 = 10 and z = 15 give wz = 2.
        // Voxels whose cell is outside the grid stay 0.
        const int wz = (z - box.z0) / 2, wy = (y - box.y0) / 2, wx = (x - box.x0) / 2;
        if (work.IsInside(wz, wy, wx)) labels(z, y, x) = work(wz, wy, wx);
      }
}

// Without a provider this is 0; with one, the answer comes from EdgeProbabilityWith, which returns
// 0 here for any voxel.
float Kro_AppearDiscrmModel::EdgeProbability(int z, int y, int x) {
  return provider ? EdgeProbabilityWith(*provider, z, y, x) : 0.0f;
}

float Kro_AppearDiscrmModel::EdgeProbabilityWith(Object3DSample&, int, int, int) const { return 0.0f; }

// The edge volume has the box's extents. Without a provider, it is filled in order on this thread;
// otherwise it is filled by rows, as the posterior passes are.
void Kro_AppearDiscrmModel::ComputeEdgeVolume() {
  if (!sourceVolume) return;
  const int d0 = BoxDim0(box), d1 = BoxDim1(box), d2 = BoxDim2(box);
  edgeVolume.SetSize(d0, d1, d2);
  if (!provider) {
    for (int dz = 0; dz < d0; ++dz)
      for (int dy = 0; dy < d1; ++dy)
        for (int dx = 0; dx < d2; ++dx)
          edgeVolume(dz, dy, dx) = ProbabilityByte(EdgeProbability(box.z0 + dz, box.y0 + dy, box.x0 + dx));
    return;
  }
  PrepareEvaluation();
  const int rows = d0 * d1;
  std::vector<std::unique_ptr<Object3DSample>> copies = WorkerSamples(rows);
  ForEachRow(rows, copies.size(), [&](int row, int w) {
    Object3DSample& sample = w == 0 ? *provider : *copies[w - 1];
    const int dz = row / d1, dy = row % d1;
    for (int dx = 0; dx < d2; ++dx)
      edgeVolume(dz, dy, dx) =
          ProbabilityByte(EdgeProbabilityWith(sample, box.z0 + dz, box.y0 + dy, box.x0 + dx));
  });
}

// Reads folder + "/" + base name + "_edge.3dm"; it returns whether the load succeeded.
bool Kro_AppearDiscrmModel::LoadEdgeVolume(const std::string& folder, const std::string& name) {
  return edgeVolume.Load(folder + "/" + BaseName(name) + "_edge.3dm");
}

// Reads `numClasses` lift factors into `lift` from the snapshot; on failure, `fault` carries the
// reason.
bool Kro_AppearDiscrmModel::LoadProbLift(FolderSnapshot& folder, std::string& fault) {
  return ReadLiftFactors(folder, numClasses, lift, &fault);
}

// Forwards to the free function of the same name, adding `numClasses`; the global qualifier is
// needed because the member hides it.
void Kro_AppearDiscrmModel::LabelsFromProbabilities(const HeapMatrix3D<unsigned char>* probs,
                                                    HeapMatrix3D<unsigned char>& labels, float weight) {
  ::LabelsFromProbabilities(probs, numClasses, labels, weight);
}
