#include "app/TrainAutoContext.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "features/FeatureFlags.h"
#include "numerics/UniformRandom.h"
#include "pbt/PbtFlags.h"
#include "pbt/PbtMClassTree.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

TEST(TrainAutoContextTest, TreeDepthGrowsWithTheLogarithmOfTheClassCount) {
  // ln K is held in single precision, so at powers of two the ceiling takes the next
  // whole number.
  const struct {
    int first, last, depth;
  } rows[] = {{1, 15, 7}, {16, 31, 8}, {32, 63, 9}, {64, 127, 11}, {128, 255, 12}};
  for (const auto& row : rows) {
    for (int K = row.first; K <= row.last; ++K) EXPECT_EQ(TreeDepthFor(K), row.depth) << "K = " << K;
  }
}

TEST(TrainAutoContextTest, MinimumClassSizeFollowsTheNumberOfVolumes) {
  const struct {
    int volumes, cap;
  } rows[] = {{0, 0}, {1, 100}, {10, 1000}, {14, 1400}, {15, 1500}, {20, 1500}, {100000, 1500}};
  for (const auto& row : rows) {
    EXPECT_EQ(SampleCapFor(row.volumes), row.cap) << row.volumes;
    EXPECT_EQ(MinClassSamplesFor(row.volumes), row.cap) << row.volumes;
  }
}

TEST(TrainAutoContextTest, NoIterationSetsOnlyTheFlags) {
  TempFolder tmp;
  gTypedClassifierFiles = 0;
  gTreeLayoutFlag = 0;
  gFeatureVersion = 0;
  gMinClassSamples = 50;
  gContextAvailable = 1;
  EXPECT_TRUE(TrainAutoContext(tmp.path() + "/target", 10, 2, 0, 1));
  EXPECT_EQ(gTypedClassifierFiles, 1);
  EXPECT_EQ(gTreeLayoutFlag, 1);
  EXPECT_EQ(gFeatureVersion, 1);
  EXPECT_EQ(gMinClassSamples, 1000);
  EXPECT_EQ(gContextAvailable, 1);
  std::string atlas = tmp.path() + "/target/atlas.3dm";
  for (char& c : atlas) c = c == '/' ? '\\' : c;
  EXPECT_EQ(gAtlasPath, atlas);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/target"));
}

namespace {

// A prepared training data set of two 16^3 cases with two classes (0 below column 8,
// 1 from it on), their atlas pairs and "known.3dm" without agreed voxels.
void WriteDataSet(const std::string& target) {
  std::filesystem::create_directories(target);
  for (int i = 0; i < 2; ++i) {
    HeapMatrix3D<unsigned char> volume, labels;
    volume.SetSize(16, 16, 16);
    labels.SetSize(16, 16, 16);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          labels[z][y][x] = x < 8 ? 0 : 1;
          volume[z][y][x] = static_cast<unsigned char>((x < 8 ? 60 : 160) + (x * 7 + y * 3 + z * 5 + i) % 11);
        }
    const std::string name = target + "/I0000" + std::to_string(i);
    ASSERT_TRUE(volume.Save(name + ".3dm"));
    ASSERT_TRUE(labels.Save(name + "_label.3dm"));
    ASSERT_EQ(WriteAnalyzeVolume(name + "_atlas.img", labels), 1);
  }
  HeapMatrix3D<unsigned char> known;
  known.SetSize(16, 16, 16);
  known.Fill(3);
  ASSERT_TRUE(known.Save(target + "/known.3dm"));
  ASSERT_TRUE(known.Save(target + "/atlas.3dm"));
}

}  // namespace

