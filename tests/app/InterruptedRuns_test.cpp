// Runs ended by SIGINT, SIGTERM or SIGHUP: the cleanup of a failed run (no temporary
// output file, no tree side file, no node folders, no empty folder the run made, no
// "training_done.txt"), one line saying so last on standard error, on a line of its own,
// and then the death by that same signal, so that a calling shell stops its loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CroppedExample.h"
#include "HeldAtOpen.h"
#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// True when the output's last line is the interrupt's line.
bool EndsWithLine(const std::string& out, const std::string& line) {
  const std::string ending = line + "\n";
  return (out == ending || (out.size() > ending.size() && out[out.size() - ending.size() - 1] == '\n')) &&
         out.compare(out.size() - ending.size(), ending.size(), ending) == 0;
}

std::string Line(int signal) {
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  return std::string("Interrupted by ") + name + ": the run stopped before finishing its job";
}

// A run of the program that a test interrupts at a moment of its work. Where an open
// marks the moment, the run holds itself there: the preload library (OpenWatch.cpp) stops
// the process before its first open of a path that ends with `hold` ("|" between several:
// held at each in turn, let go at all but the last), and `moment` is checked there. Where
// none does (a line on the console while the volume is worked on), the run is looked at
// until `moment` holds or the run has ended.
struct MomentRun {
  std::vector<std::string> argv;
  std::string workDir;
  bool ownGroup = false;          // a shell's command: the process held is one of its group
  std::string folder;             // emptied (made afresh) before each attempt
  std::function<void()> prepare;  // then called, when given
  std::string hold;               // empty where the moment is looked for
  std::function<bool(StartedProcess&)> moment;
  // Sends the signals; a run held at its moment is stopped (the process `held`), and the
  // interrupt lets it go on.
  std::function<void(StartedProcess&, int held)> interrupt;
  std::function<bool()> jobDone;  // the run's output is there whole, as a run that did its job leaves it
};

// Lets the process held at an open go on: the program, or a process of its group.
void LetGo(StartedProcess& run, int held) {
  if (held == run.pid()) {
    run.Continue();
  } else {
    kill(held, SIGCONT);
  }
}

// The process of the run held at its next hold; -1 when the run ended first.
int WaitUntilHeld(StartedProcess& run, bool ownGroup) {
  if (ownGroup) return run.WaitUntilAProcessOfTheGroupStopped();
  return run.WaitUntilStopped() ? run.pid() : -1;
}

// Starts the run, brings it to its moment and interrupts it there; false, with a failure,
// when the run ended without reaching it. A run that is looked at may finish its job
// between the moment seen and the signal on a loaded machine: such a run says nothing of
// an interrupt and leaves its job done, and a fresh run is tried, five at most. Any other
// end is the test's to judge, in `result`.
bool InterruptAtTheMoment(const MomentRun& m, ProcessResult& result) {
  for (int attempt = 1;; ++attempt) {
    fs::remove_all(m.folder);
    fs::create_directories(m.folder);
    if (m.prepare) m.prepare();
    StartedProcess run(m.argv, m.workDir, m.ownGroup, m.hold.empty() ? std::vector<std::string>{} : HeldAtOpen(m.hold));
    int held = 0;
    bool reached = false;
    if (m.hold.empty()) {
      reached = run.WaitUntilOrEnd([&] { return m.moment(run); });
    } else {
      const auto holds = 1 + std::count(m.hold.begin(), m.hold.end(), '|');
      for (int hold = 1; hold <= holds; ++hold) {
        if (hold > 1) LetGo(run, held);
        held = WaitUntilHeld(run, m.ownGroup);
        if (held < 0) break;
      }
      reached = held > 0;
      if (reached) {
        EXPECT_TRUE(m.moment(run)) << "held at " << m.hold << ", the run was not at its moment";
      }
    }
    if (reached) m.interrupt(run, held);
    result = run.Wait();
    const bool missed = m.hold.empty() && result.err.find("Interrupted by") == std::string::npos && m.jobDone();
    if (missed && attempt < 5) continue;
    if (!reached)
      ADD_FAILURE() << "the run ended before its moment"
                    << (m.hold.empty() ? "" : ", without the opens " + m.hold) << " (attempt " << attempt << ")\n"
                    << result.out << result.err;
    return reached;
  }
}

