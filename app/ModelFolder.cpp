#include "app/ModelFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "app/LabelMapping.h"
#include "app/ModelRecord.h"
#include "models/Kro_AppearDiscrmModelKro40.h"
#include "models/Kro_AppearanceAll.h"
#include "models/LiftFactors.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "platform/ConsoleStreams.h"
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
  // A head that states no voxels is read no further than itself.
  if (file.error == EFBIG && file.stated == static_cast<int64_t>(kVolume3dmHeadBytes))
    return Volume3dmBytesFault(file.bytes, 1);
  if (file.error == EFBIG && file.stated >= 0)
    return FormatText("it holds %lld bytes, more than the %lld its header states", static_cast<long long>(file.size),
                      static_cast<long long>(file.stated));
  if (file.error == EFBIG)
    return FormatText("it is larger than any such file of a model (%lld bytes)", static_cast<long long>(file.size));
  if (file.error == ENOMEM)
    return FormatText("its %lld bytes do not fit in the memory this run may take", static_cast<long long>(file.size));
  if (file.error != 0) return std::string("it cannot be opened: ") + std::strerror(file.error);
  return "";
}

// A file that cannot be opened or held is a permission or a memory limit to mend, not a
// copy to make again.
bool CopyMends(const FolderSnapshot::File& file) {
  return file.error == 0 || file.Missing() || file.error == EISDIR || file.error == ENODEV || file.error == EFBIG;
}

// A Git LFS pointer stands where a clone without Git LFS left a large file.
bool IsLfsPointer(const FolderSnapshot::File& file) { return file.bytes.rfind(kLfsPointerStart, 0) == 0; }

bool IsTree(const std::string& name) {
  if (name == layout::kClassifier || name == layout::kEdgeClassifier || name == layout::kHippoClassifier) return true;
  for (int d = 1; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d)
    if (name == layout::TreeFile(d)) return true;
  return false;
}

// The most bytes a file `name` of the folder can hold and still be read by its reader.
int64_t MaxBytes(const std::string& name) {
  if (name == layout::kSettingsFile || name == layout::kLabelMappingFile || name == layout::kModelRecord)
    return kMaxModelTextBytes;
  if (name == layout::kProbLift) return kMaxLiftFileBytes;
  if (IsTree(name)) return kMaxModelTreeBytes;
  // A ".3dm" volume: a head of three 16-bit extents, then at most as many voxels as a
  // volume in memory holds.
  if (const int bytes = VolumeElementBytes(name))
    return static_cast<int64_t>(kVolume3dmHeadBytes) + int64_t{std::numeric_limits<int32_t>::max()} * bytes;
  return FolderSnapshot::kWhole;
}

}  // namespace

bool ModelFolder::RefuseChanged(const std::string& change) const {
  PrintProblemF("Cannot use the model folder %s: it changed while this run read it (%s; an update under way?); run "
                "again once the update is done",
                ShownPath(dir_).c_str(), change.c_str());
  return false;
}

bool ModelFolder::Refuse(const std::string& line) {
  std::string change = Change(true);
  if (change.empty()) change = ChangeUnderWay();
  if (!change.empty()) return RefuseChanged(change);
  PrintProblem(line);
  return false;
}

bool ModelFolder::RefuseUnread(const std::string& name, const std::string& why) {
  return Refuse(FormatText("Cannot read the model file %s: %s; %s", ShownPath(File(name)).c_str(), why.c_str(),
                           kCopyOrRemake));
}

bool ModelFolder::RefuseUnusable(const std::string& name, const std::string& why, const char* todo) {
  return Refuse(
      FormatText("Cannot use the model file %s: %s; %s", ShownPath(File(name)).c_str(), why.c_str(), todo));
}

bool ModelFolder::RefuseLfsPointer(const std::string& name) {
  return RefuseUnusable(name, "it is a Git LFS pointer, not the file it stands for",
                        "run \"git lfs pull\" in the repository the folder came from, or copy the folder again");
}

// No folder is opened for an empty name (the checks refuse it): it would be the root's.
// Every file a segmentation may read is noted at once, before any is read.
ModelFolder::ModelFolder(const std::string& dir)
    : dir_(dir), files_(dir.empty() ? "" : layout::InFolder(dir, layout::kAppearanceFolder)) {
  files_.Note(FileNames());
}

const std::vector<std::string>& ModelFolder::FileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = {layout::kSettingsFile,     layout::kClassifier, layout::kEdgeClassifier,
                                    layout::kHippoClassifier,  layout::kAtlas,      layout::kKnown,
                                    layout::kProbLift,         layout::kIntensityTemplate, layout::kIntensityCommon,
                                    layout::kLabelMappingFile, layout::kModelRecord};
    for (int d = 1; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d) all.push_back(layout::TreeFile(d));
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