TEST(TrainAutoContextTest, EachIterationLeavesALoadableTreeAndMapsForTheNext) {
  TempFolder tmp;
  const std::string target = tmp.path() + "/data set";
  WriteDataSet(target);
  testing::internal::CaptureStdout();
  const bool ok = TrainAutoContext(target, 2, 1, 2, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  for (int d = 1; d <= 2; ++d) {
    const std::string folder = target + "/" + std::to_string(d);
    PbtMClassTree tree;
    EXPECT_TRUE(tree.load((folder + "/clf").c_str())) << d;
    EXPECT_TRUE(std::filesystem::exists(folder + "/labels/I00001_label.3dm")) << d;
    EXPECT_TRUE(std::filesystem::exists(folder + "/I00001_1_prob.3dm")) << d;
  }
  EXPECT_EQ(gContextAvailable, 1);
  // The context maps of the last iteration are those in the data folder.
  HeapMatrix3D<unsigned char> inData, inIteration;
  ASSERT_TRUE(inData.Load(target + "/I00000_1_prob.3dm"));
  ASSERT_TRUE(inIteration.Load(target + "/2/I00000_1_prob.3dm"));
  EXPECT_EQ(inData.NumElements(), inIteration.NumElements());
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(inData[z][y][x], inIteration[z][y][x]);
}

// A file of the training that cannot be written (a folder in its place, or a link to
// /dev/full as a full disk) stops it with one line on standard error naming the file
// and the system's reason: the tree (no maps are then written) or the last file.
TEST(TrainAutoContextTest, AFileThatWasNotWrittenStopsTheTrainingWithOneLine) {
  const struct Case {
    const char* file;
    bool folder;  // a folder in its place, else a link to /dev/full
    std::string line;  // after the target's path
  } cases[] = {
      {"1/clf", true, "Unable to write classifier file: %s/1/clf: Is a directory"},
      {"training_done.txt", true, "Unable to write %s/training_done.txt: Is a directory"},
      {"training_done.txt", false, "Unable to write %s/training_done.txt: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder tmp;
    const std::string target = tmp.path() + "/target";
    WriteDataSet(target);
    const std::string blocked = target + "/" + c.file;
    if (c.folder) {
      std::filesystem::create_directories(blocked);
    } else {
      std::filesystem::create_symlink("/dev/full", blocked);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = TrainAutoContext(target, 2, 1, 1, 1);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, target);
    EXPECT_EQ(err, line + "\n");
    EXPECT_EQ(std::filesystem::exists(target + "/1/I00000_0_prob.3dm"), std::string(c.file) != "1/clf");
  }
}

TEST(TrainAutoContextTest, TheReadBackOfEachTreeLeavesTheRandomSequenceAlone) {
  // Two iterations trained with and without the read-back check of each tree: the
  // check reads trees, whose weak classifiers draw as they are built, so unless it
  // puts the generator back the second tree trains on another sequence.
  struct Run {
    long long draws = 0;
    std::vector<float> next;
    std::vector<uint8_t> secondTree;
  };
  auto train = [](bool skipCheck) {
    TempFolder tmp;
    const std::string target = tmp.path() + "/target";
    WriteDataSet(target);
    SkipTreeReadBackForTesting(skipCheck);
    ResetUniformRandomForTesting();
    testing::internal::CaptureStdout();
    const bool ok = TrainAutoContext(target, 2, 1, 2, 1);
    testing::internal::GetCapturedStdout();
    SkipTreeReadBackForTesting(false);
    EXPECT_TRUE(ok);
    Run run;
    run.draws = UniformRandomDrawCountForTesting();
    for (int i = 0; i < 4; ++i) run.next.push_back(UniformRandom(&gUniformRandomSeed));
    run.secondTree = ReadFileBytes(target + "/2/clf");
    return run;
  };
  const Run unchecked = train(true);
  const Run checked = train(false);
  EXPECT_EQ(checked.draws, unchecked.draws);
  EXPECT_EQ(checked.next, unchecked.next);
  EXPECT_FALSE(checked.secondTree.empty());
  EXPECT_TRUE(checked.secondTree == unchecked.secondTree);
}

TEST(TrainAutoContextTest, OnlyAFinishedTrainingMakesAModelFolder) {
  // The training marks its end in "training_done.txt"; the model script takes nothing
  // else: a target without it, or with an iteration folder that lacks its tree, is
  // refused and no model folder is made.
  TempFolder tmp;
  const std::string target = tmp.path() + "/target";
  WriteDataSet(target);
  for (const char* name : {"setting.txt", "mri_intensity_template.3dm", "mri_intensity_common.3dm",
                           "label_mapping.txt"})
    WriteFileText(target + "/" + name, "x");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(TrainAutoContext(target, 2, 1, 2, 1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileText(target + "/training_done.txt"), "Iterations: 2\n");
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  auto makeModel = [&](const std::string& model) {
    return RunProcess({"/bin/bash", script, "target", model}, tmp.path());
  };
  const ProcessResult done = makeModel("model");
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/model/appearance/clf1"));

  std::filesystem::rename(target + "/2/clf", target + "/2/clf.partial");
  const ProcessResult halfway = makeModel("model2");
  EXPECT_EQ(halfway.status, 1);
  EXPECT_EQ(halfway.err, "no trained classifier target/2/clf\n");
  std::filesystem::remove(target + "/training_done.txt");
  std::filesystem::rename(target + "/2/clf.partial", target + "/2/clf");
  const ProcessResult unmarked = makeModel("model3");
  EXPECT_EQ(unmarked.status, 1);
  EXPECT_EQ(unmarked.err, "the training in target did not finish (no target/training_done.txt)\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model2"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model3"));

  // A count the shell cannot hold, or outside 1 to 20, is no count.
  for (const char* count : {"99999999999999999999", "0", "21", "02"}) {
    WriteFileText(target + "/training_done.txt", std::string("Iterations: ") + count + "\n");
    const ProcessResult odd = makeModel("model4");
    EXPECT_EQ(odd.status, 1) << count;
    EXPECT_EQ(odd.err, "unreadable iteration count in target/training_done.txt\n") << count;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/model4")) << count;
  }
}

namespace {

// A finished training target as the model script sees it: iteration folders 1 .. N with
// a "clf" each (text naming the iteration and the training, or `bigTree` bytes for the
// tree of iteration 2), the copied files and "training_done.txt".
void WriteFakeTarget(const std::string& target, int iterations, const std::string& tag, size_t bigTree = 0) {
  std::filesystem::create_directories(target);
  for (int d = 1; d <= iterations; ++d) {
    std::filesystem::create_directories(target + "/" + std::to_string(d));
    const std::string tree = target + "/" + std::to_string(d) + "/clf";
    WriteFileText(tree, d == 2 && bigTree > 0 ? std::string(bigTree, 't') : tag + " tree " + std::to_string(d));
  }
  for (const char* name : {"setting.txt", "atlas.3dm", "known.3dm", "mri_intensity_template.3dm",
                           "mri_intensity_common.3dm", "label_mapping.txt"})
    WriteFileText(target + "/" + name, tag + " " + name);
  WriteFileText(target + "/training_done.txt", "Iterations: " + std::to_string(iterations) + "\n");
}

// Writes the shell script `text` as the tool `name` in the folder `bin` (made when
// missing), which the test puts first on the model script's PATH.
void WriteTool(const std::string& bin, const std::string& name, const std::string& text) {
  namespace fs = std::filesystem;
  fs::create_directories(bin);
  WriteFileText(bin + "/" + name, text);
  fs::permissions(bin + "/" + name, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The names under `folder`, without descending.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The tools scripts/make_model_folder.sh runs, but sha256sum.
constexpr const char* kModelScriptTools[] = {"awk",   "basename", "cp", "dirname", "head", "ls",
                                             "mkdir", "mv",       "rm", "rmdir",   "sed",  "wc"};

// A link in `bin` to the tool `name` as this process's PATH finds it.
void LinkTool(const std::string& bin, const std::string& name) {
  namespace fs = std::filesystem;
  std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const fs::path tool = fs::path(dir.empty() ? "." : dir) / name;
    if (access(tool.c_str(), X_OK) == 0) {
      fs::create_directories(bin);
      fs::create_symlink(fs::absolute(tool), fs::path(bin) / name);
      return;
    }
  }
  FAIL() << name << " is not on the PATH";
}

}  // namespace

TEST(TrainAutoContextTest, AModelFolderHoldsOnlyTheTreesOfItsTraining) {
  // Segmentation loads every "clf<d>" of a model folder, so the script writes only into
  // a missing or empty folder and moves the finished folder into place whole.
  TempFolder tmp;
  WriteFakeTarget(tmp.file("three"), 3, "three");
  WriteFakeTarget(tmp.file("two"), 2, "two");
  WriteFakeTarget(tmp.file("big"), 2, "big", 64 * 1024);
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  auto makeModel = [&](const std::string& target, const std::string& model) {
    return RunProcess({"/bin/bash", script, target, model}, tmp.path());
  };

  const ProcessResult first = makeModel("three", "model");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "model folder model: 3 classifier(s)\n");
  const std::map<std::string, std::string> model = TreeContents(tmp.file("model"));
  EXPECT_EQ(model.at("appearance/clf"), "three tree 1");
  EXPECT_EQ(model.at("appearance/clf2"), "three tree 3");
  EXPECT_EQ(model.size(), 11u);  // the folder, three trees, six copies and the record
  // The record: each tree with its size and SHA-256 (Python's hashlib gives the digests).
  const ProcessResult digests = RunPython(
      "import hashlib\nfor t in ('three tree 1', 'three tree 2', 'three tree 3'):\n"
      "  print(hashlib.sha256(t.encode()).hexdigest())");
  ASSERT_EQ(digests.status, 0) << digests.err;
  std::istringstream digest(digests.out);
  std::string d1, d2, d3;
  digest >> d1 >> d2 >> d3;
  EXPECT_EQ(model.at("appearance/model_record.txt")
                .rfind("segmenter model record 3\ntrees 3\nclf 12 " + d1 + "\nclf1 12 " + d2 + "\nclf2 12 " + d3 + "\n", 0),
            0u);

  // A folder that holds anything, or a file, is refused and left as it was.
  WriteFileText(tmp.file("a file"), "kept");
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
    return names;
  }();
  for (const char* taken : {"model", "model/", "a file"}) {
    const ProcessResult again = makeModel("two", taken);
    EXPECT_EQ(again.status, 1) << taken;
    EXPECT_EQ(again.err, std::string("the model folder ") + taken +
                             " exists and is not an empty folder; make the model in a new folder\n");
    EXPECT_EQ(again.out, "") << taken;
  }
  EXPECT_EQ(TreeContents(tmp.file("model")), model);
  EXPECT_EQ(ReadFileText(tmp.file("a file")), "kept");

  // An empty folder takes the model.
  std::filesystem::create_directories(tmp.file("empty"));
  const ProcessResult intoEmpty = makeModel("two", "empty");
  ASSERT_EQ(intoEmpty.status, 0) << intoEmpty.err;
  const std::map<std::string, std::string> two = TreeContents(tmp.file("empty"));
  EXPECT_EQ(two.at("appearance/clf1"), "two tree 2");
  EXPECT_EQ(two.count("appearance/clf2"), 0u);
  EXPECT_EQ(two.size(), 10u);
  EXPECT_EQ(two.at("appearance/model_record.txt").rfind("segmenter model record 3\ntrees 2\n", 0), 0u);

  // A copy that fails (a file larger than the size limit the script runs under) leaves
  // no model folder, no temporary folder and none of the parent folders it made.
  const ProcessResult failed =
      RunProcess({"/bin/bash", "-c", "ulimit -f 16; exec /bin/bash \"$0\" \"$@\"", script, "big", "new/parent/model"},
                 tmp.path());
  EXPECT_EQ(failed.status, 1) << failed.err;
  // So does a parent folder that cannot be made (a name longer than a file name may be)
  // below one that the script made; mkdir says why.
  const std::string tooLong(300, 'p');
  const ProcessResult noParent = makeModel("two", "new/" + tooLong + "/model");
  EXPECT_EQ(noParent.status, 1);
  EXPECT_NE(noParent.err.find("new/" + tooLong), std::string::npos) << noParent.err;
  // So does a temporary folder that cannot be made: beside a model whose name is nearly as
  // long as a file name may be, its name is too long.
  const std::string longName(250, 'm');
  const ProcessResult noStaging = makeModel("two", "new/" + longName);
  EXPECT_EQ(noStaging.status, 1);
  EXPECT_NE(noStaging.err.find("new/." + longName + ".partial."), std::string::npos) << noStaging.err;
  std::set<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) after.insert(e.path().filename().string());
  after.erase("empty");
  EXPECT_EQ(after, before);
}

TEST(TrainAutoContextTest, TheModelScriptPassesOverATakenTemporaryName) {
  // A temporary folder of the name the script tries first is another's (a run on another
  // machine, or one that was killed): the script takes the next name and leaves it alone.
  namespace fs = std::filesystem;
  TempFolder tmp;
  WriteFakeTarget(tmp.file("target"), 2, "t");
  const std::string bin = tmp.file("bin");
  WriteTool(bin, "mkdir", R"(#!/bin/sh
for a; do last=$a; done
case ${last##*/} in .m.partial.*.0) /bin/mkdir -- "$last" && echo another > "$last/file";; esac
exec /bin/mkdir "$@"
)");
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  const ProcessResult r =
      RunProcess({"/bin/bash", "-c", "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target m", bin, script}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "model folder m: 2 classifier(s)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(TreeContents(tmp.file("m")).at("appearance/clf1"), "t tree 2");
  std::map<std::string, std::string> others;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    const std::string name = e.path().filename().string();
    if (name != "bin" && name != "target" && name != "m") others[name] = ReadFileText(e.path() / "file");
  }
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others.begin()->first.rfind(".m.partial.", 0), 0u) << others.begin()->first;
  EXPECT_EQ(others.begin()->second, "another\n");
}

TEST(TrainAutoContextTest, AnInterruptedModelScriptCleansUpAndDiesByTheSignal) {
  // Ctrl-C, SIGTERM or SIGHUP while the script copies: no temporary folder, no model
  // folder and no parent folder it made stay, and the script ends by that signal, so
  // that a shell loop of scripts stops instead of going on with the next target. The
  // cleanup runs once: neither the exit nor a second Ctrl-C during it repeats it. The
  // copies are slowed by a "cp" that sleeps first, and the removal by an "rm" that logs
  // each run and then sleeps, so that a second Ctrl-C can come during the cleanup.
  // Ctrl-C just as the script makes its temporary folder or a parent folder finds it where
  // the folder exists and its name is not yet recorded: there the script's "mkdir" makes
  // the folder, writes "ready" and waits for "go", which the test writes once it has sent
  // the signal.
  namespace fs = std::filesystem;
  const struct Case {
    const char* name;
    int signal;
    bool loop;   // the script runs in a bash loop of three and the loop's group gets the signal
    bool twice;  // a second signal to the group once the cleanup has begun
    const char* holdAt = nullptr;  // a pattern of the folder name whose making is held
  } cases[] = {
      {"Ctrl-C to a loop of scripts", SIGINT, true, false},
      {"Ctrl-C twice, the second during the cleanup", SIGINT, true, true},
      {"SIGTERM to the script", SIGTERM, false, false},
      {"SIGHUP to the script", SIGHUP, false, false},
      {"Ctrl-C as the temporary folder is made", SIGINT, true, false, ".m_1.partial.*"},
      {"Ctrl-C as a parent folder is made", SIGINT, true, false, "models"},
  };
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFakeTarget(tmp.file("target"), 2, "slow");
    const std::string bin = tmp.file("bin");
    WriteTool(bin, "cp", "#!/bin/sh\nsleep 0.2\nexec /bin/cp \"$@\"\n");
    WriteTool(bin, "rm", "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\nsleep 0.3\nexec /bin/rm \"$@\"\n");
    if (c.holdAt) {
      // The real mkdir first; the folder it makes is named by its last argument.
      WriteTool(bin, "mkdir", R"(#!/bin/sh
/bin/mkdir "$@" || exit
for a; do last=$a; done
case ${last##*/} in )" + std::string(c.holdAt) + R"() touch "${0%/*}/ready"; until [ -e "${0%/*}/go" ]; do sleep 0.01; done;; esac
)");
    }
    const std::string run =
        c.loop ? "PATH=\"$0:$PATH\"; for t in 1 2 3; do bash \"$1\" target models/m_$t; echo \"run $t: $?\"; done; "
                 "echo done"
               : "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target models/m_1";
    StartedProcess p({"/bin/bash", "-c", run, bin, script}, tmp.path(), c.loop);
    // The temporary folder of the first model, once the script has filled in its name.
    const auto copying = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp.file("models"), ec))
        if (e.path().filename().string().rfind(".m_1.partial.", 0) == 0 && fs::exists(e.path() / "model/appearance"))
          return true;
      return false;
    };
    ASSERT_TRUE(p.WaitUntil([&] { return c.holdAt ? fs::exists(bin + "/ready") : copying(); })) << p.OutSoFar();
    if (c.loop) {
      p.SignalGroup(c.signal);
    } else {
      ASSERT_GT(p.pid(), 0);
      kill(p.pid(), c.signal);
    }
    if (c.holdAt) WriteFileText(bin + "/go", "");
    if (c.twice) {
      ASSERT_TRUE(p.WaitUntil([&] { return fs::exists(bin + "/rm.runs"); })) << p.OutSoFar();
      p.SignalGroup(c.signal);
    }
    const ProcessResult r = p.Wait();
    EXPECT_EQ(r.signal, c.signal) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("run 1:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string removals = fs::exists(bin + "/rm.runs") ? ReadFileText(bin + "/rm.runs") : "";
    // Held at a parent folder, the script has no temporary folder yet to remove.
    const bool atParent = c.holdAt && std::string(c.holdAt) == "models";
    EXPECT_EQ(std::count(removals.begin(), removals.end(), '\n'), atParent ? 0 : 1) << removals;
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"bin", "target"}));
  }
}

