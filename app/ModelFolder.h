#pragma once
// The model folder of a segmentation ("-m"), read once.
//
// Its "appearance" folder is opened once and every file in it that the run uses is read
// at most once, whole (platform/FolderSnapshot.h): the checks before any work look at
// those bytes, the model is built from them, and the atlas, the intensity template and
// the label mapping come from them. So a run segments with exactly the folder it
// checked, whatever happens to the folder's path meanwhile (renamed, re-linked, copied
// over), or is refused in one line.
//
// The checks (Usable), in the order in which a user meets the problems. Each refusal is
// one line on standard error naming the file or value and what to do; warnings are
// collected and printed by the caller once every check has passed.
//   1. The folder: "<model>\appearance" must open and be searchable. A folder named by
//      its "appearance" folder, or a training target, is told what to name instead.
//   2. The record "appearance\model_record.txt" (app/ModelRecord.h), where it is there:
//      it must be a readable record of a version this program reads (a newer one is sent
//      to a newer segmenter; version 1, which has no digests, gets a warning); every
//      file it lists must be there and be a file; no tree may lie beyond the recorded
//      ones (named without being read); each tree and volume must have its recorded
//      size (compared from the opened file before any byte is read) and SHA-256
//      (computed over the very bytes the run then uses); the settings must give the
//      recorded values (version 3) or keys (versions 1 and 2).
//   3. The settings "appearance\setting.txt" must be there and read (FolderSnapshot's
//      text: a UTF-8 byte-order mark is passed over, UTF-16 text is refused); a line that
//      names a key and gives no value, or one cut short, is refused naming the line; the
//      settings must name a model that segments, with values in range (the loader's own
//      line: CheckAppearanceSettings).
//   4. The files the settings' ModelType reads: each that is there must read (none larger
//      than such a file of a model can be, nor than the memory the run may take), a
//      volume must hold what its head states, a Git LFS pointer is named as such; the
//      required ones (the atlas, "clf") must be there; the type 3 model's trees may have
//      no hole.
//   5. The label mapping, where it is there, must be read line by line and give every
//      class of the model a label value from 0 to 255 (app/LabelMapping.h).
//   6. Nothing may have changed in the folder since the run first looked at it (an update
//      under way): FolderSnapshot::FirstChange, over every file a segmentation may read. A
//      change is a change of bytes (FolderSnapshot.h): a mode, a time or a hard link is none.
//   Warnings: a version 1 record; a missing label mapping, "known.3dm" or intensity
//   template, each with what its absence costs.
//
// An update that lands while the run reads or works cannot mix two models. The folder's
// files are noted as soon as it is opened, so a file replaced or written to another size
// after that is refused even where the run reads the new one; and the run asks again just before its output takes
// its name (OutputMayBePlaced), so a copy that lands while the run works is seen too. From
// the end of the checks on, only the files of the model type are watched. Before any
// refusal the run asks whether the folder changed under it (a file written over,
// replaced or removed, the folder removed, or its path now leading to another folder)
// and, where not, watches the folder a moment for an update that goes on writing
// (kUpdateWaitSeconds); then the line says so and to run again once the update is done,
// rather than blaming a file that an update is only half-way through. A copy that writes
// some files before a run starts and stalls longer than the whole run before the others
// is the one mix no run can see: a record's digests or the link switch of README.md rule
// it out.
#include <string>
#include <vector>

#include "app/ModelRecord.h"
#include "models/AppearanceSettings.h"
#include "platform/FolderSnapshot.h"
#include "volume/HeapMatrix3D.h"

// A settings file, label mapping or record of a model folder larger than this is no
// model's: the checks refuse it.
inline constexpr int64_t kMaxModelTextBytes = 1 << 20;
// A tree file larger than this is no model's: the trees of a whole-head model of 12
// structures take about 2 MB each, so this leaves a wide margin and still refuses a file
// of gigabytes before its bytes are read.
inline constexpr int64_t kMaxModelTreeBytes = int64_t{1} << 30;

class ModelFolder {
 public:
  // Opens "<dir>\appearance" (FolderSnapshot); nothing else is read yet.
  explicit ModelFolder(const std::string& dir);
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;

  // "<dir>\appearance\<name>", the program's spelling, for lines and path checks.
  static std::string FileIn(const std::string& dir, const std::string& name);
  std::string File(const std::string& name) const { return FileIn(dir_, name); }
  const std::string& Dir() const { return dir_; }
  FolderSnapshot& Files() { return files_; }

  // The checks above. False after printing the refusal; true with `warnings` the lines
  // to print once every other check of the run has passed.
  bool Usable(std::vector<std::string>& warnings);

