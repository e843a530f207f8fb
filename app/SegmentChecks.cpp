#include "app/SegmentChecks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/ModelFolder.h"
#include "app/SegmentVolumes.h"
#include "features/FeatureFlags.h"
#include "models/AppearanceSettings.h"
#include "models/Kro_AppearDiscrmModelKro40.h"
#include "models/Kro_AppearanceAll.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/ConsoleStreams.h"
#include "platform/FolderCommands.h"
#include "platform/NativePath.h"
#include "volume/AnalyzeVolume.h"
#include "volume/FolderLayout.h"
#include "volume/VolumeFileCheck.h"
#include "volume/VolumeFileNames.h"

namespace {

// False, with one line, when `path` names an Analyze pair whose header states voxels the
// reader refuses (VoxelBitsRefused: 32-bit floats, say).
bool VoxelBitsReadable(const char* what, const std::string& path) {
  int bits = 0;
  if (!VoxelBitsRefused(path, bits)) return true;
  PrintProblemF("Cannot read the %s %s: its voxels are %d-bit; segmenter reads Analyze 7.5 pairs of 8- or 16-bit "
                "voxels; convert it as \"Converting NIfTI\" under \"Your own data\" in README.md shows",
                what, ShownPath(path).c_str(), bits);
  return false;
}

// What a header file that is not an Analyze 7.5 header holds (HeaderNotAnalyze) and what
// to do about it, after "its header <h> ": an empty or short one is a spoiled copy, to be
// copied again; one of 348 bytes or more with the wrong first field or length may be that
// or a file of another format, so converting is offered too; a NIfTI-2 header is to be
// converted, a gzip-compressed one decompressed or converted.
std::string NotAnalyzeReason(const HeaderFileClass& found) {
  const std::string copyAgain = "copy the volume again from where it came";
  const std::string converting = "as \"Converting NIfTI\" under \"Your own data\" in README.md shows";
  const long long size = static_cast<long long>(found.size);
  switch (found.kind) {
    case HeaderFileKind::kForeign:
      return FormatText("is not an Analyze 7.5 header (its first four bytes, %02x %02x %02x %02x, are not the header "
                        "size 348 in either byte order); ",
                        found.first[0], found.first[1], found.first[2], found.first[3]) +
             copyAgain + ", or convert it " + converting;
    case HeaderFileKind::kNifti2:
      return "is a NIfTI-2 header, not an Analyze 7.5 header; convert the volume " + converting;
    case HeaderFileKind::kGzip:
      return "is gzip-compressed; segmenter reads Analyze 7.5 pairs uncompressed: decompress it, or convert the "
             "volume " + converting;
    case HeaderFileKind::kEmpty:
      return "is empty; " + copyAgain;
    case HeaderFileKind::kShort:
      return FormatText("is shorter than an Analyze header (%lld of %d bytes); ", size, kAnalyzeHeaderSize) +
             copyAgain;
    case HeaderFileKind::kLong:
      return FormatText("is %lld bytes, not the %d of an Analyze 7.5 header; ", size, kAnalyzeHeaderSize) +
             copyAgain + ", or convert it " + converting;
    case HeaderFileKind::kUnopened:
    case HeaderFileKind::kAnalyze:
      break;  // HeaderNotAnalyze is false for these
  }
  return "";
}

// ---- The command line ----

// False, with one line, when no model folder is named on the model road: the run would
// otherwise look for one at the file system's root.
bool ModelFolderNamed(const std::string& modelDir) {
  if (!modelDir.empty()) return true;
  PrintProblem("No model folder: segment with -m <model folder>, or with -a <atlas> to run the region competition "
               "alone; see \"Train, make the model folder, segment\" in README.md");
  return false;
}


bool CheckOutputExtension(const std::string& path) {
  const std::string ext = volume_names::Extension(path);
  if (ext == "3dm" || ext == "img" || ext == "hdr") return true;
  PrintProblemF("Cannot write %s: the output must end in .3dm, .img or .hdr, in lower case", ShownPath(path).c_str());
  return false;
}

// ---- Volumes: the source and the atlas ----

bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char t, char c) { return std::tolower(static_cast<unsigned char>(c)) == t; });
}

