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
#include "volume/VolumeFileNames.h"

namespace {

std::function<void(int, const HeapMatrix3D<unsigned char>*)> gPassWatch;  // test-only

constexpr int kMappingEntries = 500;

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

bool SupportedOutput(const std::string& path) {
  const std::string ext = volume_names::Extension(path);
  return ext == "3dm" || ext == "img" || ext == "hdr";
}

bool CheckOutputExtension(const std::string& path) {
  if (SupportedOutput(path)) return true;
  Say("Cannot write %s: the output must end in .3dm, .img or .hdr\n", ShownPath(path).c_str());
  return false;
}

// Writes the volume by the path's extension, an Analyze pair with the source's geometry;
// a failed write leaves nothing of its own behind (see WriteVolume) and is reported here
// with the system's reason (a full disk, a folder removed during the run).
bool WriteOutput(const std::string& path, const HeapMatrix3D<unsigned char>& volume,
                 const VolumeGeometry& geometry) {
  errno = 0;
  if (WriteVolume(path, volume, geometry)) return true;
  const int error = errno;
  if (error != 0) {
    Say("Cannot write %s: %s\n", ShownPath(path).c_str(), std::strerror(error));
  } else {
    Say("Cannot write %s\n", ShownPath(path).c_str());  // a line before this one said why
  }
  return false;
}

// The files that writing `output` creates: the pair's ".img" and ".hdr" for those
// extensions, else the path itself.
std::vector<std::string> OutputFiles(const std::string& output) {
  if (volume_names::Extension(output) == "3dm") return {output};
  const volume_names::SplitName name = volume_names::SplitForWriting(output);
  return {name.With(".img"), name.With(".hdr")};
}

// False, with one line, when a file of the output is one of `files` (files the run
// reads), under its own name or another path to it.
bool OutputSparesFiles(const std::string& output, const std::vector<std::string>& files) {
  for (const std::string& in : files)
    for (const std::string& out : OutputFiles(output))
      if (IsSameFile(out, in)) {
        Say("Cannot write %s: %s is the same file as the input %s\n", ShownPath(output).c_str(), ShownPath(out).c_str(),
            ShownPath(in).c_str());
        return false;
      }
  return true;
}

// The same for the files of the source volume and of the atlas.
bool OutputSparesInputs(const std::string& output, const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs)
    for (const std::string& in : volume_names::FilesRead(input)) files.push_back(in);
  return OutputSparesFiles(output, files);
}

// The files of the model folder that a segmentation with it may open, all in its
// "appearance" folder: the settings, the generative model's marker and records (read
// where the settings are missing or name ModelType 0), the trees ("clf", "clf1" ..
// "clf19", "clf_edge", "hip_clf"), the atlas, the known-class volume, the lift factors,
// the two intensity volumes and the label mapping. Which of them the loader opens depends
// on the settings and on which files are there; every one that it may open is named, in
// byte order. No other file under the model folder is named.
std::vector<std::string> ModelFileNames() {
  std::vector<std::string> names = {layout::kSettingsFile,    layout::kAppearanceMarker, layout::kClassifier,
                                    layout::kEdgeClassifier,  layout::kHippoClassifier,  layout::kAtlas,
                                    layout::kKnown,           layout::kProbLift,         layout::kIntensityTemplate,
                                    layout::kIntensityCommon, layout::kLabelMappingFile};
  for (int d = 1; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d)
    names.push_back(FormatText(layout::kIterationClassifier, d));
  for (int label = 0; label < Kro_AppearanceAll::kLabels; ++label)
    names.push_back(FormatText(layout::kRegionRecord, label));
  std::sort(names.begin(), names.end());
  return names;
}

