#include "app/ModelFolder.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "app/LabelMapping.h"
#include "app/ModelRecord.h"
#include "models/Kro_AppearDiscrmModelKro40.h"
#include "models/LiftFactors.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/ConsoleStreams.h"
#include "platform/FileDigest.h"
#include "platform/NativePath.h"
#include "volume/FolderLayout.h"
#include "volume/VolumeFileCheck.h"

namespace {

// The start of the first line of a Git LFS pointer file, as Git LFS writes it.
constexpr const char* kLfsPointerStart = "version https://git-lfs.github.com/";
constexpr const char* kRemake = "remake the folder with scripts/make_model_folder.sh";

// The bytes a voxel takes in a ".3dm" file of the model folder, by the reader that loads
// it: the atlas and the known-class volume hold classes, the intensity volumes 16-bit
// values. 0 for a file that is not a volume.
int VolumeElementBytes(const std::string& name) {
  if (name == layout::kAtlas || name == layout::kKnown) return 1;
  if (name == layout::kIntensityTemplate || name == layout::kIntensityCommon) return 2;
  return 0;
}

// Why a file the snapshot could not read is no use: "it does not exist", "it is not a
// file", "it cannot be opened: <reason>" ...; empty for a file that read.
std::string ReadFault(const FolderSnapshot::File& file) {
  if (file.Missing()) return "it does not exist";
  if (file.error == EISDIR || file.error == ENODEV) return "it is not a file";
  if (file.error == EFBIG) return "it is larger than any such file of a model";
  if (file.error != 0) return std::string("it cannot be opened: ") + std::strerror(file.error);
  return "";
}

// A Git LFS pointer stands where a clone without Git LFS left a large file.
bool IsLfsPointer(const FolderSnapshot::File& file) { return file.bytes.rfind(kLfsPointerStart, 0) == 0; }

bool RefuseUnread(const std::string& file, const std::string& why) {
  PrintProblemF("Cannot read the model file %s: %s; %s", ShownPath(file).c_str(), why.c_str(), kCopyOrRemake);
  return false;
}

bool RefuseUnusable(const std::string& file, const std::string& why, const char* todo = kCopyOrRemake) {
  PrintProblemF("Cannot use the model file %s: %s; %s", ShownPath(file).c_str(), why.c_str(), todo);
  return false;
}

bool RefuseLfsPointer(const std::string& file) {
  return RefuseUnusable(file, "it is a Git LFS pointer, not the file it stands for",
                        "run \"git lfs pull\" in the repository the folder came from, or copy the folder again");
}

}  // namespace

// No folder is opened for an empty name (the checks refuse it): it would be the root's.
ModelFolder::ModelFolder(const std::string& dir)
    : dir_(dir), files_(dir.empty() ? "" : layout::InFolder(dir, layout::kAppearanceFolder)) {}

std::string ModelFolder::FileIn(const std::string& dir, const std::string& name) {
  std::string path = layout::InFolder(layout::InFolder(dir, layout::kAppearanceFolder), name);
  return ToBackslashes(path);
}

const FolderSnapshot::File& ModelFolder::Read(const std::string& name) {
  if (name == layout::kSettingsFile || name == layout::kLabelMappingFile || name == layout::kModelRecord)
    return files_.ReadText(name, kMaxModelTextBytes);
  if (name == layout::kProbLift) return files_.Read(name, kMaxLiftFileBytes);
  return files_.Read(name);
}

std::string ModelFolder::Grid() {
  const FolderSnapshot::File& file = Read(layout::kIntensityTemplate);
  int x = 0, y = 0, z = 0;
  if (file.error != 0 || file.released || !Peek3dmBytesExtents(file.bytes, x, y, z)) return "";
  return FormatText("%d x %d x %d", x, y, z);
}

template <class T>
static bool TakeVolumeOf(ModelFolder& model, const std::string& name, HeapMatrix3D<T>& volume) {
  const FolderSnapshot::File& file = model.Files().Read(name);
  const bool loaded = file.error == 0 && !file.released && volume.Load3dmBytes(file.bytes);
  model.Files().Release(name);
  if (!loaded) volume.Release();
  return loaded;
}