TEST(TrainAutoContextTest, ACtrlCAsTheModelScriptMakesItsTemporaryFolderIsTaken) {
  // A Ctrl-C to the script's group that comes as the command making the temporary folder
  // ends, the script waiting for it: the script removes what it made (the temporary
  // folder and the parent folders) and dies by SIGINT. The moment is held in place: the
  // script's "mkdir" makes the folder and stops; the test sends the signal once the
  // script waits for that command, and then lets the command end.
  namespace fs = std::filesystem;
  TempFolder tmp;
  WriteFakeTarget(tmp.file("target"), 2, "t");
  const std::string bin = tmp.file("bin");
  WriteTool(bin, "mkdir", R"(#!/bin/sh
/bin/mkdir "$@" || exit
for a; do last=$a; done
case ${last##*/} in .m.partial.*)
  echo $$ > "${0%/*}/stopped.tmp" && mv "${0%/*}/stopped.tmp" "${0%/*}/stopped"
  kill -STOP $$;;
esac
)");
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  StartedProcess p({"/bin/bash", "-c", "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target models/new/m", bin, script},
                   tmp.path(), true);
  // The first line of /proc/<pid>/<name>.
  const auto proc = [](int pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::string line;
    std::getline(file, line);
    return line;
  };
  int tool = 0;
  ASSERT_TRUE(p.WaitUntil([&] {
    const std::string stopped = ReadFileText(bin + "/stopped");
    if (stopped.empty() || p.pid() <= 0) return false;
    tool = std::stoi(stopped);
    // "<pid> (<name>) <state> <parent pid> ...": the tool stopped, a child of the script,
    // and the script blocked in wait4 (its call's number first).
    const std::string stat = proc(tool, "stat");
    const size_t name = stat.rfind(')');
    int parent = 0;
    char state = 0;
    return name != std::string::npos && std::sscanf(stat.c_str() + name + 1, " %c %d", &state, &parent) == 2 &&
           state == 'T' && parent == p.pid() && proc(p.pid(), "syscall").rfind(std::to_string(SYS_wait4) + " ", 0) == 0;
  })) << p.OutSoFar();
  p.SignalGroup(SIGINT);
  kill(tool, SIGCONT);
  const ProcessResult r = p.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.status << "\n" << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"bin", "target"}));
}