// False, with one line, when the output would lie inside the model folder (by its path
// as written or with links resolved), or a file of it is a file of the model folder that
// a segmentation reads, under another path (a link): every later segmentation with the
// model would read what this one wrote. Such a file that is missing counts too where the
// output's folder is the model's "appearance" folder by another path (a link to it, or
// the shared copy it links to), and where the model names it by a link that leads to
// nothing: the output would be created where that link leads. Links under the model
// folder are not followed beyond that folder and those files, so what they lead to
// neither costs time nor refuses an output.
bool OutputSparesModel(const std::string& output, const std::string& modelDir) {
  const auto refuse = [&] {
    Say("Cannot write %s: it lies inside the model folder %s\n", ShownPath(output).c_str(),
        ShownPath(modelDir).c_str());
    return false;
  };
  if (IsInsideFolder(output, modelDir)) return refuse();
  const std::string appearance = modelDir + "/" + layout::kAppearanceFolder;
  const std::vector<std::string> names = ModelFileNames();
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(appearance + "/" + name);
  if (!OutputSparesFiles(output, files)) return false;
  for (const std::string& file : files) {
    const std::string end = DanglingLinkEnd(file);
    if (end.empty()) continue;
    for (const std::string& out : OutputFiles(output))
      if (EntryPath(out) == end) {
        Say("Cannot write %s: %s is the same file as the input %s\n", ShownPath(output).c_str(), ShownPath(out).c_str(),
            ShownPath(file).c_str());
        return false;
      }
  }
  for (const std::string& out : OutputFiles(output))
    if (std::binary_search(names.begin(), names.end(), FileNameOf(out)) && IsSameFile(HoldingFolder(out), appearance))
      return refuse();
  return true;
}

// The folders that hold the source volume: the one its path names and, for each of its
// files (the ".hdr" and the ".img" of a pair), the one where that file lies with its
// links resolved, so that a source named through links to a subject's files is held by
// the subject's folder too.
std::vector<std::string> SourceFolders(const std::string& source) {
  std::vector<std::string> folders = {HoldingFolder(source)};
  for (const std::string& file : volume_names::FilesRead(source)) {
    const std::string resolved = ResolvedPath(file);
    if (!resolved.empty()) folders.push_back(HoldingFolder(resolved));
  }
  return folders;
}

// False, with one line, when the output is named as a subject's volume of a training
// folder ("<name>.brain" or "<name>.label" with ".hdr" or ".img") and a file of it exists
// already in a folder that holds the source: one of SourceFolders (the same folder on
// disk, by any path), or one that holds a file of the source under any name (a hard
// link, as in a test split made by "cp -al"). Such a name comes from a pattern that
// expanded to two of a subject's files ("<name>.*.hdr") or to two subjects, and writing
// would replace that subject's volume. A new name of that form is written, and so is one
// in another folder (a rerun into a folder of outputs replaces what the earlier run wrote
// there). A symbolic link in the folder to a file of the source is that file too, as in a
// subjects' folder whose scans are links to the raw ones. The output's folder is searched
// for the source's own file names, then listed (SearchFolderFor); where it cannot be
// listed and a file of the source has several names, the output is refused, as the folder
// may hold it under another.
bool OutputSparesSubject(const std::string& output, const std::string& source) {
  const std::string file = FileNameOf(output);
  bool subjectName = false;
  for (const char* suffix : layout::kSubjectFileEndings) {
    const std::string s(suffix);
    if (file.size() >= s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0) subjectName = true;
  }
  if (!subjectName) return true;
  // The output's own file first, so the line names the file the user named when it exists.
  std::vector<std::string> files = {output};
  for (const std::string& other : OutputFiles(output))
    if (other != output) files.push_back(other);
  // Both files lie in one folder: the first that exists is named.
  const auto existing = std::find_if(files.begin(), files.end(), PathExists);
  if (existing == files.end()) return true;
  const std::string folder = HoldingFolder(*existing);
  const std::vector<std::string> sourceFolders = SourceFolders(source);
  const bool inSourceFolder =
      std::any_of(sourceFolders.begin(), sourceFolders.end(),
                  [&](const std::string& sourceFolder) { return IsSameFile(folder, sourceFolder); });
  if (!inSourceFolder) {
    int listError = 0;
    switch (SearchFolderFor(folder, volume_names::FilesRead(source), &listError)) {
      case FolderSearch::kHoldsNot:
        return true;
      case FolderSearch::kUnlisted:
        Say("Cannot write %s: the folder %s cannot be listed (%s) to rule out that it holds the source %s under "
            "another name; name another output\n",
            ShownPath(output).c_str(), ShownPath(folder).c_str(), std::strerror(listError),
            ShownPath(source).c_str());
        return false;
      case FolderSearch::kHolds:
        break;
    }
  }
  Say("Cannot write %s: %s exists and is named as a subject's volume\n", ShownPath(output).c_str(),
      ShownPath(*existing).c_str());
  return false;
}