bool ModelFolder::TakeVolume(const std::string& name, HeapMatrix3D<unsigned char>& volume) {
  return TakeVolumeOf(*this, name, volume);
}

bool ModelFolder::TakeVolume(const std::string& name, HeapMatrix3D<short>& volume) {
  return TakeVolumeOf(*this, name, volume);
}

// ---- 1. The folder ----

bool ModelFolder::FolderOpens() {
  const int error = files_.FolderError();
  if (error == 0) return true;
  const std::string appearance = ShownPath(layout::InFolder(dir_, layout::kAppearanceFolder));
  if (error != ENOENT && error != ENOTDIR) {
    PrintProblemF("Cannot read the model folder %s: %s", appearance.c_str(), std::strerror(error));
    return false;
  }
  // No "appearance" folder: named a training target, or the "appearance" folder itself?
  const std::string shownDir = ShownPath(dir_);
  const std::string settings = ShownPath(File(layout::kSettingsFile));
  if (PathExists(layout::InFolder(dir_, layout::kTrainingDone))) {
    PrintProblemF("%s is a training target, not a model folder: run scripts/make_model_folder.sh %s <model> first",
                  shownDir.c_str(), shownDir.c_str());
  } else if (FileNameOf(dir_) == layout::kAppearanceFolder &&
             PathExists(layout::InFolder(dir_, layout::kSettingsFile))) {
    const std::string holder = ShownPath(HoldingFolder(dir_));
    PrintProblemF("Cannot read the model settings %s: no such file; %s is the appearance folder of the model folder "
                  "%s: segment with -m %s",
                  settings.c_str(), shownDir.c_str(), holder.c_str(), holder.c_str());
  } else {
    PrintProblemF("Cannot read the model settings %s: no such file", settings.c_str());
  }
  return false;
}

// ---- 2. The record ----

bool ModelFolder::RecordReads(ModelRecord& record, bool& recorded, std::vector<std::string>& warnings) {
  recorded = false;
  const std::string path = ShownPath(File(layout::kModelRecord));
  const FolderSnapshot::File& file = Read(layout::kModelRecord);
  if (file.Missing()) return true;  // made before records, or by hand
  if (file.error == EISDIR || file.error == ENODEV) {
    PrintProblemF("Cannot read the model record %s: it is not a file; %s", path.c_str(), kCopyOrRemake);
    return false;
  }
  if (file.error != 0 && file.error != EFBIG) {  // no permission, say: another copy would not mend it
    PrintProblemF("Cannot read the model record %s: it cannot be opened: %s", path.c_str(), std::strerror(file.error));
    return false;
  }
  if (!file.textFault.empty()) {  // saved by an editor: another copy would not mend it
    PrintProblemF("Cannot read the model record %s: %s", path.c_str(), file.textFault.c_str());
    return false;
  }
  std::string fault;
  int newerVersion = 0;
  if (file.error == EFBIG) {
    fault = "it is larger than any model record";
  } else if (!ParseModelRecord(file.bytes, record, &fault, &newerVersion)) {
    if (newerVersion > 0) {  // nor here: a newer program reads it
      PrintProblemF("Cannot read the model record %s: %s", path.c_str(), fault.c_str());
      return false;
    }
    fault = "it is not a model record: " + fault;
  }
  if (!fault.empty()) {
    PrintProblemF("Cannot read the model record %s: %s; %s", path.c_str(), fault.c_str(), kCopyOrRemake);
    return false;
  }
  if (record.version == 1)
    warnings.push_back("warning: " + path +
                       " is a record of version 1: the folder is checked by the sizes of its trees and volumes, not "
                       "by their SHA-256 digests; " + kRemake + " from its training target to give it digests");
  recorded = true;
  return true;
}