// False, with one line, when the extension of the volume named `what` ("volume" for the
// source, "atlas") names no volume the readers take: a NIfTI or FreeSurfer volume is sent
// to the README's conversion, which reads both; any other name is told which extensions
// are read (compared exactly, so an Analyze pair named in capitals is told to take
// lower-case names).
bool FormatReadable(const char* what, const std::string& path) {
  const std::string ext = volume_names::Extension(path);
  if (ext == "hdr" || ext == "img" || ext == "3dm") return true;
  const std::string shown = ShownPath(path);
  if (EndsWithIgnoringCase(path, ".nii") || EndsWithIgnoringCase(path, ".nii.gz")) {
    PrintProblemF("Cannot read the %s %s: segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and "
                  ".3dm volumes; see \"Converting NIfTI\" under \"Your own data\" in README.md",
                  what, shown.c_str());
  } else if (EndsWithIgnoringCase(path, ".mgz") || EndsWithIgnoringCase(path, ".mgh")) {
    PrintProblemF("Cannot read the %s %s: segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and "
                  ".3dm volumes; convert it with the first line of \"Converting NIfTI\" under \"Your own data\" in "
                  "README.md, which reads FreeSurfer volumes too",
                  what, shown.c_str());
  } else {
    PrintProblemF("Cannot read the %s %s: segmenter reads volumes named \".hdr\" or \".img\" (an Analyze 7.5 pair "
                  "of 8- or 16-bit voxels) or \".3dm\", in lower case",
                  what, shown.c_str());
  }
  return false;
}

// False, with one line, when the volume named `what` cannot be used: a name the readers
// do not take (FormatReadable), files that cannot be read whole (VolumeFileFault: not
// there, not a file, no permission, empty, shorter than its header states; with the
// system's reason), an Analyze pair whose header is not an Analyze 7.5 header or whose
// voxels are of other than 8 or 16 bits (AnalyzeHeaderReadable). `elementBytes` is the
// size of a ".3dm" voxel of it.
bool VolumeUsable(const char* what, const std::string& path, int elementBytes) {
  if (!FormatReadable(what, path)) return false;
  const std::string fault = VolumeFileFault(path, elementBytes);
  if (!fault.empty()) {
    PrintProblemF("Cannot read the %s %s: %s", what, ShownPath(path).c_str(), fault.c_str());
    return false;
  }
  return AnalyzeHeaderReadable(what, path);
}

std::string Extents(int x, int y, int z) { return FormatText("%d x %d x %d", x, y, z); }

// False, with one line naming both, when the atlas's extents are not the source's: the
// region competition reads the atlas voxel for voxel at the source's places, so an atlas
// of other extents lies on another grid (a larger one would be read from its corner). An
// atlas of the source's extents is taken wherever it lies. Where the refused atlas is a
// model's or a training target's "atlas.3dm" (the training's box, not a source's grid),
// the line sends the user to "-m" or to the model script.
bool AtlasFitsSource(const std::string& atlas, const std::string& source) {
  int ax = 0, ay = 0, az = 0, sx = 0, sy = 0, sz = 0;
  if (!PeekVolumeExtents(atlas, ax, ay, az) || !PeekVolumeExtents(source, sx, sy, sz)) return true;  // the readers say why
  if (ax == sx && ay == sy && az == sz) return true;
  const std::string shownAtlas = ShownPath(atlas);
  const std::string extents = FormatText("it is %s voxels, the source %s %s", Extents(ax, ay, az).c_str(),
                                         ShownPath(source).c_str(), Extents(sx, sy, sz).c_str());
  const std::string folder = HoldingFolder(atlas);
  const bool modelsAtlas =
      FileNameOf(atlas) == layout::kAtlas && PathExists(layout::InFolder(folder, layout::kSettingsFile));
  if (modelsAtlas && PathExists(layout::InFolder(folder, layout::kTrainingDone))) {
    const std::string target = ShownPath(folder);
    PrintProblemF("Cannot use the atlas %s: %s; it is the box of the training target %s: make a model folder of it "
                  "with scripts/make_model_folder.sh %s <model> and segment with -m <model>",
                  shownAtlas.c_str(), extents.c_str(), target.c_str(), target.c_str());
  } else if (modelsAtlas && FileNameOf(folder) == layout::kAppearanceFolder) {
    const std::string model = ShownPath(HoldingFolder(folder));
    PrintProblemF("Cannot use the atlas %s: %s; it is the box of the model folder %s: segment with -m %s",
                  shownAtlas.c_str(), extents.c_str(), model.c_str(), model.c_str());
  } else {
    PrintProblemF("Cannot use the atlas %s: %s; an atlas must have its source's extents and lie on its grid %s",
                  shownAtlas.c_str(), extents.c_str(), kOneGridHint);
  }
  return false;
}

