#include "app/SegmentVolumes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "volume/FolderLayout.h"
#include "app/IntensityNormalization.h"
#include "app/LabelMapping.h"
#include "app/ModelFolder.h"
#include "app/Kro_BrainSetting.h"
#include "features/FeatureFlags.h"
#include "models/CRegionCompetition.h"
#include "models/Kro_AppearDiscrmModelKro40.h"
#include "models/Kro_AppearanceAll.h"
#include "models/Kro_BoundaryEvolution.h"
#include "numerics/ListDirectory.h"
#include "numerics/McString.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/Conversions.h"
#include "platform/FolderCommands.h"
#include "platform/NativePath.h"
#include "volume/AnalyzeVolume.h"
#include "volume/VolumeFileCheck.h"
#include "app/SegmentChecks.h"
#include "platform/ConsoleStreams.h"
#include "volume/VolumeFileNames.h"

namespace {

std::function<void(int, const HeapMatrix3D<unsigned char>*)> gPassWatch;  // test-only

// The region competition's iteration counts on this road.
constexpr int kModelIterations = 15;
constexpr int kAtlasIterations = 2;

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

template <class... Args>
void Say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

// Writes the volume by the path's extension, an Analyze pair with the source's geometry;
// a failed write leaves nothing of its own behind (see WriteVolume) and is reported here
// with the system's reason (a full disk, a folder removed during the run). With a model
// folder, the output takes its name only where the folder's files stand as the run read
// them (ModelFolder::OutputMayBePlaced, which says why not).
bool WriteOutput(const std::string& path, const HeapMatrix3D<unsigned char>& volume, const VolumeGeometry& geometry,
                 ModelFolder* model = nullptr) {
  bool refused = false;
  const auto mayPlace = [&] {
    refused = !model->OutputMayBePlaced(path);
    return !refused;
  };
  errno = 0;
  if (WriteVolume(path, volume, geometry, model ? std::function<bool()>(mayPlace) : nullptr)) return true;
  if (refused) return false;
  const int error = errno;
  if (error != 0) {
    PrintProblemF("Cannot write %s: %s", ShownPath(path).c_str(), std::strerror(error));
  } else {
    PrintProblemF("Cannot write %s", ShownPath(path).c_str());  // a line before this one said why
  }
  return false;
}

// Reads the source volume and its geometry (ReadVolume), printing the two lines that
// announce it. Its files were checked before the work; one that went since is named here
// rather than ending the run inside the header reader.
bool ReadSource(const std::string& path, HeapMatrix3D<short>& source, VolumeGeometry& geometry) {
  if (!VolumeFilesThere(path) || !ReadVolume(path, source, geometry)) {
    PrintProblemF("Cannot read the volume %s", ShownPath(path).c_str());
    return false;
  }
  Say("processing volume: %s\n", ShownPath(path).c_str());
  Say("size: depth=%d, height=%d, width=%d\n", source.dim0(), source.dim1(), source.dim2());
  return true;
}

void Normalize(int type, const HeapMatrix3D<short>& templ, HeapMatrix3D<short>& source, const SubVolume& box,
               const HeapMatrix3D<short>& labels16, const HeapMatrix3D<unsigned char>& atlas) {
  switch (type) {
    case 0:
      EstimateIntensityRange(templ, source, box, "");
      break;
    case 1:
      FitIntensityMapping(templ, source, labels16, 1);
      break;
    case 2:
      MatchIntensityHistograms(templ, source, labels16, box);
      break;
    case 3:
      RefineIntensityMapping(templ, source, labels16);
      break;
    case 4:
      NormalizeIntensity(templ, source, box, labels16, atlas, 0, nullptr, 1, "");
      break;
    default:
      break;  // the volume goes into the model as it is
  }
}

// The "-a" form: the region competition of the volume against the given atlas.
bool RunAtlasCompetition(const std::string& path, const std::string& output) {
  HeapMatrix3D<short> source;
  VolumeGeometry geometry;
  if (!ReadSource(path, source, geometry)) return false;
  source.Release();
  CRegionCompetition competition(kRoadEdgeWeight, kRoadIntensityWeight, kRoadSizeWeight);
  if (competition.Run(path, gAtlasPath, kAtlasIterations, nullptr, nullptr) != 0) return false;
  Say("%s\n", ShownPath(output).c_str());
  return WriteOutput(output, competition.labels, geometry);
}

// One volume with the model folder `model`, which the checks before the work read;
// `output` is the path to write. Nothing of the folder is opened here: the model, the
// atlas, the template and the label mapping come from the bytes the checks read.
bool SegmentOne(const Kro_BrainSetting& setting, ModelFolder& model, const std::string& path,
                const std::string& output) {
  // Owned for this volume only.
  auto evolution = std::make_unique<Kro_BoundaryEvolution>();
  Kro_AppearanceAll& appearance = evolution->appearance;
  if (!evolution->LoadAppearanceModels(model.Files())) {
    // A model file that does not load is a copy to make again, as the checks say, unless
    // an update is under way.
    return model.Refuse(appearance.LoadFaultIsDamage() ? appearance.LoadFault() + "; " + kCopyOrRemake
                                                       : appearance.LoadFault());
  }
  Say("appearance models ok.\n");
  SubVolume box;
  appearance.GetBox(box);
  appearance.SetWholeVolumeBox(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, box.z1 - box.z0 + 1);

  HeapMatrix3D<short> source;
  VolumeGeometry geometry;
  if (!ReadSource(path, source, geometry)) return false;
  HeapMatrix3D<unsigned char> atlas;
  const std::string atlasPath = model.File(layout::kAtlas);
  if (!model.TakeVolume(layout::kAtlas, atlas))
    return model.Refuse(FormatText("Cannot read the volume %s", ShownPath(atlasPath).c_str()));
  // A source of other extents than the model's subjects is not refused (a larger volume
  // with the structures at the subjects' voxel places segments well), but it most likely
  // lies on another grid, where the model's box misses the structures.
  const std::string grid = model.Grid();
  const std::string sourceGrid = FormatText("%d x %d x %d", source.dim2(), source.dim1(), source.dim0());
  if (!grid.empty() && grid != sourceGrid)
    PrintProblemF("warning: %s is %s voxels, the model's subjects %s; a source must lie on their grid %s",
                  ShownPath(path).c_str(), sourceGrid.c_str(), grid.c_str(), kOneGridHint);

  CRegionCompetition competition(kRoadEdgeWeight, kRoadIntensityWeight, kRoadSizeWeight);
  if (competition.Run(source, path, atlas, atlasPath, kModelIterations, &box) != 0) return false;
  // The competition's labels become the volume that the atlas feature reads.
  evolution->LoadAppearanceModels(nullptr, &competition.labels);

  // A missing template was warned of before the work; the normalisation then leaves the
  // intensities as they are.
  HeapMatrix3D<short> templ;
  model.TakeVolume(layout::kIntensityTemplate, templ);
  if (model.Files().Read(layout::kIntensityCommon).Missing())
    PrintProblemF("File %s does not exist", ShownPath(model.File(layout::kIntensityCommon)).c_str());
  // The normalisation's labels are the competition's labelling of this volume.
  HeapMatrix3D<short> labels16;
  ConvertVolume(labels16, competition.labels);

  Normalize(appearance.IntensityType(), templ, source, box, labels16, atlas);
  Say("assigned_sd = %f\n", 0.0);
  Say("Intensity Normalization Complete!\n");

  HeapMatrix3D<unsigned char> full;
  ConvertVolume(full, source);
  HeapMatrix3D<unsigned char> crop;
  CropVolume(crop, full, box);
  const int d0 = full.dim0(), d1 = full.dim1(), d2 = full.dim2();
  templ.Release();
  labels16.Release();
  full.Release();

  if (!appearance.SetVolume(crop, nullptr, nullptr)) {
    PrintProblemF("The model cannot label %s", ShownPath(path).c_str());
    return false;
  }
  if (gPassWatch) appearance.Model()->SetPassObserverForTesting(gPassWatch);
  Say("computing probability masks...");
  HeapMatrix3D<unsigned char> labels;
  if (!appearance.Segment(nullptr, labels, setting.smoothness, nullptr)) {
    PrintProblemF("The model cannot label %s", ShownPath(path).c_str());
    return false;
  }

  full.SetSize(d0, d1, d2);
  full.Fill(0);
  if (!PasteSubVolume(full, box.x0, box.y0, box.z0, labels)) {
    PrintProblemF("The labels of %s do not fit its box", ShownPath(path).c_str());
    return false;
  }
  source.Release();
  atlas.Release();
  if (!model.LabelValues().empty()) ApplyLabelMapping(model.LabelValues(), full);

  Say("%s\n", ShownPath(output).c_str());
  return WriteOutput(output, full, geometry, &model);
}

}  // namespace