// Every recorded file is there before any is checked further, so that a copy cut short
// is named by the first file it lacks.
bool ModelFolder::RecordedFilesThere(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    const FolderSnapshot::File& file = Read(entry.name);
    if (file.Missing()) return RefuseUnread(File(entry.name), "it is missing, though the record lists it");
    if (file.error == EISDIR || file.error == ENODEV)
      return RefuseUnread(File(entry.name), "it is not a file, though the record lists one");
  }
  return true;
}

// A tree beyond the recorded ones would run as a further pass.
bool ModelFolder::NoTreeBeyondRecord(const ModelRecord& record) {
  for (int d = record.trees; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d) {
    if (Read(layout::TreeFile(d)).Missing()) continue;
    const std::string trees =
        record.trees == 1 ? "1 tree, clf" : FormatText("%d trees, clf to clf%d", record.trees, record.trees - 1);
    return RefuseUnusable(File(layout::TreeFile(d)), "the record lists " + trees + ", so it is another model's",
                          "copy the folder again into a new folder or remake it with scripts/make_model_folder.sh");
  }
  return true;
}

// Each recorded tree and volume has its recorded size and, where the record has one, its
// SHA-256, computed over the bytes this run goes on to use.
bool ModelFolder::RecordedBytesWhole(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    if (entry.kind != ModelRecord::Kind::kBytes) continue;
    const FolderSnapshot::File& file = Read(entry.name);
    const std::string path = File(entry.name);
    if (file.error != 0) {
      PrintProblemF("Cannot read the model file %s: %s", ShownPath(path).c_str(), ReadFault(file).c_str());
      return false;
    }
    if (IsLfsPointer(file)) return RefuseLfsPointer(path);
    if (file.size != entry.bytes)
      return RefuseUnusable(path, FormatText("it holds %lld bytes, the record %lld", static_cast<long long>(file.size),
                                             static_cast<long long>(entry.bytes)));
    if (!entry.sha256.empty() && Sha256Hex(file.bytes) != entry.sha256)
      return RefuseUnusable(path, "its bytes are not the recorded ones (damaged, or another model's file)");
  }
  return true;
}

// A version 3 record holds the values the trees were trained with.
bool ModelFolder::RecordedSettingsGiven(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    if (entry.kind != ModelRecord::Kind::kSettings) continue;
    const FolderSnapshot::File& file = Read(entry.name);
    if (file.error != 0 || !file.textFault.empty()) continue;  // the settings' own check names it
    std::string why;
    if (!FindRecordedSettingFault(entry, file.bytes, why)) continue;
    PrintProblemF("Cannot use the model settings %s: %s", ShownPath(File(entry.name)).c_str(), why.c_str());
    return false;
  }
  return true;
}

// A record of version 1 or 2 holds the settings' keys. A key counts with tabs beside it
// too: where the reader needs that key, the check of the settings' lines names the tab.
bool ModelFolder::RecordedKeysGiven(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    if (entry.kind != ModelRecord::Kind::kKeys) continue;
    const FolderSnapshot::File& file = Read(entry.name);
    if (file.error != 0 || !file.textFault.empty()) continue;
    std::set<std::string> keys;
    for (const std::string& key : AppearanceSettingsKeys(file.bytes)) {
      keys.insert(key);
      keys.insert(TrimSpacesAndTabs(key));
    }
    for (const std::string& key : entry.keys)
      if (keys.count(key) == 0) {
        PrintProblemF("Cannot use the model settings %s: it gives no \"%s\", which the record lists; %s",
                      ShownPath(File(entry.name)).c_str(), key.c_str(), kCopyOrRemake);
        return false;
      }
  }
  return true;
}

// ---- 3. The settings ----

