/*
 * Computes a posterior from the base tree, shifts weight toward classes 5 and 6 and away from
 * class 0, and, when the optional hip tree loaded, replaces classes 1 and 2 with that tree's
 * scaled posterior and rescales the others. Load reads the base tree, tries the hip tree, builds
 * the provider and only then checks the hip tree's features. Any failure of the hip tree drops it
 * without failing the load. EvaluatePosterior checks the hip tree's class posterior to decide
 * whether Combine receives a second posterior.
 */
#include "models/Kro_AppearDiscrmModelVeskSepHippo.h"

#include <cmath>
#include <cstdio>

#include "features/Object3DSample.h"
#include "platform/FolderSnapshot.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

bool Kro_AppearDiscrmModelVeskSepHippo::Load(FolderSnapshot& folder, int n, int r, std::string& fault) {
  if (!LoadSingleTree(folder, n, r, fault)) return false;
  const std::string hipPath = folder.PathOf(layout::kHippoClassifier);
  bool hipRead = false;
  std::string hipFault;
  // A missing hip file is skipped silently; only one that is there but does not read prints the
  // warning.
  if (!folder.Read(layout::kHippoClassifier).Missing()) {
    hipRead = LoadTree(hipClassifier, folder, layout::kHippoClassifier, hipFault);
    if (!hipRead) {
      PrintProblem(hipFault);
      PrintProblem("warning: hippocampus classifier not used");
    }
  }
  BuildProvider(n, r);
  // The feature check waits for BuildProvider, and only a tree that read is checked; the hip fault
  // never reaches `fault`, so the load's result is FinishLoad's alone.
  if (hipRead && !CheckTreeFeatures(hipClassifier, hipPath, hipFault)) {
    // Emptied: without a posterior the combination leaves the hip tree out.
    hipClassifier.deleteChildren();
    delete hipClassifier.nodeClassifier;
    hipClassifier.nodeClassifier = nullptr;
    hipClassifier.classPosterior = VectorQo<double>();
    PrintProblem(hipFault);
    PrintProblem("warning: hippocampus classifier not used");
  }
  return FinishLoad(folder, fault);
}

void Kro_AppearDiscrmModelVeskSepHippo::Combine(VectorQo<double>& p, const VectorQo<double>* q) {
  if (ElementCount(p) < 7) return;
  // A posterior already at least 0.97 for class 0, or NaN there, is left as the tree gave it.
  if (p[0] >= 0.97 || std::isnan(p[0])) return;
  p[5] *= 1.4;
  p[6] *= 1.3;
  p[0] *= 0.8;
  const double sum = p.Sum();
  if (sum != 0.0) p = p / sum;
  if (q == nullptr || ElementCount(*q) < 3) return;
  // r is the mass the other classes hold before classes 1 and 2 are replaced. Example: p[1] = p[2]
  // = 0.1 gives r = 0.8; q[1] = q[2] = 0.25 gives p[1] = p[2] = 0.3 and t = 0.4, so every other
  // entry is halved and p again sums to 1.
  const double r = 1.0 - p[1] - p[2];
  p[1] = 1.2 * (*q)[1];
  p[2] = 1.2 * (*q)[2];
  const double rest = 1.0 - p[1] - p[2];
  // When 1.2 (q[1] + q[2]) exceeds 1, t is 0 and every class other than 1 and 2 becomes 0.
  const float t = static_cast<float>(rest > 0.0 ? rest : 0.0);
  if (r > 0.0) {
    for (int i = 0; i < ElementCount(p); ++i)
      if (i != 1 && i != 2) p[i] = t * p[i] / r;
  }
}

void Kro_AppearDiscrmModelVeskSepHippo::EvaluatePosterior(Object3DSample& sample, VectorQo<double>& scratch,
                                                          VectorQo<double>& out, int z, int y, int x, int) const {
  // When the base tree yields no posterior, out stays as that call left it and no combination
  // runs.
  if (!InnerTreePosterior(classifier, sample, scratch, out, z, y, x)) return;
  if (ElementCount(hipClassifier.classPosterior) > 0) {
    VectorQo<double> q;
    hipClassifier.treePosterior(q, &sample);
    Combine(out, &q);
  } else {
    Combine(out, nullptr);
  }
}
