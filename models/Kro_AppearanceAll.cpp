/*
 * Reads a model folder's settings, creates and loads the appearance model they name, and forwards
 * volume, posterior, labelling, segmentation and edge requests to it. Load resets the fault state
 * and reads the settings, reading the generative model when they are missing or name type 0. It
 * then validates them, sets the process-wide tree and feature flags, and creates and loads the
 * model. Every failure passes through Refuse, which drops the model and records the fault. The
 * forwarding methods test HasModel, so after a failed load or a type 0 folder they do nothing.
 */
#include "models/Kro_AppearanceAll.h"

#include <cstdio>

#include "features/FeatureFlags.h"
#include "features/Object3DSample.h"
#include "models/AppearanceSettings.h"
#include "models/Kro_AppearDiscrmModelKro40.h"
#include "models/Kro_AppearDiscrmModelVesk.h"
#include "models/Kro_AppearDiscrmModelVeskSepHippo.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtFlags.h"
#include "platform/FolderSnapshot.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

Kro_AppearanceAll::Kro_AppearanceAll()
    : likelihoods(kLabels),  // deliberate: 256 records, two draws each
      present(kLabels, false) {}

Kro_AppearanceAll::~Kro_AppearanceAll() { DeleteModel(); }

void Kro_AppearanceAll::DeleteModel() { model.reset(); }

// modelType is kept, but HasModel still turns false because the model pointer is reset.
bool Kro_AppearanceAll::Refuse(const std::string& line, bool damaged) {
  DeleteModel();
  loadFailed = true;
  loadFault = line;
  loadFaultIsDamage = damaged;
  return false;
}

bool Kro_AppearanceAll::Load(const char* folder, const HeapMatrix3D<unsigned char>* labels) {
  if (folder == nullptr) {
    // Without a folder nothing is loaded; the copy only reaches a model already loaded by an
    // earlier call.
    if (labels != nullptr && model && model->Provider()) model->Provider()->getAtlasVolume() = *labels;
    return false;
  }
  FolderSnapshot snapshot(folder);
  if (Load(snapshot, labels)) return true;
  PrintProblem(loadFault);
  return false;
}

bool Kro_AppearanceAll::Load(FolderSnapshot& folder, const HeapMatrix3D<unsigned char>* labels) {
  // Clearing the fault state first keeps an earlier failure from being reported for this load.
  DeleteModel();
  loadFailed = false;
  loadFault.clear();
  loadFaultIsDamage = false;
  const std::string path = folder.PathOf(layout::kSettingsFile);
  std::printf("setting file: %s\n", ShownPath(path).c_str());
  std::fflush(stdout);
  AppearanceSettings settings;
  std::string error;
  // A settings file that does not read is always damage, even when the generative model was read
  // for a missing one.
  if (!ReadSettingsOrGenerative(folder.Folder(), folder, settings, &error)) return Refuse(error, true);

  const int type = settings.modelType;
  if (type == 0) {
    // The generative model serves the boundary evolution only; it cannot segment.
    ReadGenerative(folder.Folder().c_str());
    modelType = 0;
  }
  if (!CheckAppearanceSettings(settings, path, &error)) {
    // A model type that cannot segment is no damage; other values out of range are.
    return Refuse(error, type >= 1 && type <= 3);
  }
  // The flags come first: the model's load reads the trees (gTreeLayoutFlag) and
  // builds the provider's feature pool (gFeatureVersion).
  switch (type) {
    case 1:
      gTreeLayoutFlag = 0;
      gFeatureVersion = 0;
      model = std::make_unique<Kro_AppearDiscrmModelVeskSepHippo>();
      break;
    case 2:
      gFeatureVersion = 0;
      gTreeLayoutFlag = 1;
      model = std::make_unique<Kro_AppearDiscrmModelVesk>();
      break;
    // CheckAppearanceSettings has passed, so only type 3 reaches the default branch.
    default:
      gTreeLayoutFlag = 1;
      gFeatureVersion = 1;
      // classifierVersion is the file's value when it carried one, otherwise the value kept from
      // an earlier read.
      gClassifierVersion = classifierVersion;
      model = std::make_unique<Kro_AppearDiscrmModelKro40>();
      break;
  }
  // Box and type are stored before the model loads, so a failed load leaves them set while no
  // model remains.
  box = settings.box;
  modelType = type;
  if (!model->Load(folder, settings.numClasses, settings.radius, error)) return Refuse(error, true);
  if (type == 3) {
    // The cast relies on the default branch having created a Kro40 for type 3.
    const auto& kro40 = static_cast<const Kro_AppearDiscrmModelKro40&>(*model);
    if (!kro40.KnownFitsBox(settings.box, path, &error)) return Refuse(error, true);
    // Only type 3 takes the atlas labels, and only after its known volume fits the box.
    if (labels != nullptr && model->Provider()) model->Provider()->getAtlasVolume() = *labels;
  }
  return true;
}