// A folder that lost its settings but holds its trees or atlas is a copy cut short (an
// interrupted sync copies "setting.txt" last); a settings file that is not a file is
// left to the loader.
bool ModelFolder::SettingsReachable() {
  const FolderSnapshot::File& file = Read(layout::kSettingsFile);
  const std::string shown = ShownPath(File(layout::kSettingsFile));
  if (file.error == EISDIR || file.error == ENODEV) return true;
  if (file.Missing()) {
    std::string held;
    for (const char* name : {layout::kClassifier, layout::kAtlas})
      if (held.empty() && !Read(name).Missing()) held = name;
    if (!held.empty()) {
      PrintProblemF("Cannot read the model settings %s: no such file, though the folder holds %s; %s", shown.c_str(),
                    held.c_str(), kCopyOrRemake);
    } else {
      PrintProblemF("Cannot read the model settings %s: no such file", shown.c_str());
    }
    return false;
  }
  if (file.error == EFBIG) {
    PrintProblemF("Cannot read the model settings %s: it cannot be read whole", shown.c_str());
    return false;
  }
  if (file.error != 0) {
    PrintProblemF("Cannot read the model settings %s: %s", shown.c_str(), std::strerror(file.error));
    return false;
  }
  if (!file.textFault.empty()) {
    PrintProblemF("Cannot read the model settings %s: %s", shown.c_str(), file.textFault.c_str());
    return false;
  }
  return true;
}

// The loader would pass over such a line and work with a default.
bool ModelFolder::SettingsLinesWhole() {
  SettingsLineFault fault;
  if (!FindSettingsLineFault(Read(layout::kSettingsFile).bytes, fault)) return true;
  PrintProblemF("Cannot use the model settings %s: line %d %s %s; mend that line or %s",
                ShownPath(File(layout::kSettingsFile)).c_str(), fault.line, QuotedLine(fault.text).c_str(),
                fault.why.c_str(), kCopyOrRemake);
  return false;
}

// ---- 4. The files of the model type ----

namespace {

// The files a model of `modelType` (1 to 3) reads besides its settings, with whether each
// must be there: every model segments against the atlas and reads the intensity volumes
// and the label mapping; "clf" is every model's first tree; the type 3 model reads its
// further trees "clf1".. (TreesWithoutHole checks them), the edge tree, the known-class
// volume and the lift factors, the type 1 model the hippocampus tree and the lift
// factors, the type 2 model the lift factors.
struct TypeFile {
  std::string name;
  bool required;
};

std::vector<TypeFile> FilesOfModelType(int modelType) {
  std::vector<TypeFile> files = {{layout::kAtlas, true},
                                 {layout::kClassifier, true},
                                 {layout::kIntensityTemplate, false},
                                 {layout::kIntensityCommon, false},
                                 {layout::kLabelMappingFile, false},
                                 {layout::kProbLift, false}};
  if (modelType == 3) {
    files.push_back({layout::kEdgeClassifier, false});
    files.push_back({layout::kKnown, false});
    for (int d = 1; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d) files.push_back({layout::TreeFile(d), false});
  }
  if (modelType == 1) files.push_back({layout::kHippoClassifier, false});
  return files;
}

}  // namespace

bool ModelFolder::ModelTypeFilesReadable(int modelType) {
  for (const TypeFile& entry : FilesOfModelType(modelType)) {
    const FolderSnapshot::File& file = Read(entry.name);
    if (!entry.required && file.Missing()) continue;
    const std::string path = File(entry.name);
    std::string fault = ReadFault(file);
    if (fault.empty() && IsLfsPointer(file)) return RefuseLfsPointer(path);
    const int bytes = VolumeElementBytes(entry.name);
    if (fault.empty() && bytes > 0) fault = Volume3dmBytesFault(file.bytes, bytes);
    if (fault.empty()) continue;
    // A file that cannot be opened is a permission to mend, not a copy to make again.
    if (file.error != 0 && !file.Missing() && file.error != EISDIR && file.error != ENODEV) {
      PrintProblemF("Cannot read the model file %s: %s", ShownPath(path).c_str(), fault.c_str());
      return false;
    }
    return RefuseUnread(path, fault);
  }
  return true;
}

