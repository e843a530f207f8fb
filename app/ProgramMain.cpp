#include "app/ProgramMain.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/Kro_BrainSetting.h"
#include "app/PrepareTrainingData.h"
#include "app/SegmentVolumes.h"
#include "app/TrainAutoContext.h"
#include "features/FeatureFlags.h"
#include "numerics/ListDirectory.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtFlags.h"
#include "platform/Fatal.h"
#include "platform/FileSearch.h"
#include "platform/FolderClaim.h"
#include "platform/FolderCommands.h"
#include "platform/NativePath.h"
#include "platform/ParallelFor.h"
#include "platform/SystemInfo.h"
#include "volume/FolderLayout.h"
#include "platform/ConsoleStreams.h"

const char* const kUsageText =
    "Usage: [-p structure] [-r testing] [source file] [target file] [-m path to the models] [-n number of structures]\n"
    "       [-t number of iterations] [-s smoothness] [-a atlas]\n\n"
    "-r  0: perform segmentation/detection\n"
    "\t1: perform training\n"
    "[source file]: in testing, it points to the source file\n"
    "               in training, it points directory in which the training volumes are saved\n"
    "[target file]: in testing, it points to the target file\n"
    "               in training, it points directory in which the trained classifiers are saved\n"
    "-m  : directory of trained models \n"
    "-n  :  number of structures (only effective in training)\n"
    "-t  : number of iterations (default value 3, for '-r 1', it is the number of auto-context classifiers) \n"
    "-s  : smoothness factor (defalut=0.5, typical 0.0~2.0) \n"
    "-a  : atlas label volume (segmentation: runs only the region competition of the source against it)\n";

namespace {

// True when `folder` holds only folders of `created` (by any path to them), each holding
// only such folders in turn, at most `depth` levels deep (a link that leads back up cannot
// loop). `first` is set to the first of them that `folder` holds, when it is unset.
bool HoldsOnlyFoldersOf(const std::string& folder, const std::vector<std::string>& created, size_t depth,
                        std::string* first) {
  for (const std::string& name : FindFiles(folder + "\\*")) {
    const std::string entry = folder + "\\" + name;
    const auto own =
        std::find_if(created.begin(), created.end(), [&](const std::string& made) { return IsSameFile(entry, made); });
    if (own == created.end() || depth == 0) return false;
    if (first->empty()) *first = *own;
    if (!HoldsOnlyFoldersOf(entry, created, depth - 1, first)) return false;
  }
  return true;
}

// What a training that does not finish leaves behind goes again: on a refusal that
// returns here, on an exception that passes through, and (as a fatal cleanup) on a
// fatal failure or an interrupt on any thread. The folders made for the target go while
// they are still empty; once the run holds the target, so do the empty folders inside
// it (all made by this run, as the target was empty when claimed) and, on the fatal
// path, a "training_done.txt" that an interrupt met while it was written. What the
// cleanup reads only changes inside held steps (MakeTargetFolder, Claimed), and under a
// lock of its own, which the cleanup also takes: an end that could not wait for such a
// step (a signal cut the wait short) still reads it whole. Each folder made for the
// target is recorded just before it is made, and once the fatal cleanup has read the
// record no folder is made any more: a cut end removes every folder made so far, and a
// folder whose making was under way then is removed by the step that made it.
class UnfinishedTraining {
 public:
  explicit UnfinishedTraining(const std::string& target) : target_(target), cleanup_([this] { Remove(true); }) {}
  ~UnfinishedTraining() {
    if (!finished_) Remove(false);
  }
  UnfinishedTraining(const UnfinishedTraining&) = delete;
  UnfinishedTraining& operator=(const UnfinishedTraining&) = delete;