// The bytes a voxel takes in a ".3dm" file of the model folder, by the reader that loads
// it: the atlas and the known-class volume hold classes, the intensity volumes 16-bit
// values. 0 for a file that is not a volume.
int ModelVolumeElementBytes(const std::string& name) {
  if (name == layout::kAtlas || name == layout::kKnown) return 1;
  if (name == layout::kIntensityTemplate || name == layout::kIntensityCommon) return 2;
  return 0;
}

// False, with one line, when the model folder cannot serve a segmentation, told before
// any file of it is read. It has no "appearance\setting.txt": a training target (it holds
// "training_done.txt") is named as such, with the script that makes a model folder of it;
// otherwise the line names the missing file, as the loader would. A settings file that
// cannot be reached or opened (no permission on it or on "appearance") gives the system's
// reason; one that is empty or not a file is left to the loader, which says so. Every
// other file of it that a segmentation may read (ModelFileNames, but for the generative
// model's, which cannot segment) that is there must open, and a volume among them must
// hold what its head states: otherwise one line gives the system's reason or what is
// wrong ("Cannot read the model file <path>: it is empty"). The atlas must be there too.
// A file that is missing is called so only where the system says that nothing is there.
// Checked before the loader runs, so that neither the loader's lines nor the generative
// model's files it reads without settings come first, and before the source is read.
bool ModelFilesReadable(const std::string& modelDir) {
  const std::string appearance = modelDir + "\\" + layout::kAppearanceFolder;
  std::string settings = layout::InFolder(appearance, layout::kSettingsFile);
  ToBackslashes(settings);
  switch (const int error = FileReadError(settings)) {
    case 0:
    case EISDIR:
    case ENODEV:
      break;
    case ENOENT:
    case ENOTDIR:
      if (PathExists(layout::InFolder(modelDir, layout::kTrainingDone))) {
        Say("%s is a training target, not a model folder: run scripts/make_model_folder.sh %s <model> first\n",
            ShownPath(modelDir).c_str(), ShownPath(modelDir).c_str());
      } else {
        Say("Cannot read the model settings %s: no such file\n", ShownPath(settings).c_str());
      }
      return false;
    default:
      Say("Cannot read the model settings %s: %s\n", ShownPath(settings).c_str(), std::strerror(error));
      return false;
  }
  for (const std::string& name : ModelFileNames()) {
    if (name == layout::kSettingsFile || name == layout::kAppearanceMarker || name.find(".apr") != std::string::npos)
      continue;
    const std::string file = appearance + "\\" + name;
    if (name != layout::kAtlas && IsMissingPath(file)) continue;  // optional, and not there
    const int bytes = ModelVolumeElementBytes(name);
    const std::string fault = bytes > 0 ? VolumeFileFault(file, bytes) : FileOpenFault(file);
    if (fault.empty()) continue;
    Say("Cannot read the model file %s: %s\n", ShownPath(file).c_str(), fault.c_str());
    return false;
  }
  return true;
}

// False, with one line, when no model folder is named on the model road: the run would
// otherwise look for one at the file system's root.
bool ModelFolderNamed(const std::string& modelDir) {
  if (!modelDir.empty()) return true;
  Say("No model folder: segment with -m <model folder>, or with -a <atlas> to run the region competition alone; "
      "\"Train, make the model folder, segment\" in README.md gives the three commands that train, make the model "
      "folder and segment\n");
  return false;
}

// False, with one line, when the extension of the volume named `what` ("volume" for the
// source, "atlas") names no volume the readers take: a NIfTI file is sent to the README's
// conversion; any other name is told which extensions are read (compared exactly, so an
// Analyze pair named in capitals is told to take lower-case names).
bool FormatReadable(const char* what, const std::string& path) {
  const std::string ext = volume_names::Extension(path);
  if (ext == "hdr" || ext == "img" || ext == "3dm") return true;
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto endsWith = [&](const std::string& tail) {
    return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".nii") || endsWith(".nii.gz")) {
    Say("Cannot read the %s %s: segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and .3dm "
        "volumes; see \"Converting NIfTI\" under \"Your own data\" in README.md\n",
        what, ShownPath(path).c_str());
  } else {
    Say("Cannot read the %s %s: segmenter reads volumes named \".hdr\" or \".img\" (an Analyze 7.5 pair of 8- or "
        "16-bit voxels) or \".3dm\", in lower case\n",
        what, ShownPath(path).c_str());
  }
  return false;
}

