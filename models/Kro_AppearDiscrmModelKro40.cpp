#include "models/Kro_AppearDiscrmModelKro40.h"

#include <cerrno>
#include <cstdio>

#include "features/FeatureFlags.h"
#include "features/Object3DSample.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/FolderSnapshot.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

bool Kro_AppearDiscrmModelKro40::Load(FolderSnapshot& folder, int n, int r, std::string& fault) {
  radius = static_cast<int16_t>(r);
  numClasses = static_cast<int16_t>(n);

  std::vector<std::string> passPaths;
  const std::string first = folder.PathOf(layout::kClassifier);
  if (!LoadTree(classifier, folder, layout::kClassifier, fault) || !CheckClassCount(classifier, first, fault))
    return false;
  passPaths.push_back(first);
  classifier.setSoftDescent(1);
  extraTrees.clear();
  classifiers.assign(1, &classifier);
  for (int d = 1; d <= kMaxPassFiles; ++d) {
    const std::string name = layout::TreeFile(d);
    if (folder.Read(name).Missing()) continue;  // missing numbers are skipped
    const std::string path = folder.PathOf(name);
    auto tree = std::make_unique<PbtMClassTree>();
    if (!LoadTree(*tree, folder, name, fault) || !CheckClassCount(*tree, path, fault)) return false;
    passPaths.push_back(path);
    tree->setSoftDescent(1);
    classifiers.push_back(tree.get());
    extraTrees.push_back(std::move(tree));
  }
  const std::string edgePath = folder.PathOf(layout::kEdgeClassifier);
  bool edgeRead = false;
  if (!folder.Read(layout::kEdgeClassifier).Missing()) {
    // The edge tree only serves the boundary evolution; a bad one is dropped.
    std::string edgeFault;
    edgeRead = LoadTree(edgeClassifier, folder, layout::kEdgeClassifier, edgeFault);
    if (!edgeRead) {
      PrintProblem(edgeFault);
      PrintProblem("warning: edge classifier not used");
    }
  }
  classifier.setSoftDescent(1);

  BuildProvider(n, r);
  // The atlas feature reads the folder's atlas until the caller gives the region labels
  // (Kro_AppearanceAll::Load with labels): from the bytes read with the folder, never by
  // a path, which may lead to another version of the folder by then.
  const FolderSnapshot::File& atlas = folder.Read(layout::kAtlas);
  if (atlas.error == 0 && !atlas.released) provider->getAtlasVolume().Load3dmBytes(atlas.bytes);
  // Every tree is checked against the pool it is evaluated with before any voxel is.
  for (size_t k = 0; k < classifiers.size(); ++k)
    if (!CheckTreeFeatures(*classifiers[k], passPaths[k], fault)) return false;
  std::string edgeFault;
  if (edgeRead && !CheckTreeFeatures(edgeClassifier, edgePath, edgeFault)) {
    // Emptied to a bare leaf: without children it answers no edge probability.
    edgeClassifier.deleteChildren();
    delete edgeClassifier.nodeClassifier;
    edgeClassifier.nodeClassifier = nullptr;
    PrintProblem(edgeFault);
    PrintProblem("warning: edge classifier not used");
  }
  if (!LoadKnown(folder, fault)) return false;
  if (!LoadProbLift(folder, fault)) return false;
  NoteFeatures();
  return true;
}

bool Kro_AppearDiscrmModelKro40::LoadKnown(FolderSnapshot& folder, std::string& fault) {
  known.Release();
  knownPath.clear();
  const FolderSnapshot::File& file = folder.Read(layout::kKnown);
  if (file.Missing()) return true;  // no voxel is fixed
  const std::string path = folder.PathOf(layout::kKnown);
  const bool regular = file.error != EISDIR && file.error != ENODEV;
  const bool loaded = regular && file.error == 0 && !file.released && known.Load3dmBytes(file.bytes);
  folder.Release(layout::kKnown);
  if (!loaded) {
    known.Release();
    fault = FormatText("Cannot read the known-class volume %s%s", ShownPath(path).c_str(),
                       regular ? "" : ": not a regular file");
    return false;
  }
  knownPath = path;
  return true;
}

bool Kro_AppearDiscrmModelKro40::KnownFitsBox(const SubVolume& b, const std::string& settingsPath,
                                              std::string* error) const {
  if (knownPath.empty()) return true;
  const int d0 = b.z1 - b.z0 + 1, d1 = b.y1 - b.y0 + 1, d2 = b.x1 - b.x0 + 1;
  if (known.dim0() == d0 && known.dim1() == d1 && known.dim2() == d2) return true;
  // Either file may be the stale one (an update stopped between the two): both are named.
  if (error)
    *error = FormatText("Cannot use the known-class volume %s: it has %d x %d x %d voxels, the box of %s %d x %d x %d",
                        ShownPath(knownPath).c_str(), known.dim2(), known.dim1(), known.dim0(),
                        ShownPath(settingsPath).c_str(), d2, d1, d0);
  return false;
}

bool Kro_AppearDiscrmModelKro40::KnownOrTreePosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                      VectorQo<double>& out, int z, int y, int x, int k) const {
  if (!InsideInner(z, y, x) || k < 0 || k >= NumPasses()) {
    OneHot(out, 0);
    return false;
  }
  Position(sample, z, y, x);
  const int kz = z - box.z0, ky = y - box.y0, kx = x - box.x0;
  const int c = known.IsInside(kz, ky, kx) ? known(kz, ky, kx) : numClasses + 1;
  if (c < numClasses) {
    OneHot(out, c);
  } else {
    TreePosterior(*classifiers[k], sample, scratch, out);
  }
  return true;
}

void Kro_AppearDiscrmModelKro40::EvaluatePosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                   VectorQo<double>& out, int z, int y, int x, int k) const {
  if (KnownOrTreePosterior(sample, scratch, out, z, y, x, k)) ApplyLift(out);
}

void Kro_AppearDiscrmModelKro40::EvaluateContextPosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                          VectorQo<double>& out, int z, int y, int x,
                                                          int k) const {
  // Training's maps hold the posterior divided by its sum, without lift factors.
  if (KnownOrTreePosterior(sample, scratch, out, z, y, x, k)) out.NormalizeSum();
}

float Kro_AppearDiscrmModelKro40::EdgeProbabilityWith(Object3DSample& sample, int z, int y, int x) const {
  if (!edgeClassifier.hasChildren() || !InsideInner(z, y, x)) return 0.0f;
  Position(sample, z, y, x);
  VectorQo<double> p;
  edgeClassifier.treePosterior(p, &sample);
  return ElementCount(p) > 1 ? static_cast<float>(p[1]) : 0.0f;
}