std::string ModelFolder::FileIn(const std::string& dir, const std::string& name) {
  std::string path = layout::InFolder(layout::InFolder(dir, layout::kAppearanceFolder), name);
  return ToBackslashes(path);
}

const FolderSnapshot::File& ModelFolder::Read(const std::string& name, int64_t recordedBytes) {
  const int64_t most = recordedBytes >= 0 ? std::min(recordedBytes, MaxBytes(name)) : MaxBytes(name);
  if (name == layout::kSettingsFile || name == layout::kLabelMappingFile || name == layout::kModelRecord)
    return files_.ReadText(name, most);
  // A volume without a recorded size is read no further than its head states.
  const int elementBytes = VolumeElementBytes(name);
  if (elementBytes == 0 || recordedBytes >= 0) return files_.Read(name, most);
  FolderSnapshot::HeadLimit head;
  head.headBytes = kVolume3dmHeadBytes;
  head.most = [elementBytes](const std::string& bytes) {
    const int64_t stated = Volume3dmStatedBytes(bytes, elementBytes);
    return stated < 0 && bytes.size() == kVolume3dmHeadBytes ? static_cast<int64_t>(bytes.size()) : stated;
  };
  return files_.Read(name, most, &head);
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

// ---- An update under way ----

std::string ModelFolder::FolderPathChange() const {
  const std::string appearance = ShownPath(layout::InFolder(dir_, layout::kAppearanceFolder));
  switch (files_.FolderNow()) {
    case FolderSnapshot::FolderState::kAsOpened:
      break;
    case FolderSnapshot::FolderState::kRemoved:
      return appearance + " was removed";
    case FolderSnapshot::FolderState::kElsewhere:
      return appearance + " now leads to another folder";
    case FolderSnapshot::FolderState::kGone:
      return appearance + " now leads to no folder";
  }
  return "";
}

std::string ModelFolder::ChangeText(const FolderSnapshot::EntryChange& change) const {
  if (change.name == ".")
    return ShownPath(layout::InFolder(dir_, layout::kAppearanceFolder)) + " had files created or removed";
  const std::string file = ShownPath(File(change.name));
  switch (change.change) {
    case FolderSnapshot::Change::kNone:
      break;
    case FolderSnapshot::Change::kWritten:
      return file + " was written over or replaced";
    case FolderSnapshot::Change::kRemoved:
      return file + " was removed";
    case FolderSnapshot::Change::kAppeared:
      return file + " appeared";
  }
  return "";
}

std::string ModelFolder::Change(bool byPath) {
  if (byPath) {
    const std::string path = FolderPathChange();
    if (!path.empty()) return path;
  }
  return ChangeText(files_.FirstChange());
}

std::string ModelFolder::ChangeUnderWay() {
  if (files_.FolderError() != 0) return "";
  std::string change = ChangeText(files_.ChangeWithin(kUpdateWaitSeconds));
  // What the wait saw may have been the folder's path switched or the folder removed.
  const std::string path = FolderPathChange();
  return path.empty() ? change : path;
}

bool ModelFolder::OutputMayBePlaced(const std::string& output) {
  // Only the files refuse: a link switched to another version while the run works leaves
  // the files this run read as they were. Where they changed, the folder's path is asked
  // too, so that the old version removed behind a switched link is told as the switch,
  // not as files missing from the folder the link now leads to.
  std::string change = Change(false);
  if (change.empty()) return true;
  const std::string path = FolderPathChange();
  if (!path.empty()) change = path;
  PrintProblemF("Cannot write %s: the model folder %s changed while this run used it (%s; an update under way?); "
                "run again once the update is done",
                ShownPath(output).c_str(), ShownPath(dir_).c_str(), change.c_str());
  return false;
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
  // No "appearance" folder: no folder at all, a training target, or the "appearance"
  // folder itself?
  const std::string shownDir = ShownPath(dir_);
  if (IsMissingPath(dir_)) {
    PrintProblemF("Cannot read the model folder %s: it does not exist (removed, or a typo?); name with -m a folder "
                  "that scripts/make_model_folder.sh made (a batch whose version was removed: start it again on the "
                  "version the link leads to now)",
                  shownDir.c_str());
    return false;
  }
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
  if (file.error == EISDIR || file.error == ENODEV)
    return Refuse(FormatText("Cannot read the model record %s: it is not a file; %s", path.c_str(), kCopyOrRemake));
  if (file.error != 0 && file.error != EFBIG)  // no permission, say: another copy would not mend it
    return Refuse(FormatText("Cannot read the model record %s: it cannot be opened: %s", path.c_str(),
                             std::strerror(file.error)));
  if (!file.textFault.empty())  // saved by an editor: another copy would not mend it
    return Refuse(FormatText("Cannot read the model record %s: %s", path.c_str(), file.textFault.c_str()));
  std::string fault;
  int newerVersion = 0;
  if (file.error == EFBIG) {
    fault = "it is larger than any model record";
  } else if (!ParseModelRecord(file.bytes, record, &fault, &newerVersion)) {
    if (newerVersion > 0)  // nor here: a newer program reads it
      return Refuse(FormatText("Cannot read the model record %s: %s", path.c_str(), fault.c_str()));
    fault = "it is not a model record: " + fault;
  }
  if (!fault.empty())
    return Refuse(FormatText("Cannot read the model record %s: %s; %s", path.c_str(), fault.c_str(), kCopyOrRemake));
  if (record.version == 1)
    warnings.push_back("warning: " + path +
                       " is a record of version 1: the folder is checked by the sizes of its trees and volumes, not "
                       "by their SHA-256 digests; " + kRemake + " from its training target to give it digests");
  recorded = true;
  return true;
}

// Every recorded file is there before any is checked further, so that a copy cut short
// is named by the first file it lacks. A tree or volume larger than its recorded size is
// not read.
bool ModelFolder::RecordedFilesThere(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    const FolderSnapshot::File& file =
        Read(entry.name, entry.kind == ModelRecord::Kind::kBytes ? entry.bytes : int64_t{-1});
    if (file.Missing()) return RefuseUnread(entry.name, "it is missing, though the record lists it");
    if (file.error == EISDIR || file.error == ENODEV)
      return RefuseUnread(entry.name, "it is not a file, though the record lists one");
  }
  return true;
}