bool SourceFormatReadable(const std::string& path) { return FormatReadable("volume", path); }

// False, with one line, when the files of the source cannot be read whole (VolumeFileFault:
// a pair without its ".hdr", a file of mode 0, an empty or cut ".img"), with the system's
// reason: the model would otherwise load before the read fails.
bool SourceFilesReadable(const std::string& path) {
  const std::string fault = VolumeFileFault(path, sizeof(short));
  if (fault.empty()) return true;
  Say("Cannot read the volume %s: %s\n", ShownPath(path).c_str(), fault.c_str());
  return false;
}

// False, with one line, when the atlas of "-a" names no volume the readers take, as
// FormatReadable words it for a source, or its files cannot be read whole
// (VolumeFileFault: not there, not a file, no permission, empty, shorter than its header
// states): the region competition would otherwise fail only after the source was read.
bool AtlasFilesReadable(const std::string& atlas) {
  if (!FormatReadable("atlas", atlas)) return false;
  const std::string fault = VolumeFileFault(atlas, sizeof(unsigned char));
  if (fault.empty()) return true;
  Say("Cannot read the atlas %s: %s\n", ShownPath(atlas).c_str(), fault.c_str());
  return false;
}

// False, with one line naming the folder, when the output cannot be written where it
// goes: its folder does not exist, is not a folder (a file), cannot be reached (a loop of
// links, a folder on the way that may not be searched) or is not one this run may create
// files in (no permission, a read-only file system), or a file of the output is there and
// the system would not let this run replace it (another user's file in a sticky folder,
// as /tmp is). The line gives the system's reason: the run would otherwise do all its
// work before the write fails.
bool OutputFolderWritable(const std::string& output) {
  const std::string folder = HoldingFolder(output);
  const std::string shownOutput = ShownPath(output), shownFolder = ShownPath(folder);
  if (IsMissingPath(folder)) {
    Say("Cannot write %s: the folder %s does not exist\n", shownOutput.c_str(), shownFolder.c_str());
    return false;
  }
  if (const int error = FolderError(folder)) {
    if (error == ENOTDIR) {
      Say("Cannot write %s: %s is not a folder\n", shownOutput.c_str(), shownFolder.c_str());
    } else {
      Say("Cannot write %s: the folder %s cannot be reached: %s\n", shownOutput.c_str(), shownFolder.c_str(),
          std::strerror(error));
    }
    return false;
  }
  if (const int error = FolderWriteError(folder)) {
    Say("Cannot write %s: the folder %s cannot be written: %s\n", shownOutput.c_str(), shownFolder.c_str(),
        std::strerror(error));
    return false;
  }
  for (const std::string& file : OutputFiles(output)) {
    if (const int error = ReplaceError(file)) {
      Say("Cannot write %s: %s belongs to another user in the sticky folder %s: %s\n", shownOutput.c_str(),
          ShownPath(file).c_str(), shownFolder.c_str(), std::strerror(error));
      return false;
    }
  }
  return true;
}

// Whether the files the reader opens are there (an Analyze header that is missing would
// otherwise end the run inside the header reader).
bool SourceFilesExist(const std::string& path) {
  const std::vector<std::string> files = volume_names::FilesRead(path);
  return std::all_of(files.begin(), files.end(), IsRegularFile);
}

// Reads the source volume and its geometry (ReadVolume), printing the two lines that
// announce it.
bool ReadSource(const std::string& path, HeapMatrix3D<short>& source, VolumeGeometry& geometry) {
  if (!SourceFilesExist(path) || !ReadVolume(path, source, geometry)) {
    Say("Cannot read the volume %s\n", ShownPath(path).c_str());
    return false;
  }
  Say("processing volume: %s\n", ShownPath(path).c_str());
  Say("size: depth=%d, height=%d, width=%d\n", source.dim0(), source.dim1(), source.dim2());
  return true;
}

bool BoxInside(const SubVolume& b, const HeapMatrix3D<short>& v) {
  return b.x0 >= 0 && b.y0 >= 0 && b.z0 >= 0 && b.x0 <= b.x1 && b.y0 <= b.y1 && b.z0 <= b.z1 && b.x1 < v.dim2() &&
         b.y1 < v.dim1() && b.z1 < v.dim0();
}