// ---- The model folder ----

// False, with one line, when the model's box does not lie inside the source (ModelBoxLine).
bool ModelBoxInSource(ModelFolder& model, const std::string& source) {
  const AppearanceSettings& settings = model.Settings();
  int x = 0, y = 0, z = 0;
  if (!PeekVolumeExtents(source, x, y, z)) return true;  // the reader says why
  const std::string line = ModelBoxLine(settings.box, source, x, y, z, model.Grid());
  if (line.empty()) return true;
  PrintProblem(line);
  return false;
}

// ---- The output ----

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
        PrintProblemF("Cannot write %s: %s is the same file as the input %s", ShownPath(output).c_str(),
                      ShownPath(out).c_str(), ShownPath(in).c_str());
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

// False, with one line, when the output would lie inside the model folder (by its path
// as written or with links resolved), or a file of it is a file of the model folder that
// a segmentation may read, under another path (a link): every later segmentation with the
// model would read what this one wrote. The model folder's files are those its snapshot
// noted when it opened, compared by device and inode with the output's files where they
// exist. Such a file that is missing counts too where the output's folder is the model's
// "appearance" folder by another path (a link to it, or the shared copy it links to), and
// where the model names it by a link that leads to nothing: the output would be created
// where that link leads. Links under the model folder are not followed beyond that
// folder and those files, so what they lead to neither costs time nor refuses an output.
bool OutputSparesModel(const std::string& output, ModelFolder& model) {
  const std::string& modelDir = model.Dir();
  const auto refuse = [&] {
    PrintProblemF("Cannot write %s: it lies inside the model folder %s", ShownPath(output).c_str(),
                  ShownPath(modelDir).c_str());
    return false;
  };
  const auto sameFile = [&](const std::string& out, const std::string& name) {
    PrintProblemF("Cannot write %s: %s is the same file as the input %s", ShownPath(output).c_str(),
                  ShownPath(out).c_str(), ShownPath(model.File(name)).c_str());
    return false;
  };
  if (IsInsideFolder(output, modelDir)) return refuse();
  const std::vector<std::string> outputs = OutputFiles(output);
  for (const std::string& out : outputs) {
    uint64_t device = 0, inode = 0;
    if (!FileIdentity(out, device, inode)) continue;
    const std::string name = model.Files().NameOfFile(device, inode);
    if (!name.empty()) return sameFile(out, name);
  }
  for (const std::string& name : model.Files().DanglingNames()) {
    const std::string end = DanglingLinkEnd(model.File(name));
    if (end.empty()) continue;
    for (const std::string& out : outputs)
      if (EntryPath(out) == end) return sameFile(out, name);
  }
  const std::vector<std::string>& names = ModelFolder::FileNames();
  for (const std::string& out : outputs)
    if (std::binary_search(names.begin(), names.end(), FileNameOf(out)) &&
        IsSameFile(HoldingFolder(out), layout::InFolder(modelDir, layout::kAppearanceFolder)))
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
// link, as in a test split made by "cp -al", or a symbolic link, as in a subjects' folder
// whose scans are links to the raw ones). Such a name comes from a pattern that expanded
// to two of a subject's files ("<name>.*.hdr") or to two subjects, and writing would
// replace that subject's volume. A new name of that form is written, and so is one in
// another folder (a rerun into a folder of outputs replaces what the earlier run wrote
// there). The output's folder is searched (SearchFolderFor); where it cannot be listed,
// the output is refused, as the folder may hold the source under another name.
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
        PrintProblemF("Cannot write %s: the folder %s cannot be listed (%s) to rule out that it holds the source %s "
                      "under another name; name another output",
                      ShownPath(output).c_str(), ShownPath(folder).c_str(), std::strerror(listError),
                      ShownPath(source).c_str());
        return false;
      case FolderSearch::kHolds:
        break;
    }
  }
  PrintProblemF("Cannot write %s: %s exists and is named as a subject's volume", ShownPath(output).c_str(),
                ShownPath(*existing).c_str());
  return false;
}