void WatchPassesForTesting(std::function<void(int pass, const HeapMatrix3D<unsigned char>* maps)> observer) {
  gPassWatch = std::move(observer);
}

bool SegmentVolumes(const Kro_BrainSetting& setting, bool atlasGiven) {
  const std::string source = setting.source.str();
  std::vector<std::string> volumes;
  if (setting.singleFile == 1) {
    volumes.push_back(source);
  } else {
    std::vector<McString> listed;
    ListDirectory(source, ".3dm", listed);
    for (const McString& name : listed) volumes.push_back(name.str());
  }
  if (volumes.empty()) return true;

  if (atlasGiven) {
    std::string output = setting.target.str();
    ToBackslashes(output);
    return AtlasRoadReady(volumes.front(), gAtlasPath, output) && RunAtlasCompetition(volumes.front(), output);
  }

  bool allWritten = true;
  for (const std::string& path : volumes) {
    std::string output = setting.singleFile == 1 ? setting.target.str()
                                                 : setting.target.str() + "/" + BaseName(path) + "_label.3dm";
    ToBackslashes(output);
    // The model folder is read afresh for each volume (the folder form), once.
    ModelFolder model(setting.modelDir.str());
    if (!ModelRoadReady(model, path, output) || !SegmentOne(setting, model, path, output))
      allWritten = false;
  }
  return allWritten;
}
