// scripts/make_model_folder.sh, which turns a training target into a model folder: what
// it puts into the folder and its record, the folders it refuses to make, its tools that
// fail, and its ends by a signal, each held in place by fake tools first on its PATH (and
// by ForkHold.cpp where the moment is bash's own).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/ModelFolder.h"
#include "app/ModelRecord.h"
#include "platform/FolderSnapshot.h"

namespace {

// A finished training target as the model script sees it: iteration folders 1 .. N with
// a "clf" each (text naming the iteration and the training, or `bigTree` bytes for the
// tree of iteration 2), the copied files (the settings with two of them) and
// "training_done.txt".
void WriteFakeTarget(const std::string& target, int iterations, const std::string& tag, size_t bigTree = 0) {
  std::filesystem::create_directories(target);
  for (int d = 1; d <= iterations; ++d) {
    std::filesystem::create_directories(target + "/" + std::to_string(d));
    const std::string tree = target + "/" + std::to_string(d) + "/clf";
    WriteFileText(tree, d == 2 && bigTree > 0 ? std::string(bigTree, 't') : tag + " tree " + std::to_string(d));
  }
  for (const char* name : {"atlas.3dm", "known.3dm", "mri_intensity_template.3dm", "mri_intensity_common.3dm",
                           "label_mapping.txt"})
    WriteFileText(target + "/" + name, tag + " " + name);
  WriteFileText(target + "/setting.txt", "ModelType: 3\nTraining: " + tag + "\n");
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

TEST(ModelScriptTest, AModelFolderHoldsOnlyTheTreesOfItsTraining) {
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

TEST(ModelScriptTest, TheModelScriptPassesOverATakenTemporaryName) {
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

TEST(ModelScriptTest, AnInterruptedModelScriptCleansUpAndDiesByTheSignal) {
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
        if (e.path().filename().string().rfind(".m_1.partial.", 0) == 0 && fs::exists(e.path() / "appearance"))
          return true;
      return false;
    };
    ASSERT_TRUE(p.WaitUntilOrEnd([&] { return c.holdAt ? fs::exists(bin + "/ready") : copying(); })) << p.OutSoFar();
    if (c.loop) {
      p.SignalGroup(c.signal);
    } else {
      ASSERT_GT(p.pid(), 0);
      kill(p.pid(), c.signal);
    }
    if (c.holdAt) WriteFileText(bin + "/go", "");
    if (c.twice) {
      ASSERT_TRUE(p.WaitUntilOrEnd([&] { return fs::exists(bin + "/rm.runs"); })) << p.OutSoFar();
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

TEST(ModelScriptTest, ACtrlCAsTheModelScriptMakesItsTemporaryFolderIsTaken) {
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
  ASSERT_TRUE(p.WaitUntilOrEnd([&] {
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

TEST(ModelScriptTest, TheModelScriptChecksItsToolsBeforeItMakesAnything) {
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

TEST(ModelScriptTest, AToolThatFailsAsTheModelScriptWritesItsRecordLeavesNoModelFolder) {
  // A size or digest that fails, or gives none, settings that awk gives none of or only
  // some of, and a record that does not fit (a write beyond a file size limit, as on a
  // full disk, whether the limit's signal is at its default or ignored) end the script
  // with status 1 and one line naming what failed; the temporary folder and the parent
  // folder the script made are removed. The failing sha256sum fails on its second run,
  // the digest of "clf1".
  const std::string fails = R"(#!/bin/sh
echo run >> "$0.runs"
n=0
while read -r line; do n=$((n + 1)); done < "$0.runs"
if [ "$n" -ne 2 ]; then PATH=${PATH#*:}; exec sha256sum "$@"; fi
cat > /dev/null
)";
  const std::string notMade = ", so the model folder models/m was not made\n";
  const std::string direct = "exec \"$0\" \"$@\"";
  struct Case {
    const char* name;
    const char* tool;  // the fake first on the PATH; none where null
    std::string text;
    std::string shell;  // the command that runs the script as "$0" "$@"
    std::string error;
  };
  std::vector<Case> cases = {
      {"a digest that fails with a message", "sha256sum",
       fails + "echo 'sha256sum: -: Input/output error' >&2\nexit 1\n", direct,
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf (Input/output error)" + notMade},
      {"a digest that fails silently", "sha256sum", fails + "exit 1\n", direct,
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf" + notMade},
      {"no digest, status 0", "sha256sum", fails, direct,
       "make_model_folder.sh: sha256sum failed on the copy of target/2/clf" + notMade},
      {"no size, status 0", "wc", "#!/bin/sh\ncat > /dev/null\n", direct,
       "make_model_folder.sh: wc failed on the copy of target/1/clf" + notMade},
      {"no settings from awk, status 0", "awk", "#!/bin/sh\ncat > /dev/null\n", direct,
       "make_model_folder.sh: awk failed on the copy of target/setting.txt" + notMade},
      {"the first setting alone from awk, status 0", "awk",
       "#!/bin/sh\nPATH=${PATH#*:}\nawk \"$@\" | head -n 1\n", direct,
       "make_model_folder.sh: awk failed on the copy of target/setting.txt" + notMade},
  };
  for (const LimitedShell& limited : FileSizeLimitedShells())
    cases.push_back({limited.name, nullptr, "", limited.command,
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
    if (c.tool != nullptr) WriteTool(bin, c.tool, c.text);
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

namespace {

const std::string kScript = std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh";

// The lines of a text file, without their line ends; none for a missing file.
std::vector<std::string> LinesOf(const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream text(std::filesystem::exists(file) ? ReadFileText(file) : "");
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A fake of the tool `name`: it writes its process id to "calls" beside it and, at the
// run that the file "hold" there names (from 1), waits for the file "go" (or for its
// folder to go, or a minute); then it runs the tool the PATH finds after its own folder.
std::string HeldTool(const std::string& name) {
  return R"(#!/bin/sh
bin=${0%/*}
echo $$ >> "$bin/calls"
n=0
while read -r line; do n=$((n + 1)); done < "$bin/calls"
read -r held < "$bin/hold"
if [ "$n" -eq "$held" ]; then
  i=0
  until [ -e "$bin/go" ] || [ ! -d "$bin" ] || [ "$i" -ge 6000 ]; do sleep 0.01; i=$((i + 1)); done
fi
PATH=${PATH#*:}
exec )" + name + " \"$@\"\n";
}

// Starts the script in `folder` ("target" into "models/m") in its own process group, the
// fakes of `bin` first on its PATH and ForkHold.cpp preloaded: bash logs each fork it
// makes to bin/forks and stops at the fork numbered `forkAt` (from 1; 0 for none).
std::unique_ptr<StartedProcess> StartScript(const std::string& folder, const std::string& bin, size_t forkAt) {
  return std::make_unique<StartedProcess>(
      std::vector<std::string>{"/bin/bash", "-c", "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target models/m", bin,
                               kScript},
      folder, true,
      std::vector<std::string>{std::string("LD_PRELOAD=") + FORKHOLD_LIBRARY, "FORKHOLD_LOG=" + bin + "/forks",
                               "FORKHOLD_AT=" + std::to_string(forkAt)});
}

// The numbers (from 1) of the forks in bin/forks that started the processes the file
// `pids` lists, in its order; 0 for one that no fork of the script started.
std::vector<size_t> ForksOf(const std::string& bin, const std::string& pids) {
  const std::vector<std::string> forks = LinesOf(bin + "/forks");
  std::vector<size_t> numbers;
  for (const std::string& pid : LinesOf(pids)) {
    const auto at = std::find(forks.begin(), forks.end(), pid);
    numbers.push_back(at == forks.end() ? 0 : static_cast<size_t>(at - forks.begin()) + 1);
  }
  return numbers;
}

struct SignalKind {
  const char* name;
  int signal;
  bool group;  // Ctrl-C: to the script's process group; else to the script alone
};
constexpr SignalKind kSignalKinds[] = {{"Ctrl-C to the group", SIGINT, true},
                                       {"SIGTERM to the script", SIGTERM, false},
                                       {"SIGHUP to the script", SIGHUP, false}};

void Send(StartedProcess& p, const SignalKind& kind) {
  if (kind.group) {
    p.SignalGroup(kind.signal);
  } else {
    ASSERT_GT(p.pid(), 0);
    kill(p.pid(), kind.signal);
  }
}

}  // namespace

TEST(ModelScriptTest, AModelScriptInterruptedDuringItsDigestsDiesByTheSignal) {
  // Ctrl-C to the script's group, or SIGTERM or SIGHUP to the script alone, at each run of
  // a tool whose output the record takes (a size and a digest for each of 2 trees and 4
  // volumes, a size for each of the 2 text files, the settings by awk): the script removes
  // what it made and ends by that signal, without a line. Each moment is held in place,
  // so that the signal lands there however loaded the machine:
  //   as bash starts the tool: ForkHold.cpp stops the script just after the fork, where
  //   bash holds SIGINT and SIGTERM back until fork has returned; the test sends the
  //   signal and lets it go on (a trap that ran there while the tool was the first
  //   command of a pipeline took the tool's status for its own tests, and the signal was
  //   acted on only as the script ended, after the move), each signal at each run;
  //   while the tool runs: the fake tool waits for "go", which the test writes once it has
  //   sent the signal, one signal at each run in turn.
  // A first run without a hold tells which fork starts which tool.
  constexpr size_t kRuns = 15;
  const auto prepare = [](const TempFolder& tmp, size_t heldRun) {
    WriteFakeTarget(tmp.file("target"), 2, "t");
    const std::string bin = tmp.file("bin");
    for (const char* tool : {"wc", "sha256sum", "awk"}) WriteTool(bin, tool, HeldTool(tool));
    WriteFileText(bin + "/hold", std::to_string(heldRun) + "\n");
    return bin;
  };
  const auto expectCleanEnd = [](const ProcessResult& r, const SignalKind& kind, const std::string& folder) {
    EXPECT_EQ(r.signal, kind.signal) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"bin", "target"}));
  };
  std::vector<size_t> toolForks;
  {
    TempFolder tmp;
    const std::string bin = prepare(tmp, 0);
    const ProcessResult r = StartScript(tmp.path(), bin, 0)->Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    toolForks = ForksOf(bin, bin + "/calls");
    ASSERT_EQ(toolForks.size(), kRuns);
    ASSERT_EQ(std::count(toolForks.begin(), toolForks.end(), 0u), 0);
  }
  for (size_t run = 1; run <= kRuns; ++run) {
    for (const SignalKind& kind : kSignalKinds) {
      SCOPED_TRACE(std::string(kind.name) + " as run " + std::to_string(run) + " starts");
      TempFolder tmp;
      const std::string bin = prepare(tmp, 0);
      const auto p = StartScript(tmp.path(), bin, toolForks[run - 1]);
      ASSERT_TRUE(p->WaitUntilStopped()) << p->OutSoFar();
      Send(*p, kind);
      p->Continue();
      expectCleanEnd(p->Wait(), kind, tmp.path());
      // No tool ran after the one whose start was held (a signal noted and left for later
      // lets the script go on), and the fork held was that tool's where it got to say so.
      const std::vector<size_t> calls = ForksOf(bin, bin + "/calls");
      ASSERT_LE(calls.size(), run);
      if (calls.size() == run) {
        EXPECT_EQ(calls.back(), toolForks[run - 1]);
      }
    }
    const SignalKind& kind = kSignalKinds[run % 3];
    SCOPED_TRACE(std::string(kind.name) + " while run " + std::to_string(run) + " runs");
    TempFolder tmp;
    const std::string bin = prepare(tmp, run);
    const auto p = StartScript(tmp.path(), bin, 0);
    ASSERT_TRUE(p->WaitUntilOrEnd([&] { return LinesOf(bin + "/calls").size() >= run; })) << p->OutSoFar();
    Send(*p, kind);
    WriteFileText(bin + "/go", "");
    expectCleanEnd(p->Wait(), kind, tmp.path());
  }
}

TEST(ModelScriptTest, ASignalAsTheModelFolderIsMovedFindsItInPlaceAndWhole) {
  // The move of the finished folder into place is the script's last step, and a signal
  // noted before it ends the script without a move. SIGTERM or SIGHUP that comes while
  // the move runs (held as bash starts "mv", by ForkHold.cpp) cannot stop the rename: the
  // folder is in place and whole, the script says so and then ends by the signal, and
  // nothing else is left. A fake mv writes its process id to "moves".
  const auto prepare = [](const TempFolder& tmp) {
    WriteFakeTarget(tmp.file("target"), 2, "t");
    const std::string bin = tmp.file("bin");
    WriteTool(bin, "mv", "#!/bin/sh\necho $$ >> \"${0%/*}/moves\"\nPATH=${PATH#*:}\nexec mv \"$@\"\n");
    return bin;
  };
  size_t moveFork = 0;
  {
    TempFolder tmp;
    const std::string bin = prepare(tmp);
    const ProcessResult r = StartScript(tmp.path(), bin, 0)->Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<size_t> moves = ForksOf(bin, bin + "/moves");
    ASSERT_EQ(moves.size(), 1u);
    moveFork = moves[0];
    ASSERT_GT(moveFork, 0u);
  }
  for (const SignalKind& kind : {kSignalKinds[1], kSignalKinds[2]}) {
    SCOPED_TRACE(kind.name);
    TempFolder tmp;
    const std::string bin = prepare(tmp);
    const auto p = StartScript(tmp.path(), bin, moveFork);
    ASSERT_TRUE(p->WaitUntilStopped()) << p->OutSoFar();
    Send(*p, kind);
    p->Continue();
    const ProcessResult r = p->Wait();
    EXPECT_EQ(r.signal, kind.signal) << r.status << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "model folder models/m: 2 classifier(s)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"bin", "models", "target"}));
    EXPECT_EQ(NamesIn(tmp.file("models")), (std::set<std::string>{"m"}));
    ModelRecord record;
    std::string error;
    EXPECT_TRUE(ParseModelRecord(ReadFileText(tmp.file("models/m/appearance/model_record.txt")), record, &error))
        << error;
  }
}

TEST(ModelScriptTest, NothingIsLeftToRemoveOnceTheModelFolderIsInPlace) {
  // The temporary folder is the model folder to be and is moved into place whole: a run
  // that succeeds removes nothing, so an rm that fails (a broken tool, a folder it may not
  // remove) can neither fail the run after the move nor leave anything behind. The parent
  // folders the run made hold the model and stay.
  namespace fs = std::filesystem;
  TempFolder tmp;
  WriteFakeTarget(tmp.file("target"), 2, "t");
  const std::string bin = tmp.file("bin");
  WriteTool(bin, "rm",
            "#!/bin/sh\necho \"$*\" >> \"$0.runs\"\necho \"rm: cannot remove: Permission denied\" >&2\nexit 1\n");
  const ProcessResult r = RunProcess(
      {"/bin/bash", "-c", "PATH=\"$0:$PATH\"; exec /bin/bash \"$1\" target models/new/m", bin, kScript}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "model folder models/new/m: 2 classifier(s)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"bin", "models", "target"}));
  EXPECT_EQ(NamesIn(tmp.file("models")), (std::set<std::string>{"new"}));
  EXPECT_EQ(NamesIn(tmp.file("models/new")), (std::set<std::string>{"m"}));
  EXPECT_EQ(NamesIn(tmp.file("models/new/m")), (std::set<std::string>{"appearance"}));
  EXPECT_EQ(NamesIn(tmp.file("models/new/m/appearance")),
            (std::set<std::string>{"clf", "clf1", "setting.txt", "atlas.3dm", "known.3dm", "mri_intensity_template.3dm",
                                   "mri_intensity_common.3dm", "label_mapping.txt", "model_record.txt"}));
  EXPECT_FALSE(fs::exists(bin + "/rm.runs"));
}

namespace {

// `text` followed by lines without ':' (which no reader takes a setting from), to `bytes`
// bytes in all.
std::string PaddedTo(std::string text, size_t bytes) {
  while (text.size() + 200 <= bytes) text += std::string(199, '#') + "\n";
  if (text.size() < bytes) text += std::string(bytes - text.size() - 1, '#') + "\n";
  return text;
}

}  // namespace

TEST(ModelScriptTest, AModelThatSegmentationWouldRefuseIsNotMade) {
  // A settings file, label mapping or record larger than the program reads
  // (kMaxModelTextBytes), and settings without a setting (no ModelType: no model the
  // program loads, and a record that would check no value), end the script with status 1
  // and one line, before anything is moved into place. At the limits the folder is made,
  // and the program reads its record, settings and label mapping. The record's size is
  // counted here from its grammar (app/ModelRecord.h): the trees and volumes of a target
  // of one iteration, then a line "setting.txt setting K<6 digits> <value>" for each key.
  namespace fs = std::filesystem;
  const size_t limit = static_cast<size_t>(kMaxModelTextBytes);
  TempFolder probe;
  WriteFakeTarget(probe.file("target"), 1, "t");
  size_t fixed = std::string("segmenter model record 3\ntrees 1\nlabel_mapping.txt text\nend\n").size();
  for (const char* name :
       {"1/clf", "atlas.3dm", "known.3dm", "mri_intensity_template.3dm", "mri_intensity_common.3dm"}) {
    const std::string base = fs::path(name).filename() == "clf" ? "clf" : name;
    fixed += base.size() + 1 + std::to_string(fs::file_size(probe.file("target/") + name)).size() + 1 + 64 + 1;
  }
  // Keys of 30 bytes a record line ("setting.txt setting K000001 1\n"), the last one's
  // value as long as fills the record to `recordBytes`.
  const auto settingsFor = [&](size_t recordBytes) {
    const size_t room = recordBytes - fixed;
    const size_t keys = room / 30;
    std::string text;
    char key[32];
    for (size_t k = 1; k < keys; ++k) {
      std::snprintf(key, sizeof key, "K%06zu", k);
      text += std::string(key) + ": 1\n";
    }
    std::snprintf(key, sizeof key, "K%06zu", keys);
    return std::make_pair(text + key + ": " + std::string(room - 30 * (keys - 1) - 29, 'v') + "\n", keys);
  };
  const auto [atLimit, keys] = settingsFor(limit);
  const std::string over = std::to_string(limit + 1) + " bytes, more than segmentation reads (" +
                           std::to_string(limit) + "), so the model folder models/m was not made\n";
  const std::string noSetting = "make_model_folder.sh: target/setting.txt holds no setting (a \"key: value\" line in "
                                "printable ASCII), so the model folder models/m was not made\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("ModelType: 3\r\n")) utf16 += std::string(1, c) + '\0';
  const struct {
    const char* name;
    std::string settings;
    size_t labelMappingBytes;
    std::string error;  // empty: the folder is made
  } cases[] = {
      {"a record, settings and label mapping of the largest size", PaddedTo(atLimit, limit), limit, ""},
      {"a record one byte larger", PaddedTo(settingsFor(limit + 1).first, limit), 100,
       "make_model_folder.sh: the settings of target/setting.txt make a model record of " + over},
      {"a settings file one byte larger", PaddedTo("ModelType: 3\n", limit + 1), 100,
       "make_model_folder.sh: target/setting.txt is " + over},
      {"a label mapping one byte larger", "ModelType: 3\n", limit + 1,
       "make_model_folder.sh: target/label_mapping.txt is " + over},
      {"no \"key: value\" line", "# trained on 40 subjects\nModelType 3\nRadius:\nModel Type: 3\n", 100, noSetting},
      {"a settings file in UTF-16", utf16, 100, noSetting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFakeTarget(tmp.file("target"), 1, "t");
    WriteFileText(tmp.file("target/setting.txt"), c.settings);
    WriteFileText(tmp.file("target/label_mapping.txt"), PaddedTo("", c.labelMappingBytes));
    const ProcessResult r = RunProcess({"/bin/bash", kScript, "target", "models/m"}, tmp.path());
    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(NamesIn(tmp.path()), (std::set<std::string>{"target"}));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    FolderSnapshot folder(tmp.file("models/m/appearance"));
    for (const char* name : {"model_record.txt", "setting.txt", "label_mapping.txt"}) {
      const FolderSnapshot::File& file = folder.ReadText(name, kMaxModelTextBytes);
      EXPECT_EQ(file.error, 0) << name;
      EXPECT_EQ(file.bytes.size(), limit) << name;
    }
    ModelRecord record;
    std::string error;
    ASSERT_TRUE(ParseModelRecord(folder.ReadText("model_record.txt", kMaxModelTextBytes).bytes, record, &error))
        << error;
    ASSERT_EQ(record.files.size(), 7u);
    EXPECT_EQ(record.files[5].settings.size(), keys);
  }
}