// False, with one line naming the folder, when the output cannot be written where it
// goes: its folder does not exist, is not a folder (a file), cannot be reached (a loop of
// links, a folder on the way that may not be searched) or is not one this run may create
// files in (no permission, a read-only file system), or a file of the output is there and
// the system would not let this run replace it (another user's file in a sticky folder
// that is not the user's, as /tmp is). The line gives the system's reason: the run would
// otherwise do all its work before the write fails.
bool OutputFolderWritable(const std::string& output) {
  const std::string folder = HoldingFolder(output);
  const std::string shownOutput = ShownPath(output), shownFolder = ShownPath(folder);
  if (IsMissingPath(folder)) {
    PrintProblemF("Cannot write %s: the folder %s does not exist", shownOutput.c_str(), shownFolder.c_str());
    return false;
  }
  if (const int error = FolderError(folder)) {
    if (error == ENOTDIR) {
      PrintProblemF("Cannot write %s: %s is not a folder", shownOutput.c_str(), shownFolder.c_str());
    } else {
      PrintProblemF("Cannot write %s: the folder %s cannot be reached: %s", shownOutput.c_str(), shownFolder.c_str(),
                    std::strerror(error));
    }
    return false;
  }
  if (const int error = FolderWriteError(folder)) {
    PrintProblemF("Cannot write %s: the folder %s cannot be written: %s", shownOutput.c_str(), shownFolder.c_str(),
                  std::strerror(error));
    return false;
  }
  for (const std::string& file : OutputFiles(output)) {
    if (const int error = ReplaceError(file)) {
      PrintProblemF("Cannot write %s: %s belongs to another user in the sticky folder %s: %s", shownOutput.c_str(),
                    ShownPath(file).c_str(), shownFolder.c_str(), std::strerror(error));
      return false;
    }
  }
  return true;
}

void PrintWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& line : warnings) PrintProblem(line);
}

}  // namespace

bool ModelRoadReady(ModelFolder& model, const std::string& source, const std::string& output) {
  std::vector<std::string> warnings;
  const std::string& modelDir = model.Dir();
  const bool ready = ModelFolderNamed(modelDir) && CheckOutputExtension(output) && model.Usable(warnings) &&
                     VolumeUsable("volume", source, sizeof(short)) && ModelBoxInSource(model, source) &&
                     OutputSparesModel(output, model) && OutputSparesInputs(output, {source}) &&
                     OutputSparesSubject(output, source) && OutputFolderWritable(output);
  if (ready) PrintWarnings(warnings);
  return ready;
}

bool AtlasRoadReady(const std::string& source, const std::string& atlas, const std::string& output) {
  return CheckOutputExtension(output) && VolumeUsable("volume", source, sizeof(short)) &&
         VolumeUsable("atlas", atlas, sizeof(unsigned char)) && AtlasFitsSource(atlas, source) &&
         OutputSparesInputs(output, {source, atlas}) && OutputSparesSubject(output, source) &&
         OutputFolderWritable(output);
}

std::string ModelBoxLine(const SubVolume& box, const std::string& source, int x, int y, int z,
                         const std::string& grid) {
  if (box.x0 >= 0 && box.y0 >= 0 && box.z0 >= 0 && box.x0 <= box.x1 && box.y0 <= box.y1 && box.z0 <= box.z1 &&
      box.x1 < x && box.y1 < y && box.z1 < z)
    return "";
  std::string line = FormatText("The model box (%d, %d, %d)-(%d, %d, %d) does not lie inside %s of %d x %d x %d",
                                box.x0, box.y0, box.z0, box.x1, box.y1, box.z1, ShownPath(source).c_str(), x, y, z);
  if (!grid.empty())
    line += FormatText("; a source must lie on the grid of the model's subjects, %s %s", grid.c_str(), kOneGridHint);
  return line;
}

bool AnalyzeHeaderReadable(const char* what, const std::string& path) {
  std::string header;
  HeaderFileClass found;
  if (!HeaderNotAnalyze(path, header, found)) return VoxelBitsReadable(what, path);
  PrintProblemF("Cannot read the %s %s: its header %s %s", what, ShownPath(path).c_str(), ShownPath(header).c_str(),
                NotAnalyzeReason(found).c_str());
  return false;
}