bool TrainingDone(const std::string& target) { return fs::exists(target + "/training_done.txt"); }

// The suite's subject padded to a whole head (256 x 256 x 192 voxels at 1 mm), whose
// work lasts long enough to be seen, and an older output that an interrupted segmentation
// must leave whole. Two cropped example subjects, for trainings whose trees have nodes.
class InterruptedRuns : public TrainedModelFixture {
 protected:
  static void SetUpTestSuite() {
    TrainedModelFixture::SetUpTestSuite();
    HeapMatrix3D<short> brain, labels, head;
    SyntheticSubject(2, brain, labels);
    head.SetSize(192, 256, 256);
    head.Fill(60);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) head(z, y, x) = brain(z, y, x);
    ASSERT_EQ(WriteAnalyze16(Root() + "/head.img", head), 1);
    CropSubjects("train", {"hippocampus_001", "hippocampus_003"}, Root() + "/hippocampus");
  }
};

// Whether the run's console shows that it works on its volume.
bool WorksOnTheVolume(StartedProcess& p) { return p.OutSoFar().find("processing volume:") != std::string::npos; }

}  // namespace

TEST_F(InterruptedRuns, ASegmentationStopsWithoutTemporaryFilesAndKeepsAnOlderOutput) {
  const struct Case {
    const char* name;
    int signal;
    const char* hold;  // "": the moment is looked for
    std::function<bool(StartedProcess&, const std::string& folder)> moment;
  } cases[] = {
      {"SIGINT while it works", SIGINT, "", [](StartedProcess& p, const std::string&) { return WorksOnTheVolume(p); }},
      // Held as it opens its temporary voxel file the second time, to write the voxels
      // (the first open makes the file).
      {"SIGTERM while it writes", SIGTERM, "/out/labels.partial-*.img|/out/labels.partial-*.img",
       [](StartedProcess&, const std::string& folder) {
         for (const fs::directory_entry& e : fs::directory_iterator(folder))
           if (e.path().filename().string().find(".partial-") != std::string::npos && e.path().extension() == ".img")
             return true;
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Root() + "/out";
    const auto voxels = [&] { return ReadFileText(folder + "/labels.img"); };
    const auto header = [&] { return ReadFileText(folder + "/labels.hdr"); };
    // The new pair whole (an Analyze header is 348 bytes).
    const auto newPair = [&] { return voxels().size() == 256u * 256 * 192 * 2 && header().size() == 348u; };
    MomentRun m;
    m.argv = {SEGMENTER_EXE, "-m", "model", "head.img", "out/labels.img"};
    m.workDir = Root();
    m.folder = folder;
    m.prepare = [&] {
      WriteFileText(folder + "/labels.img", "older voxels");
      WriteFileText(folder + "/labels.hdr", "older header");
    };
    m.hold = c.hold;
    m.moment = [&](StartedProcess& p) { return c.moment(p, folder); };
    m.interrupt = [&](StartedProcess& p, int) { p.InterruptWhereItIs(c.signal); };
    m.jobDone = newPair;
    ProcessResult r;
    ASSERT_TRUE(InterruptAtTheMoment(m, r));
    EXPECT_EQ(r.signal, c.signal) << r.status << "\n" << r.out << r.err;
    EXPECT_TRUE(EndsWithLine(r.err, Line(c.signal))) << r.err;
    EXPECT_EQ(r.out.find("Interrupted by"), std::string::npos) << r.out;
    EXPECT_EQ(Debris(folder), std::vector<std::string>{});
    // The older pair whole; or, where a loaded machine let the write end and the renames
    // begin before the signal was taken, the new pair whole.
    if (c.signal == SIGTERM && voxels() != "older voxels") {
      EXPECT_TRUE(newPair());
    } else {
      EXPECT_EQ(voxels(), "older voxels");
      EXPECT_EQ(header(), "older header");
    }
  }
}

// A training keeps what it finished (the prepared data set, the iterations done) and
// removes the tree side file, the node folders and the folders it made that are still
// empty; it never marks itself done. Each is held at the open that follows the file or
// folder that marks its moment.
TEST_F(InterruptedRuns, ATrainingStopsWithoutDebrisAndKeepsTheIterationsItFinished) {
  const struct Case {
    const char* name;
    int signal;
    const char* marker;  // a file or folder of the target that marks the moment
    const char* hold;    // the open that follows it
    const char* kept;    // one that must stay, or null
  } cases[] = {
      {"SIGTERM while the target is new", SIGTERM, "a/b/T", "/a/b/T", nullptr},
      {"SIGHUP while it prepares the data set", SIGHUP, "a/b/T/label_mapping.txt", "/a/b/T/mri_intensity_common.3dm",
       "a/b/T/label_mapping.txt"},
      {"SIGINT while the second tree trains", SIGINT, "a/b/T/2/clf.partial", "/a/b/T/2/I00000_bstp.3dm",
       "a/b/T/1/clf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string runs = Root() + "/runs";
    MomentRun m;
    m.argv = {SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "2", "../hippocampus", "a/b/T"};
    m.workDir = runs;
    m.folder = runs;
    m.hold = c.hold;
    m.moment = [&](StartedProcess&) { return fs::exists(runs + "/" + c.marker); };
    m.interrupt = [&](StartedProcess& p, int) { p.InterruptWhereItIs(c.signal); };
    ProcessResult r;
    ASSERT_TRUE(InterruptAtTheMoment(m, r));
    EXPECT_EQ(r.signal, c.signal) << r.status << "\n" << r.out << r.err;
    EXPECT_TRUE(EndsWithLine(r.err, Line(c.signal))) << r.err;
    EXPECT_EQ(r.out.find("Interrupted by"), std::string::npos) << r.out;
    EXPECT_EQ(Debris(runs), std::vector<std::string>{});
    if (c.kept != nullptr) {
      EXPECT_TRUE(fs::exists(runs + "/" + c.kept));
    }
  }
}

// Two signals (two Ctrl-C presses, a service manager's SIGTERM after SIGHUP) end a run
// as the first one does: its line last, nothing left, the death by it. Sent back to back,
// the second mostly meets the end while it waits; sent once the first has been taken, it
// meets the end in its cleanups or its writes.
TEST_F(InterruptedRuns, TwoSignalsEndARunAsTheFirstDoes) {
  const struct Case {
    const char* name;
    bool training;
    int first;
    int second;
    bool afterTheFirstIsTaken;
  } cases[] = {
      {"training, SIGHUP and SIGTERM back to back", true, SIGHUP, SIGTERM, false},
      {"training, SIGTERM, then SIGHUP", true, SIGTERM, SIGHUP, true},
      {"training, SIGINT twice", true, SIGINT, SIGINT, true},
      {"segmentation, SIGHUP and SIGTERM back to back", false, SIGHUP, SIGTERM, false},
      {"segmentation, SIGTERM, then SIGHUP", false, SIGTERM, SIGHUP, true},
      {"segmentation, SIGINT twice", false, SIGINT, SIGINT, true},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string runs = Root() + "/twice";
      MomentRun m;
      if (c.training) {
        // Held as the first tree begins, its node folders made.
        m.argv = {SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "2", "../hippocampus", "T"};
        m.hold = "/T/1/clf.partial";
        m.moment = [&](StartedProcess&) { return fs::exists(runs + "/T/1/top"); };
      } else {
        m.argv = {SEGMENTER_EXE, "-m", "../model", "../head.img", "labels.img"};
        m.moment = WorksOnTheVolume;
        m.jobDone = [&] { return fs::exists(runs + "/labels.img") && fs::exists(runs + "/labels.hdr"); };
      }
      m.workDir = runs;
      m.folder = runs;
      // A held run is let go once the signals that come back to back wait for it, or
      // before the first that it is to take.
      m.interrupt = [&](StartedProcess& p, int) {
        if (c.afterTheFirstIsTaken) {
          p.Continue();
          p.SignalOnceTheFirstIsTaken(c.first, c.second);
        } else {
          p.SignalTwice(c.first, c.second);
          p.Continue();
        }
      };
      ProcessResult r;
      ASSERT_TRUE(InterruptAtTheMoment(m, r));
      EXPECT_EQ(r.signal, c.first) << r.status << "\n" << r.out << r.err;
      EXPECT_TRUE(EndsWithLine(r.err, Line(c.first))) << r.err;
      EXPECT_EQ(r.out.find("Interrupted by"), std::string::npos) << r.out;
      EXPECT_EQ(Debris(runs), std::vector<std::string>{});
    }
}

// Ctrl-C in a shell loop over subjects reaches the loop's process group: the run dies of
// SIGINT after its cleanup, and so the shell stops its loop instead of going on with
// the next subject. The first run is held as it opens its volume's voxels.
TEST_F(InterruptedRuns, CtrlCStopsAShellLoopOfRuns) {
  const std::string folder = Root() + "/loop";
  fs::remove_all(folder);
  fs::create_directories(folder);
  StartedProcess loop({"/bin/bash", "-c",
                       "for i in 1 2; do \"$0\" -m model head.img loop/out$i.img; echo \"run $i: $?\"; done; echo done",
                       SEGMENTER_EXE},
                      Root(), true, HeldAtOpen("/head.img"));
  const int held = loop.WaitUntilAProcessOfTheGroupStopped();
  ASSERT_GT(held, 0) << "the loop ended before its first run opened head.img\n" << loop.OutSoFar();
  loop.SignalGroup(SIGINT);
  kill(held, SIGCONT);
  const ProcessResult r = loop.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.status << "\n" << r.out << r.err;
  EXPECT_TRUE(EndsWithLine(r.err, Line(SIGINT))) << r.err;
  EXPECT_EQ(r.out.find("run 1:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(folder));
}

// Ctrl-C to a training whose console is a pipe into a reader that Ctrl-C ends too: the
// run's writes then find the reader gone, yet the run still cleans up, at any moment.
// Each moment is a file or folder of the target; the run is held at the open that
// follows it.
TEST_F(InterruptedRuns, CtrlCToATrainingPipedIntoAReaderLeavesNoDebris) {
  const struct Moment {
    const char* marker;
    const char* hold;
  } moments[] = {
      {"T/label_mapping.txt", "/T/mri_intensity_common.3dm"},
      {"T/1/clf.partial", "/T/1/I00000_bstp.3dm"},
      {"T/1/top", "/T/1/clf.partial"},
      {"T/2/clf.partial", "/T/2/I00000_bstp.3dm"},
      {"T/2/top", "/T/2/clf.partial"},
  };
  for (int round = 0; round < 2; ++round)
    for (const Moment& moment : moments) {
      SCOPED_TRACE(moment.marker);
      const std::string runs = Root() + "/piped";
      MomentRun m;
      m.argv = {"/bin/bash", "-c", "\"$0\" -r 1 -n 2 -t 2 ../hippocampus T | cat", SEGMENTER_EXE};
      m.workDir = runs;
      m.ownGroup = true;
      m.folder = runs;
      m.hold = moment.hold;
      m.moment = [&](StartedProcess&) { return fs::exists(runs + "/" + moment.marker); };
      m.interrupt = [](StartedProcess& p, int held) {
        p.SignalGroup(SIGINT);
        LetGo(p, held);
      };
      ProcessResult r;
      ASSERT_TRUE(InterruptAtTheMoment(m, r));
      EXPECT_EQ(r.signal, SIGINT) << r.status << "\n" << r.out << r.err;
      EXPECT_EQ(Debris(runs), std::vector<std::string>{});
      EXPECT_FALSE(TrainingDone(runs + "/T"));
    }
}