  // Makes the target folder (MakeFolder) in one held step, each folder recorded just
  // before it is made. Fails with ECANCELED once the fatal cleanup has run; a folder made
  // after that goes again.
  bool MakeTargetFolder(std::string* failure) {
    FatalExitHold hold;
    const auto record = [this](const std::string& folder, FolderStep step) {
      std::lock_guard<std::mutex> guard(lock_);
      switch (step) {
        case FolderStep::kAboutToMake:
          if (swept_) return false;
          created_.push_back(folder);
          return true;
        case FolderStep::kNotMade:
          if (!created_.empty() && created_.back() == folder) created_.pop_back();
          return true;
        case FolderStep::kMade:
          return !swept_;
      }
      return true;
    };
    return MakeFolder(target_, record, failure);
  }
  // The run holds the target and found it empty after taking it: what lies inside it
  // from now on is the run's.
  void Claimed() {
    FatalExitHold hold;
    std::lock_guard<std::mutex> guard(lock_);
    claimed_ = true;
  }
  // The target is another run's: nothing there is removed, even a folder this run made
  // that is the target or holds it. A folder it made on the way that the target does not
  // lie in (the "n2" of a target "n2/..", which is the working folder) still goes.
  void Forget() {
    FatalExitHold hold;
    std::vector<std::string> created;
    {
      std::lock_guard<std::mutex> guard(lock_);
      created = created_;
    }
    // Outside the lock: reading the folders is a file step.
    std::vector<std::string> elsewhere;
    for (const std::string& folder : created)
      if (!IsInsideFolder(target_, folder)) elsewhere.push_back(folder);
    std::lock_guard<std::mutex> guard(lock_);
    created_ = elsewhere;
    claimed_ = false;
  }
  // The target is not empty once the run holds it: the folder this run made that the
  // target holds (the "n2\n3" of a target "n2\n3\.."), when such folders of the run are
  // all that the target holds; "" when anything else is there.
  std::string OwnFolderFillingTarget() {
    std::vector<std::string> created;
    {
      std::lock_guard<std::mutex> guard(lock_);
      created = created_;
    }
    // Outside the lock: listing folders is a file step.
    std::string own;
    return HoldsOnlyFoldersOf(target_, created, created.size(), &own) ? own : std::string();
  }
  void Finished() { finished_ = true; }

 private:
  void Remove(bool ending) {
    bool claimed = false;
    std::vector<std::string> created;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (ending) swept_ = true;
      claimed = claimed_;
      created = created_;
    }
    // Outside the lock: a removal is a held step, which may wait for the run's end.
    if (claimed) {
      if (ending) DeleteFileAt(layout::InFolder(target_, layout::kTrainingDone));
      RemoveEmptySubfolders(target_);
    }
    RemoveEmptyFolders(created);
  }

  const std::string target_;
  std::mutex lock_;  // guards created_, claimed_ and swept_; never held across a file step
  std::vector<std::string> created_;
  bool claimed_ = false;
  bool swept_ = false;  // the fatal cleanup has read created_
  bool finished_ = false;
  FatalCleanup cleanup_;  // last: unregistered before the members it reads go
};

// Makes the target folder and claims it for the run. A folder that another run removes
// between the two is made again.
bool ClaimTarget(const std::string& target, FolderClaim& claim, UnfinishedTraining& run) {
  FolderClaim::Result result = FolderClaim::Result::kGone;
  std::string failure = std::strerror(ENOENT);  // the folder went again each time it was made
  for (int attempt = 0; attempt < 3 && result == FolderClaim::Result::kGone; ++attempt) {
    if (!run.MakeTargetFolder(&failure)) break;
    result = claim.Take(target);
  }
  switch (result) {
    case FolderClaim::Result::kClaimed:
      return true;
    case FolderClaim::Result::kHeld:
      run.Forget();
      PrintProblemF("The target folder %s is in use by another training", ShownPath(target).c_str());
      return false;
    case FolderClaim::Result::kFailed:
      PrintProblemF("Cannot claim the target folder %s for this training: %s", ShownPath(target).c_str(),
                    claim.failure().c_str());
      return false;
    case FolderClaim::Result::kGone:
      break;
  }
  PrintProblemF("Cannot create the target folder %s: %s", ShownPath(target).c_str(), failure.c_str());
  return false;
}

// The refusal of a target that is not a new or empty folder, or that cannot be read
// (`unreadable` then holds the reason).
int RefuseTarget(const std::string& target, const std::string& unreadable) {
  if (!unreadable.empty()) {
    PrintProblemF("Cannot read the target folder %s: %s", ShownPath(target).c_str(), unreadable.c_str());
  } else {
    PrintProblemF("The target folder %s exists and is not empty; train into a new folder", ShownPath(target).c_str());
  }
  return 1;
}

// The refusal of a target named through ".." out of a folder the run made for it (`own`,
// as "n2\n3" for "n2\n3\.."), which alone kept the target from being empty.
int RefuseTargetNamedThrough(const std::string& target, const std::string& own) {
  PrintProblemF(
      "The target folder %s would hold %s, a folder this run makes to reach it; name the target without \"..\"",
      ShownPath(target).c_str(), ShownPath(own).c_str());
  return 1;
}