// A tree beyond the recorded ones would run as a further pass. It is named without being
// read.
bool ModelFolder::NoTreeBeyondRecord(const ModelRecord& record) {
  for (int d = record.trees; d <= Kro_AppearDiscrmModelKro40::kMaxPassFiles; ++d) {
    const int error = files_.Look(layout::TreeFile(d));
    if (error == ENOENT || error == ENOTDIR) continue;
    const std::string trees =
        record.trees == 1 ? "1 tree, clf" : FormatText("%d trees, clf to clf%d", record.trees, record.trees - 1);
    return RefuseUnusable(layout::TreeFile(d), "the record lists " + trees + ", so it is another model's",
                          "copy the folder again into a new folder or remake it with scripts/make_model_folder.sh");
  }
  return true;
}

// Each recorded tree and volume has its recorded size and, where the record has one, its
// SHA-256, computed over the bytes this run goes on to use.
bool ModelFolder::RecordedBytesWhole(const ModelRecord& record) {
  for (const ModelRecord::File& entry : record.files) {
    if (entry.kind != ModelRecord::Kind::kBytes) continue;
    const FolderSnapshot::File& file = Read(entry.name, entry.bytes);
    if (file.error != 0 && file.error != EFBIG)
      return Refuse(FormatText("Cannot read the model file %s: %s", ShownPath(File(entry.name)).c_str(),
                               ReadFault(file).c_str()));
    if (IsLfsPointer(file)) return RefuseLfsPointer(entry.name);
    if (file.size != entry.bytes)
      return RefuseUnusable(entry.name, FormatText("it holds %lld bytes, the record %lld",
                                                   static_cast<long long>(file.size),
                                                   static_cast<long long>(entry.bytes)));
    if (!entry.sha256.empty() && files_.Sha256(entry.name) != entry.sha256)
      return RefuseUnusable(entry.name, "its bytes are not the recorded ones (damaged, or another model's file)");
    if (!entry.sha256.empty()) files_.Vouch(entry.name);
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
    return Refuse(FormatText("Cannot use the model settings %s: %s", ShownPath(File(entry.name)).c_str(), why.c_str()));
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
      if (keys.count(key) == 0)
        return Refuse(FormatText("Cannot use the model settings %s: it gives no \"%s\", which the record lists; %s",
                                 ShownPath(File(entry.name)).c_str(), key.c_str(), kCopyOrRemake));
  }
  return true;
}

// ---- 3. The settings ----