TEST(TrainAutoContextTest, TheModelScriptChecksItsToolsBeforeItMakesAnything) {
  // Links to the tools the script runs are its whole PATH. Without sha256sum, which a
  // record's digests need, the script ends before it makes anything, with one line that
  // says what to install; with it, the model is made (so the list of tools is whole).
  TempFolder tmp;
  WriteFakeTarget(tmp.file("target"), 2, "t");
  const std::string bin = tmp.file("bin");
  for (const char* tool : kModelScriptTools) LinkTool(bin, tool);
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  const auto makeModel = [&] {
    return RunProcess({"/bin/bash", "-c", "PATH=\"$0\"; exec /bin/bash \"$1\" target models/m", bin, script},
                      tmp.path());
  };
  const ProcessResult missing = makeModel();
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "make_model_folder.sh: sha256sum is missing; install it (Debian: coreutils) and run the script again\n");
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"bin", "target"}));

  LinkTool(bin, "sha256sum");
  const ProcessResult whole = makeModel();
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "model folder models/m: 2 classifier(s)\n");
  EXPECT_EQ(ReadFileText(tmp.file("models/m/appearance/model_record.txt")).rfind("segmenter model record 3\n", 0), 0u);
}

TEST(TrainAutoContextTest, AToolThatFailsAsTheModelScriptWritesItsRecordLeavesNoModelFolder) {
  // A digest that fails, or gives none, and a record that does not fit (a write beyond a
  // file size limit, as on a full disk, whether the limit's signal is at its default or
  // ignored) end the script with status 1 and one line naming what failed; the temporary
  // folder and the parent folder the script made are removed. The failing sha256sum fails
  // on its second run, the digest of "clf1".
  const std::string fails = R"(#!/bin/sh
echo run >> "$0.runs"
n=0
while read -r line; do n=$((n + 1)); done < "$0.runs"
if [ "$n" -ne 2 ]; then PATH=${PATH#*:}; exec sha256sum "$@"; fi
cat > /dev/null
)";
  const std::string notMade = ", so the model folder models/m was not made\n";
  struct Case {
    const char* name;
    std::string sha256sum;  // the fake first on the PATH; none where empty
    std::string shell;      // the command that runs the script as "$0" "$@"
    std::string error;
  };
  std::vector<Case> cases = {
      {"a digest that fails with a message", fails + "echo 'sha256sum: -: Input/output error' >&2\nexit 1\n",
       "exec \"$0\" \"$@\"",
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf (Input/output error)" + notMade},
      {"a digest that fails silently", fails + "exit 1\n", "exec \"$0\" \"$@\"",
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf" + notMade},
      {"no digest, status 0", fails, "exec \"$0\" \"$@\"",
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf" + notMade},
  };
  for (const LimitedShell& limited : FileSizeLimitedShells())
    cases.push_back({limited.name, "", limited.command,
                     "make_model_folder.sh: writing the model record failed (File too large)" + notMade});
  // Settings whose values make the record larger than 4 KiB, the limit, though no file the
  // script copies is.
  std::string settings;
  for (int k = 0; k < 60; ++k) settings += "Key" + std::to_string(k) + ": " + std::string(50, 'v') + "\n";
  ASSERT_LT(settings.size(), 4096u);
  ASSERT_GT(settings.size() * 5 / 4, 4096u);
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFakeTarget(tmp.file("target"), 2, "t");
    WriteFileText(tmp.file("target/setting.txt"), settings);
    const std::string bin = tmp.file("bin");
    std::filesystem::create_directories(bin);
    if (!c.sha256sum.empty()) WriteTool(bin, "sha256sum", c.sha256sum);
    const ProcessResult r = RunProcess({"/bin/bash", "-c",
                                        "export LC_ALL=C PATH=\"$0:$PATH\"; exec /bin/bash -c \"$1\" /bin/bash \"$2\" "
                                        "target models/m",
                                        bin, c.shell, script},
                                       tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"bin", "target"}));
  }
}