// The type 3 model's trees may have no hole: the loader would skip the missing pass and
// run the later trees on the maps of the passes before, which they were not trained on.
bool ModelFolder::TreesWithoutHole() {
  int last = 0;
  for (int d = 1; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d)
    if (!Read(layout::TreeFile(d)).Missing()) last = d;
  for (int d = 1; d < last; ++d)
    if (Read(layout::TreeFile(d)).Missing())
      return RefuseUnread(File(layout::TreeFile(d)), "it is missing, though " + layout::TreeFile(last) +
                                                         " is there (each pass needs the trees before it)");
  return true;
}

// ---- 5. The label mapping ----

bool ModelFolder::LabelMappingUsable(int numClasses, std::vector<std::string>& warnings) {
  const FolderSnapshot::File& file = Read(layout::kLabelMappingFile);
  const std::string shown = ShownPath(File(layout::kLabelMappingFile));
  if (file.Missing()) {
    warnings.push_back(FormatText("warning: %s does not exist: the labels are written as the model's class numbers, "
                                  "0 to %d, not as your label values",
                                  shown.c_str(), numClasses - 1));
    return true;
  }
  if (file.error != 0 || !file.textFault.empty()) {
    PrintProblemF("Cannot read the model file %s: %s", shown.c_str(),
                  file.error != 0 ? ReadFault(file).c_str() : file.textFault.c_str());
    return false;
  }
  LabelMappingReading reading = ReadLabelMappingText(file.bytes, numClasses);
  if (!reading.fault.empty()) {
    PrintProblemF("Cannot use the label mapping %s: %s", shown.c_str(), reading.fault.c_str());
    return false;
  }
  labelValues_ = std::move(reading.entries);
  return true;
}

// ---- 6. An update under way ----

bool ModelFolder::NothingChanged() {
  const std::string changed = files_.ChangedFile();
  if (changed.empty()) return true;
  PrintProblemF("Cannot use the model folder %s: %s changed while this run read the folder (an update under way?); "
                "run again once the folder is whole",
                ShownPath(dir_).c_str(), ShownPath(File(changed)).c_str());
  return false;
}

// ---- Warnings ----

void ModelFolder::NoteMissingFiles(int modelType, std::vector<std::string>& warnings) {
  if (Read(layout::kIntensityTemplate).Missing())
    warnings.push_back("warning: " + ShownPath(File(layout::kIntensityTemplate)) +
                       " does not exist: the source's intensities are not normalised to the training subjects'");
  if (modelType == 3 && Read(layout::kKnown).Missing())
    warnings.push_back("warning: " + ShownPath(File(layout::kKnown)) +
                       " does not exist: the labels are less accurate without it");
}

bool ModelFolder::Usable(std::vector<std::string>& warnings) {
  settings_ = AppearanceSettings();
  labelValues_.clear();
  if (!FolderOpens()) return false;
  ModelRecord record;
  bool recorded = false;
  if (!RecordReads(record, recorded, warnings)) return false;
  if (recorded && (!RecordedFilesThere(record) || !NoTreeBeyondRecord(record) || !RecordedBytesWhole(record) ||
                   !RecordedSettingsGiven(record)))
    return false;
  if (!SettingsReachable()) return false;
  const FolderSnapshot::File& settingsFile = Read(layout::kSettingsFile);
  if (settingsFile.error != 0) return true;  // not a file: the loader names it
  if (!SettingsLinesWhole() || (recorded && !RecordedKeysGiven(record))) return false;
  AppearanceSettings read;
  if (!ReadAppearanceSettingsText(settingsFile.bytes, read) ||
      !CheckAppearanceSettings(read, File(layout::kSettingsFile), nullptr))
    return true;  // the loader refuses these settings in its own line
  if (!ModelTypeFilesReadable(read.modelType)) return false;
  if (read.modelType == 3 && !TreesWithoutHole()) return false;
  if (!LabelMappingUsable(read.numClasses, warnings)) return false;
  if (!NothingChanged()) return false;
  NoteMissingFiles(read.modelType, warnings);
  // What the run needs of them from here on is built from the other files' bytes.
  for (const char* name : {layout::kModelRecord, layout::kLabelMappingFile, layout::kIntensityCommon})
    files_.Release(name);
  settings_ = read;
  return true;
}
