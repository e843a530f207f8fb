#pragma once
// Kro_AppearDiscrmModelKro40 (model type 3, written by training): one auto-context
// tree per pass ("clf", then "clf1" .. "clf19" where present, in that order), the
// edge tree "clf_edge" and the known-class volume "known.3dm". A voxel whose known
// class c is below the class count gets the one-hot posterior of c; the others get
// the pass's tree posterior times the lift factors, normalised. The maps a pass hands
// on as context leave the lift factors out, as training's maps do.
#include "models/Kro_AppearDiscrmModel.h"

class Kro_AppearDiscrmModelKro40 : public Kro_AppearDiscrmModel {
 public:
  static constexpr int kMaxPassFiles = 19;

  // "clf" must load; a "clf%d" that is present must load too, each with numClasses
  // classes and only features of the provider's pool; "clf_edge" is optional (one that
  // does not read or names a feature outside the pool is not used); a "known.3dm"
  // that is there must read whole (a missing one fixes no voxel); a "prob_lift.txt"
  // that is there must hold valid factors. The atlas feature's volume is the folder's
  // "atlas.3dm" as read with the folder (until the caller gives the region labels);
  // nothing is read by path.
  bool Load(FolderSnapshot& folder, int numClasses, int radius, std::string& fault) override;
  // True when no known-class volume was read or it has the extents of the box `b`
  // (the box the model will work in, from the settings at `settingsPath`); else false
  // with *error one line naming both files and both extents (columns x rows x slices).
  bool KnownFitsBox(const SubVolume& b, const std::string& settingsPath, std::string* error) const;
  void EvaluatePosterior(Object3DSample& sample, VectorQo<double>& scratch, VectorQo<double>& out, int z, int y,
                         int x, int k) const override;
  // As EvaluatePosterior without the lift factors, which the training's maps never had.
  void EvaluateContextPosterior(Object3DSample& sample, VectorQo<double>& scratch, VectorQo<double>& out, int z,
                                int y, int x, int k) const override;
  // Entry 1 of the edge tree's posterior inside the inner box; 0 outside it and
  // without an edge tree.
  float EdgeProbabilityWith(Object3DSample& sample, int z, int y, int x) const override;

  const HeapMatrix3D<unsigned char>& Known() const { return known; }

 private:
  // The one-hot posterior of a known voxel or the tree's of pass k; outside the inner
  // box (or for a pass that does not exist) class 0 one-hot, and false.
  bool KnownOrTreePosterior(Object3DSample& sample, VectorQo<double>& scratch, VectorQo<double>& out, int z, int y,
                            int x, int k) const;
  // Reads the known-class volume when the file is there; false with `fault` one line when
  // it is there but does not read whole.
  bool LoadKnown(FolderSnapshot& folder, std::string& fault);

  HeapMatrix3D<unsigned char> known;
  std::string knownPath;  // the file `known` was read from; empty: none
};