// The grid of the training subjects, "X x Y x Z": the extents of the model's intensity
// template, which is the first subject whole (the atlas and the box may be smaller). A
// source of other extents is not refused (a larger volume with the structures at the
// subjects' voxel places segments well), but it most likely lies on another grid, where
// the model's box misses the structures; a line says so before the work. The refusal of
// a source too small for the box names the grid the same way. Empty for a model without
// a template (whose normalisation says so later); the template itself is loaded once,
// for the normalisation.
std::string ModelGrid(const std::string& templatePath) {
  int x = 0, y = 0, z = 0;
  if (!Peek3dmExtents(templatePath, x, y, z)) return "";
  return FormatText("%d x %d x %d", x, y, z);
}

constexpr const char* kOneGridHint = "(see \"One grid\" in README.md)";

// A template volume of the model folder; an empty one is reported and the run goes on.
void LoadTemplate(const std::string& path, HeapMatrix3D<short>& out) {
  out.Load(path);
  if (out.NumElements() == 0) Say("File %s does not exist\n", ShownPath(path).c_str());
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
  competition.extentsNote = std::string("; a source must lie on the atlas's grid ") + kOneGridHint;
  if (competition.Run(path, gAtlasPath, kAtlasIterations, nullptr, nullptr) != 0) return false;
  Say("%s\n", ShownPath(output).c_str());
  return WriteOutput(output, competition.labels, geometry);
}

// One volume with the model folder; `output` is the path to write.
bool SegmentOne(const Kro_BrainSetting& setting, const std::string& path, const std::string& output) {
  const std::string modelDir = setting.modelDir.str();
  const std::string appearanceFolder = modelDir + "\\" + layout::kAppearanceFolder;

  // Owned for this volume only.
  auto evolution = std::make_unique<Kro_BoundaryEvolution>();
  // The loader names the file at fault in one line.
  if (!evolution->LoadAppearanceModels(appearanceFolder.c_str(), nullptr)) return false;
  Say("appearance models ok.\n");
  Kro_AppearanceAll& appearance = evolution->appearance;
  SubVolume box;
  appearance.GetBox(box);
  appearance.SetWholeVolumeBox(box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, box.z1 - box.z0 + 1);

  HeapMatrix3D<short> source;
  VolumeGeometry geometry;
  if (!ReadSource(path, source, geometry)) return false;
  HeapMatrix3D<unsigned char> atlas;
  atlas.Load(gAtlasPath);
  const std::string templatePath = appearanceFolder + "\\" + layout::kIntensityTemplate;
  const std::string grid = ModelGrid(templatePath);
  const std::string sourceGrid = FormatText("%d x %d x %d", source.dim2(), source.dim1(), source.dim0());
  const std::string shown = ShownPath(path);
  if (!BoxInside(box, source)) {
    Say("The model box (%d, %d, %d)-(%d, %d, %d) does not lie inside %s of %d x %d x %d", box.x0, box.y0, box.z0,
        box.x1, box.y1, box.z1, shown.c_str(), source.dim2(), source.dim1(), source.dim0());
    if (!grid.empty()) Say("; a source must lie on the grid of the model's subjects, %s %s", grid.c_str(), kOneGridHint);
    Say("\n");
    return false;
  }
  if (!grid.empty() && grid != sourceGrid)
    Say("warning: %s is %s voxels, the model's subjects %s; a source must lie on their grid %s\n", shown.c_str(),
        sourceGrid.c_str(), grid.c_str(), kOneGridHint);

  CRegionCompetition competition(kRoadEdgeWeight, kRoadIntensityWeight, kRoadSizeWeight);
  if (competition.Run(path, gAtlasPath, kModelIterations, nullptr, &box) != 0) return false;
  // The competition's labels become the volume that the atlas feature reads.
  evolution->LoadAppearanceModels(nullptr, &competition.labels);

  HeapMatrix3D<short> templ;
  LoadTemplate(templatePath, templ);
  HeapMatrix3D<short> labels16;
  const std::string commonPath = appearanceFolder + "\\" + layout::kIntensityCommon;
  LoadTemplate(commonPath, labels16);
  // The common labels give way to the competition's labelling of this volume.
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
    Say("The model cannot label %s\n", ShownPath(path).c_str());
    return false;
  }
  if (gPassWatch) appearance.Model()->SetPassObserverForTesting(gPassWatch);
  Say("computing probability masks...");
  HeapMatrix3D<unsigned char> labels;
  if (!appearance.Segment(nullptr, labels, setting.smoothness, nullptr)) {
    Say("\nThe model cannot label %s\n", ShownPath(path).c_str());
    return false;
  }

  full.SetSize(d0, d1, d2);
  full.Fill(0);
  if (!PasteSubVolume(full, box.x0, box.y0, box.z0, labels)) {
    Say("The labels of %s do not fit its box\n", ShownPath(path).c_str());
    return false;
  }
  source.Release();
  atlas.Release();
  ReadLabelMapping(modelDir, full);

  Say("%s\n", ShownPath(output).c_str());
  return WriteOutput(output, full, geometry);
}