  // After Usable: the settings as read, which the loader takes (ModelType 1 to 3 and
  // values in range).
  const AppearanceSettings& Settings() const { return settings_; }
  // After Usable: the label value of each class (kLabelMappingEntries entries, -1 for
  // none); empty where the folder has no label mapping.
  const std::vector<int>& LabelValues() const { return labelValues_; }
  // "X x Y x Z", the extents of the intensity template (the training subjects' grid);
  // empty where the folder has none that reads.
  std::string Grid();
  // Builds `volume` from the folder's ".3dm" file `name` and drops its bytes. False,
  // `volume` empty, where the file is missing or does not read.
  bool TakeVolume(const std::string& name, HeapMatrix3D<unsigned char>& volume);
  bool TakeVolume(const std::string& name, HeapMatrix3D<short>& volume);

  // Prints `line`, a refusal of the model folder (a file of it that did not load, say),
  // unless the folder changed under the run, or is seen to change within a moment
  // (kUpdateWaitSeconds: an update under way goes on writing): then the line that says
  // so and to run again once the update is done. Always false.
  bool Refuse(const std::string& line);
  // True where every file the run's model was built from stands as when the run first
  // looked at it (FolderSnapshot: the same bytes), just before the run's output `output`
  // takes its name; else false after one line that says the folder changed while the run
  // used it.
  bool OutputMayBePlaced(const std::string& output);

  // How long a refusal watches the folder for an update under way: a copy goes on to its
  // next file within milliseconds, a busy machine's within a fraction of this.
  static constexpr double kUpdateWaitSeconds = 1.0;

  // The names of the files in the "appearance" folder that a segmentation with it may
  // open, whatever its model type: the settings, the trees ("clf", "clf1" .. "clf19",
  // "clf_edge", "hip_clf"), the atlas, the known-class volume, the lift factors, the two
  // intensity volumes, the label mapping and the folder's record, in byte order. (The
  // generative model's files are not among them: a folder of ModelType 0 is refused
  // before its files are read.)
  static const std::vector<std::string>& FileNames();

 private:
  // The file `name` as its reader takes it: the record, the settings and the mapping as
  // text (at most kMaxModelTextBytes), the lift factors at most their reader's limit, a
  // tree at most kMaxModelTreeBytes, a volume at most what its reader can hold and what
  // its head states; a file the record lists with its size at most that size.
  const FolderSnapshot::File& Read(const std::string& name, int64_t recordedBytes = -1);

  // What changed of the folder since the run first looked at it, for a line ("<file> was
  // written over or replaced"); empty where nothing did. With `byPath`, also the folder
  // itself: removed, or its path now leading to another folder or to none.
  std::string Change(bool byPath);
  // The folder itself, for a line: removed, or its path now leading to another folder or
  // to none; empty where it stands as opened.
  std::string FolderPathChange() const;
  // An entry's change, for a line; empty for kNone.
  std::string ChangeText(const FolderSnapshot::EntryChange& change) const;
  // What changes in the folder within kUpdateWaitSeconds, for a line; empty where nothing
  // does.
  std::string ChangeUnderWay();
  // The line that refuses the run because the folder changed under it (`change`, as
  // Change gives it); false.
  bool RefuseChanged(const std::string& change) const;
  bool RefuseUnread(const std::string& name, const std::string& why);
  bool RefuseUnusable(const std::string& name, const std::string& why, const char* todo = kCopyOrRemake);
  bool RefuseLfsPointer(const std::string& name);

  // The checks, each one thing; false after printing the refusal.
  bool FolderOpens();
  bool RecordReads(ModelRecord& record, bool& recorded, std::vector<std::string>& warnings);
  bool RecordedFilesThere(const ModelRecord& record);
  bool NoTreeBeyondRecord(const ModelRecord& record);
  bool RecordedBytesWhole(const ModelRecord& record);
  bool RecordedSettingsGiven(const ModelRecord& record);
  bool RecordedKeysGiven(const ModelRecord& record);
  bool SettingsReachable();
  bool SettingsLinesWhole();
  bool SettingsUsable(AppearanceSettings& settings);
  bool ModelTypeFilesReadable(int modelType);
  bool TreesWithoutHole();
  bool LabelMappingUsable(int numClasses, std::vector<std::string>& warnings);
  bool NothingChanged();
  void NoteMissingFiles(int modelType, std::vector<std::string>& warnings);

  std::string dir_;
  FolderSnapshot files_;
  AppearanceSettings settings_;
  std::vector<int> labelValues_;
};