bool Kro_AppearanceAll::ReadSettingsOrGenerative(const std::string& modelFolder, FolderSnapshot& folder,
                                                 AppearanceSettings& settings, std::string* error) {
  const FolderSnapshot::File& file = folder.ReadText(layout::kSettingsFile, FolderSnapshot::kWhole);
  if (file.Missing()) {
    // Without a settings file the folder can only hold the generative model.
    ReadGenerative(modelFolder.c_str());
    modelType = 0;
  }
  // A missing file still falls through here and fails the read, so the caller gets false with the
  // generative model already read.
  if (!ReadAppearanceSettingsFile(file, folder.PathOf(layout::kSettingsFile), settings, error)) return false;
  // Intensity type and classifier version change only when the file carries them; otherwise the
  // earlier values stay.
  if (settings.hasIntensityType) intensityType = settings.intensityType;
  if (settings.hasClassifierVersion) classifierVersion = settings.classifierVersion;
  return true;
}

bool Kro_AppearanceAll::LoadEndPointSetting(const char* folder) {
  if (folder == nullptr) return false;
  // The settings come from <folder>/end, while the generative fallback inside
  // ReadSettingsOrGenerative and below reads <folder> itself.
  const std::string path = layout::InFolder(layout::InFolder(folder, layout::kEndFolder), layout::kSettingsFile);
  std::printf("setting file for end points: %s\n", ShownPath(path).c_str());
  std::fflush(stdout);
  AppearanceSettings settings;
  FolderSnapshot end(layout::InFolder(folder, layout::kEndFolder));
  // An end-point file that is there but reads as nothing (empty, a folder) counts as
  // one without keys: the generative model.
  if (!ReadSettingsOrGenerative(folder, end, settings, nullptr) && end.Read(layout::kSettingsFile).Missing())
    return false;
  // Type 0 reads the main folder's generative model and types 1 to 3 only take the box; any other
  // type changes nothing more and still returns true.
  if (settings.modelType == 0) {
    ReadGenerative(folder);
    modelType = 0;
  } else if (settings.modelType >= 1 && settings.modelType <= 3) {
    box = settings.box;
  }
  return true;
}

bool Kro_AppearanceAll::SetVolume(const HeapMatrix3D<unsigned char>& source, const char* folder, const char* name) {
  volume = source;
  if (!HasModel()) return false;
  // The copy is stored even without a model, since the generative face terms read it; a negative
  // box.x1 passes no box.
  return model->SetVolume(volume, folder, name, box.x1 < 0 ? nullptr : &box);
}

void Kro_AppearanceAll::Posterior(VectorQo<double>& out, int z, int y, int x) {
  if (HasModel()) model->Posterior(out, z, y, x, 0);
}

void Kro_AppearanceAll::FastLabelMap(HeapMatrix3D<unsigned char>& labels) {
  // The flag is true for types 1 and 2 and false for type 3.
  if (HasModel()) model->FastLabelMap(labels, modelType == 1 || modelType == 2);
}

bool Kro_AppearanceAll::Segment(const HeapMatrix3D<unsigned char>* source, HeapMatrix3D<unsigned char>& labels,
                                float weight, HeapMatrix3D<unsigned char>* probs) {
  if (!HasModel()) return false;
  return model->Segment(source, labels, weight, probs);
}

void Kro_AppearanceAll::SetWholeVolumeBox(int xSize, int ySize, int zSize) {
  // Example: 256, 256, 128 gives (0, 0, 0, 255, 255, 127), both corners inclusive.
  box = SubVolume(0, 0, 0, xSize - 1, ySize - 1, zSize - 1);
}

int Kro_AppearanceAll::NumClasses() const { return HasModel() ? model->NumClasses() : 0; }

void Kro_AppearanceAll::ProbabilityMaps(HeapMatrix3D<unsigned char>* probs) {
  if (HasModel()) model->ProbabilityMaps(probs);
}

HeapMatrix3D<unsigned char>* Kro_AppearanceAll::EdgeVolume() {
  if (!HasModel()) return nullptr;
  // The edge volume is recomputed on every call before the model's own volume is returned by
  // address.
  model->ComputeEdgeVolume();
  return &model->EdgeVolumeRef();
}