// Next whole number of the text at `pos`, as the "%d" of a pair reads it; false when
// there is none or it does not fit 32 bits.
bool NextWholeNumber(const std::string& text, size_t& pos, int& value) {
  const char* start = text.c_str() + pos;
  const char* end = start;
  int64_t v = 0;
  if (!ScanWholeNumber(end, v) || !FitsInt32(v)) return false;
  pos += static_cast<size_t>(end - start);
  value = static_cast<int>(v);
  return true;
}

}  // namespace

bool VoxelBitsReadable(const char* what, const std::string& path) {
  int bits = 0;
  if (!VoxelBitsRefused(path, bits)) return true;
  Say("Cannot read the %s %s: its voxels are %d-bit; segmenter reads Analyze 7.5 pairs of 8- or 16-bit voxels; "
      "convert it as \"Converting NIfTI\" under \"Your own data\" in README.md shows\n",
      what, ShownPath(path).c_str(), bits);
  return false;
}

void WatchPassesForTesting(std::function<void(int pass, const HeapMatrix3D<unsigned char>* maps)> observer) {
  gPassWatch = std::move(observer);
}

void ReadLabelMapping(const std::string& modelDir, HeapMatrix3D<unsigned char>& labels) {
  const std::string path = modelDir + "/" + layout::kAppearanceFolder + "/" + layout::kLabelMappingFile;
  std::FILE* file = OpenFile(path, "r");
  if (file == nullptr) return;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  ApplyLabelMapping(text, labels);
}

void ApplyLabelMapping(const std::string& text, HeapMatrix3D<unsigned char>& labels) {
  std::vector<int> entry(kMappingEntries, -1);
  size_t pos = 0;
  int value = 0, cls = 0;
  while (NextWholeNumber(text, pos, value) && NextWholeNumber(text, pos, cls)) {
    if (cls >= 0 && cls < kMappingEntries) entry[cls] = value;
  }

  if (labels.NumElements() == 0) return;
  for (int z = 0; z < labels.dim0(); ++z)
    for (int y = 0; y < labels.dim1(); ++y)
      for (int x = 0; x < labels.dim2(); ++x) {
        const int e = entry[labels(z, y, x)];
        if (e >= 0) labels(z, y, x) = LowByte(e);
      }
}

bool SegmentVolumes(const Kro_BrainSetting& setting, bool atlasGiven) {
  if (!atlasGiven && !ModelFolderNamed(setting.modelDir.str())) return false;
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
    if (!CheckOutputExtension(output) || !OutputSparesInputs(output, {volumes.front(), gAtlasPath}) ||
        !OutputSparesSubject(output, volumes.front()) || !SourceFormatReadable(volumes.front()) ||
        !SourceFilesReadable(volumes.front()) || !VoxelBitsReadable("volume", volumes.front()) ||
        !AtlasFilesReadable(gAtlasPath) || !VoxelBitsReadable("atlas", gAtlasPath) || !OutputFolderWritable(output))
      return false;
    return RunAtlasCompetition(volumes.front(), output);
  }

  bool allWritten = true;
  for (const std::string& path : volumes) {
    std::string output = setting.singleFile == 1 ? setting.target.str()
                                                 : setting.target.str() + "/" + BaseName(path) + "_label.3dm";
    ToBackslashes(output);
    if (!OutputSparesModel(output, setting.modelDir.str()) || !CheckOutputExtension(output) ||
        !OutputSparesInputs(output, {path, gAtlasPath}) || !OutputSparesSubject(output, path) ||
        !ModelFilesReadable(setting.modelDir.str()) || !SourceFormatReadable(path) || !SourceFilesReadable(path) ||
        !VoxelBitsReadable("volume", path) || !OutputFolderWritable(output) || !SegmentOne(setting, path, output))
      allWritten = false;
  }
  return allWritten;
}