// Refuses a target under which the run could not keep its paths. The atlas path
// "<target>\atlas.3dm" is kept within kMaxAtlasPath bytes (built as the training
// builds it; its own check stays as a guard). Every other path the run builds under the
// target lies at most a few hundred bytes deeper (an iteration folder, node folders of a
// tree at most 12 levels deep, case files, unique names cut to the folder's name limit),
// so a target that passes stays far inside the system's 4096 bytes for a whole path; a
// name too long for its folder is named when the folder is made.
bool TargetPathsFit(const std::string& target) {
  std::string atlas = layout::InFolder(target, layout::kAtlas);
  ToBackslashes(atlas);
  if (static_cast<int>(atlas.size()) <= kMaxAtlasPath) return true;
  PrintProblemF("The target folder %s is too long: its file %s would have %zu bytes, at most %d",
                ShownPath(target).c_str(), ShownPath(atlas).c_str(), atlas.size(), kMaxAtlasPath);
  return false;
}

int Train(const Kro_BrainSetting& setting) {
  gTypedClassifierFiles = 1;
  const std::string target = setting.target.str();
  if (!TargetPathsFit(target)) return 1;
  // Training removes and rewrites folders under its target, so it only runs into a new
  // or empty folder: nothing of an earlier run, of another training or of the user's is
  // touched. The check counts once the run holds the target's claim; the one before
  // refuses a folder in use without making anything.
  std::string unreadable;
  if (!IsMissingOrEmptyFolder(target, &unreadable)) return RefuseTarget(target, unreadable);
  // The claim outlives the run's cleanup: a refused run removes what it made before
  // another training can take the target.
  FolderClaim claim;
  UnfinishedTraining run(target);
  if (!ClaimTarget(target, claim, run)) return 1;
  if (!IsMissingOrEmptyFolder(target, &unreadable)) {
    if (unreadable.empty()) {
      // A target named through ".." out of a folder the run made for it may hold nothing
      // but that folder: the refusal then names it, and every folder the run made goes.
      const std::string own = run.OwnFolderFillingTarget();
      if (!own.empty()) return RefuseTargetNamedThrough(target, own);
      run.Forget();  // another run's files came first: the folder is theirs now
    }
    return RefuseTarget(target, unreadable);
  }
  run.Claimed();  // only now: what lies inside the target is this run's
  bool ok = PrepareTrainingData(setting.source.str(), target, setting.numStructures);
  if (ok) {
    std::vector<McString> labelVolumes;
    ListDirectory(target, layout::kCaseLabelsEnding, labelVolumes);
    ok = TrainAutoContext(target, static_cast<int>(labelVolumes.size()), setting.numStructures, setting.iterations,
                          1);
  }
  if (ok) run.Finished();
  return ok ? 0 : 1;
}

// A worker count that the pool would not take is refused, not replaced silently.
bool WorkerSettingUsable() {
  const char* text = std::getenv("SEGMENTER_WORKERS");
  int workers = 0;
  if (text == nullptr || ParseWorkerCount(text, workers)) return true;
  PrintProblemF("Invalid value \"%s\" for SEGMENTER_WORKERS: the worker count is a whole number from 1 to %d", text,
                kMaxWorkers);
  return false;
}

// Without "-a" the model road reads the model's atlas from its folder once, with the rest
// of the folder, and hands the region competition's labels to the atlas feature: no
// atlas is read by path there, so gAtlasPath stays empty.
int Segment(const Kro_BrainSetting& setting, bool atlasGiven) {
  gTypedClassifierFiles = 1;
  return SegmentVolumes(setting, atlasGiven) ? 0 : 1;
}

}  // namespace

int ProgramMain(int argc, const char* const* argv) {
  gTypedClassifierFiles = 0;
  if (argc < 3) {
    // Too few arguments: the usage text is the refusal.
    std::fflush(stdout);
    std::fputs(kUsageText, stderr);
    return 1;
  }
  Kro_BrainSetting setting;
  setting.workDir = CurrentFolder();
  bool atlasGiven = setting.ParseCommandLine(argc, argv);
  setting.structure = 2;
  if (setting.badOptions || !WorkerSettingUsable()) return 1;

  if (setting.mode == 1) return Train(setting);
  if (setting.mode == 0) return Segment(setting, atlasGiven);
  return 1;  // the parser has refused any other mode
}