// A folder that lost its settings but holds its trees or atlas is a copy cut short (an
// interrupted sync copies "setting.txt" last); a settings file that is not a file is
// named by SettingsUsable, in the loader's words.
bool ModelFolder::SettingsReachable() {
  const FolderSnapshot::File& file = Read(layout::kSettingsFile);
  const std::string shown = ShownPath(File(layout::kSettingsFile));
  if (file.Missing()) {
    std::string held;
    for (const char* name : {layout::kClassifier, layout::kAtlas}) {
      const int error = files_.Look(name);
      if (held.empty() && error != ENOENT && error != ENOTDIR) held = name;
    }
    if (!held.empty())
      return Refuse(FormatText("Cannot read the model settings %s: no such file, though the folder holds %s; %s",
                               shown.c_str(), held.c_str(), kCopyOrRemake));
    return Refuse(FormatText("Cannot read the model settings %s: no such file", shown.c_str()));
  }
  if (file.error == EISDIR || file.error == ENODEV) return true;  // SettingsUsable names it
  if (file.error == EFBIG)
    return Refuse(FormatText("Cannot read the model settings %s: it is larger than any settings file of a model (%lld "
                             "bytes); %s",
                             shown.c_str(), static_cast<long long>(file.size), kCopyOrRemake));
  if (file.error != 0)
    return Refuse(FormatText("Cannot read the model settings %s: %s", shown.c_str(), std::strerror(file.error)));
  if (!file.textFault.empty())
    return Refuse(FormatText("Cannot read the model settings %s: %s", shown.c_str(), file.textFault.c_str()));
  return true;
}

// The loader would pass over such a line and work with a default.
bool ModelFolder::SettingsLinesWhole() {
  SettingsLineFault fault;
  if (!FindSettingsLineFault(Read(layout::kSettingsFile).bytes, fault)) return true;
  return Refuse(FormatText("Cannot use the model settings %s: line %d %s %s; mend that line or %s",
                           ShownPath(File(layout::kSettingsFile)).c_str(), fault.line, QuotedLine(fault.text).c_str(),
                           fault.why.c_str(), kCopyOrRemake));
}

// Settings that the loader refuses are refused here, in the loader's own line: an empty
// file, a model type that cannot segment (no damage: no advice), values out of range.
bool ModelFolder::SettingsUsable(AppearanceSettings& settings) {
  const std::string path = File(layout::kSettingsFile);
  std::string error;
  if (!ReadAppearanceSettingsFile(Read(layout::kSettingsFile), path, settings, &error))
    return Refuse(error + "; " + kCopyOrRemake);
  if (!CheckAppearanceSettings(settings, path, &error)) {
    const bool damaged = settings.modelType >= 1 && settings.modelType <= 3;
    return Refuse(damaged ? error + "; " + kCopyOrRemake : error);
  }
  return true;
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
    std::string fault = ReadFault(file);
    if (fault.empty() && IsLfsPointer(file)) return RefuseLfsPointer(entry.name);
    const int bytes = VolumeElementBytes(entry.name);
    if (fault.empty() && bytes > 0) fault = Volume3dmBytesFault(file.bytes, bytes);
    if (fault.empty()) continue;
    if (!CopyMends(file))
      return Refuse(FormatText("Cannot read the model file %s: %s", ShownPath(File(entry.name)).c_str(), fault.c_str()));
    return RefuseUnread(entry.name, fault);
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
      return RefuseUnread(layout::TreeFile(d), "it is missing, though " + layout::TreeFile(last) +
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
  if (file.error != 0 && CopyMends(file)) return RefuseUnread(layout::kLabelMappingFile, ReadFault(file));
  if (file.error != 0 || !file.textFault.empty())
    return Refuse(FormatText("Cannot read the model file %s: %s", shown.c_str(),
                             file.error != 0 ? ReadFault(file).c_str() : file.textFault.c_str()));
  LabelMappingReading reading = ReadLabelMappingText(file.bytes, numClasses);
  if (!reading.fault.empty())
    return Refuse(FormatText("Cannot use the label mapping %s: %s", shown.c_str(), reading.fault.c_str()));
  labelValues_ = std::move(reading.entries);
  return true;
}

// ---- 6. An update under way ----

// Only the files: a link to the folder switched to another version while the run read
// it leaves the files this run read as they were.
bool ModelFolder::NothingChanged() {
  const std::string change = Change(false);
  return change.empty() || RefuseChanged(change);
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
  if (Read(layout::kSettingsFile).error == 0 &&
      (!SettingsLinesWhole() || (recorded && !RecordedKeysGiven(record))))
    return false;
  AppearanceSettings read;
  if (!SettingsUsable(read) || !ModelTypeFilesReadable(read.modelType) ||
      (read.modelType == 3 && !TreesWithoutHole()) || !LabelMappingUsable(read.numClasses, warnings) ||
      !NothingChanged())
    return false;
  NoteMissingFiles(read.modelType, warnings);
  // From here on the run depends on the files this model type reads, and on nothing else
  // of the folder.
  std::vector<std::string> watched = {layout::kSettingsFile, layout::kModelRecord};
  for (const TypeFile& entry : FilesOfModelType(read.modelType)) watched.push_back(entry.name);
  files_.WatchOnly(watched);
  // What the run needs of them from here on is built from the other files' bytes.
  for (const char* name : {layout::kModelRecord, layout::kLabelMappingFile, layout::kIntensityCommon})
    files_.Release(name);
  settings_ = read;
  return true;
}
