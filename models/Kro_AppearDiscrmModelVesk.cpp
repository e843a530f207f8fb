/*
 * Loads a model built on one tree. LoadSingleTree reads "clf" and checks its class count.
 * BuildProvider then sets up the feature pool, and FinishLoad checks the tree against that pool,
 * reads the lift factors and makes the tree the only pass. EvaluatePosterior ignores the pass
 * index.
 */
#include "models/Kro_AppearDiscrmModelVesk.h"

#include <cstdio>

#include "features/Object3DSample.h"
#include "platform/FolderSnapshot.h"
#include "volume/FolderLayout.h"

bool Kro_AppearDiscrmModelVesk::LoadSingleTree(FolderSnapshot& folder, int n, int r, std::string& fault) {
  radius = static_cast<int16_t>(r);
  numClasses = static_cast<int16_t>(n);
  return LoadTree(classifier, folder, layout::kClassifier, fault) &&
         CheckClassCount(classifier, folder.PathOf(layout::kClassifier), fault);
}

// Must run after BuildProvider, because CheckTreeFeatures compares against the provider's pool.
bool Kro_AppearDiscrmModelVesk::FinishLoad(FolderSnapshot& folder, std::string& fault) {
  if (!CheckTreeFeatures(classifier, folder.PathOf(layout::kClassifier), fault) || !LoadProbLift(folder, fault))
    return false;
  // One pass with the single tree, so that Segment labels the volume.
  extraTrees.clear();
  classifiers.assign(1, &classifier);
  NoteFeatures();
  // Printed once the load has succeeded, so that a refusal stays a line of its own.
  std::vector<PbtFid> fids;
  classifier.collectFeatures(fids);
  std::printf("tree num of features=%d", static_cast<int>(fids.size()));
  std::fflush(stdout);
  return true;
}

bool Kro_AppearDiscrmModelVesk::Load(FolderSnapshot& folder, int n, int r, std::string& fault) {
  if (!LoadSingleTree(folder, n, r, fault)) return false;
  BuildProvider(n, r);
  return FinishLoad(folder, fault);
}

void Kro_AppearDiscrmModelVesk::EvaluatePosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                  VectorQo<double>& out, int z, int y, int x, int) const {
  // Outside the inner box the class-0 one-hot is returned as is, without lift factors.
  if (!InnerTreePosterior(classifier, sample, scratch, out, z, y, x)) return;
  ApplyLift(out);
}