TEST(TrainAutoContextTest, AModelScriptInterruptedDuringItsDigestsDiesByTheSignal) {
  // Ctrl-C to the script's group, or SIGTERM or SIGHUP to the script alone, while it
  // takes the sizes and digests of its record, at each of its runs of wc and sha256sum and
  // a few moments into them: the script removes what it made and ends by that signal,
  // without a line. The tools are shell scripts first on the PATH that write their
  // process id to "calls" and, at the run the file "hold" names, wait for the file "go",
  // which the test writes once it has sent the signal; so the signal always lands before
  // the record is written, however loaded the machine. (Taken by a command substitution
  // that another one follows in the same command, such a signal would find bash in the
  // parse of the later one, where the trap's own text fails to parse.)
  namespace fs = std::filesystem;
  const auto heldTool = [](const std::string& name) {
    return R"(#!/bin/sh
bin=${0%/*}
echo $$ >> "$bin/calls"
n=0
while read -r line; do n=$((n + 1)); done < "$bin/calls"
read -r held < "$bin/hold"
if [ "$n" -eq "$held" ]; then
  # Until the test says go, or has removed its folder, or a minute has passed.
  i=0
  until [ -e "$bin/go" ] || [ ! -d "$bin" ] || [ "$i" -ge 6000 ]; do sleep 0.01; i=$((i + 1)); done
fi
PATH=${PATH#*:}
exec )" + name + " \"$@\"\n";
  };
  const struct {
    const char* name;
    int signal;
    bool group;
  } kinds[] = {{"Ctrl-C to the group", SIGINT, true}, {"SIGTERM to the script", SIGTERM, false},
               {"SIGHUP to the script", SIGHUP, false}};
  constexpr int kRuns = 12;         // a size and a digest for each of 2 trees and 4 volumes
  const int delays[] = {0, 2, 20};  // milliseconds after the held run has begun
  const std::string script = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";
  for (int round = 0; round < 3; ++round) {
    for (int held = 1; held <= kRuns; ++held) {
      const auto& kind = kinds[(held + round) % 3];
      const int delay = delays[(held / 3 + round) % 3];
      SCOPED_TRACE(std::string(kind.name) + " at run " + std::to_string(held) + ", " + std::to_string(delay) +
                   " ms in");
      TempFolder tmp;
      WriteFakeTarget(tmp.file("target"), 2, "t");
      const std::string bin = tmp.file("bin");
      WriteTool(bin, "wc", heldTool("wc"));
      WriteTool(bin, "sha256sum", heldTool("sha256sum"));
      WriteFileText(bin + "/hold", std::to_string(held) + "\n");
      StartedProcess p({"/bin/bash", "-c", "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target models/m", bin, script},
                       tmp.path(), kind.group);
      ASSERT_TRUE(p.WaitUntil([&] {
        const std::string calls = ReadFileText(bin + "/calls");
        return std::count(calls.begin(), calls.end(), '\n') >= held;
      })) << p.OutSoFar();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (kind.group) {
        p.SignalGroup(kind.signal);
      } else {
        ASSERT_GT(p.pid(), 0);
        kill(p.pid(), kind.signal);
      }
      WriteFileText(bin + "/go", "");
      const ProcessResult r = p.Wait();
      EXPECT_EQ(r.signal, kind.signal) << r.status << "\n" << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"bin", "target"}));
    }
  }
}
