// A model folder updated while a segmentation that uses it is under way, as a lab that
// keeps one shared folder up to date while jobs run does it: the folder swapped by two
// renames, a symbolic link switched to another version, another model copied over it in
// place. The run is held at an open (the preload library OpenWatch.cpp stops it there),
// the folder is updated, and the run goes on. A run ends with the labels of the model it
// started with, or refuses in one line and writes nothing: never status 0 with labels of
// neither model, nor with the other model's. For that a run reads each file of the
// folder once, before it reads the source's voxels, and opens nothing of the folder
// after; one run's opens are counted from the library's log.
//
// Two models of one study: A (labels 17 and 53, two trees) and B, trained on other
// subjects with the labels 9 and 7, so that the order of the structures' classes is the
// other way round, with two trees, and with three and one for the copies that bring a
// tree more or fewer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CroppedExample.h"
#include "ModelRecordEdits.h"
#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// One line of the library's log.
struct Open {
  std::string kind;  // "r", "w" or "d"
  bool opened = false;
  std::string path;  // lexically normal
};

std::vector<Open> ReadOpenLog(const std::string& file) {
  std::vector<Open> opens;
  std::istringstream lines(ReadFileText(file));
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(' '), second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    opens.push_back({line.substr(0, first), line.compare(first + 1, second - first - 1, "ok") == 0,
                     fs::path(line.substr(second + 1)).lexically_normal().string()});
  }
  return opens;
}

// `path` relative to `folder` when it lies in it ("." for the folder itself), else "".
std::string Inside(const std::string& path, const std::string& folder) {
  const std::string relative = fs::path(path).lexically_relative(folder).generic_string();
  return relative.empty() || relative.compare(0, 2, "..") == 0 ? "" : relative;
}

struct Labels {
  std::string hdr, img;  // the files' bytes
};

Labels ReadLabels(const std::string& base) {
  return {ReadFileText(base + ".hdr"), ReadFileText(base + ".img")};
}

// The number of voxels whose labels differ; -1 when the volumes do not read or differ in
// extents.
int VoxelsThatDiffer(const std::string& a, const std::string& b) {
  HeapMatrix3D<short> x, y;
  if (!ReadAnalyze(a, x) || !ReadAnalyze(b, y)) return -1;
  if (x.dim0() != y.dim0() || x.dim1() != y.dim1() || x.dim2() != y.dim2()) return -1;
  int n = 0;
  for (int z = 0; z < x.dim0(); ++z)
    for (int v = 0; v < x.dim1(); ++v)
      for (int u = 0; u < x.dim2(); ++u) n += x(z, v, u) != y(z, v, u);
  return n;
}

int LineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// How an update is made while a run is held: the folders a case starts with and the
// shell commands that a lab would type (in the case's folder).
struct Route {
  const char* name;
  const char* other;  // the model that replaces A: "B", "Bmore" or "Bfewer"
  bool link;          // A is "v1" behind the link "model", the other "v2"; else "model" and "modelB"
  const char* update;
  const char* needs = nullptr;  // a program the update runs that may be missing
};

const Route kRoutes[] = {
    // The hold alone changes nothing: A's labels.
    {"not updated", "B", false, "true"},
    {"swapped by two renames", "B", false, "mv model model.old && mv modelB model"},
    {"a link switched to another version", "B", true, "ln -s v2 model.tmp && mv -T model.tmp model"},
    {"copied over in place", "B", false, "cp -r modelB/. model/"},
    {"copied over in place, a tree more", "Bmore", false, "cp -r modelB/. model/"},
    {"copied over in place, a tree fewer", "Bfewer", false, "cp -r modelB/. model/"},
    {"synchronised in place by rsync -a", "B", false, "rsync -a modelB/ model/", "rsync"},
};

// The study. In the normal build: cropped example subjects (CroppedExample.h), on which
// the trees, atlas, known voxels and intensity template of a model all change the labels.
// Under the address sanitizer, where the four trainings on them take about 5 minutes of
// processor time (40 s in the normal build): the synthetic subjects of SyntheticSubject.h,
// on which only the known voxels and the label mapping do.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSynthetic = true;
#else
constexpr bool kSynthetic = false;
#endif

// Writes the cropped example subjects `names` of the folder `part` ("train", "test") into
// `folder`, their labels 1 and 2 as `first` and `second`.
void WriteCroppedSubjects(const std::string& part, const std::vector<std::string>& names, const std::string& folder,
                          short first, short second) {
  CropSubjects(part, names, folder);
  for (const std::string& name : names) {
    const std::string file = folder + "/" + name + ".label.img";
    HeapMatrix3D<short> labels;
    ASSERT_TRUE(ReadAnalyze(file, labels)) << file;
    for (int z = 0; z < labels.dim0(); ++z)
      for (int y = 0; y < labels.dim1(); ++y)
        for (int x = 0; x < labels.dim2(); ++x) {
          short& label = labels(z, y, x);
          label = label == 1 ? first : label == 2 ? second : label;
        }
    ASSERT_EQ(WriteAnalyze16(file, labels), 1) << file;
  }
}

// Two training subjects of the study into `folder`, the first pair of them or another,
// labelled `first` and `second`.
void WriteTrainingSubjects(const std::string& folder, bool firstPair, short first, short second) {
  std::filesystem::create_directories(folder);
  if (kSynthetic) {
    WriteSyntheticSubjects(folder, firstPair ? std::initializer_list<int>{0, 1} : std::initializer_list<int>{5, 7},
                           first, second);
  } else {
    WriteCroppedSubjects("train", firstPair ? std::vector<std::string>{"hippocampus_001", "hippocampus_003"}
                                            : std::vector<std::string>{"hippocampus_004", "hippocampus_006"},
                         folder, first, second);
  }
}

bool OnPath(const std::string& program) {
  return RunProcess({"/bin/sh", "-c", "command -v \"$0\" > /dev/null", program}).status == 0;
}

class ModelFolderInFlight : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    const std::string root = Root();
    // The models of one study: A on two subjects, the others on two others with other
    // label values, in the other order of the structures, with two, three and one trees.
    const struct {
      const char* name;
      bool firstPair;
      short first, second;
      const char* iterations;
    } models[] = {{"A", true, 17, 53, "2"}, {"B", false, 9, 7, "2"}, {"Bmore", false, 9, 7, "3"},
                  {"Bfewer", false, 9, 7, "1"}};
    // The trainings run at once, each in its folder; then the script makes each model.
    std::vector<std::unique_ptr<StartedProcess>> trainings;
    for (const auto& m : models) {
      const std::string at = root + "/" + m.name;
      WriteTrainingSubjects(at + "/src", m.firstPair, m.first, m.second);
      if (HasFatalFailure()) return;
      trainings.push_back(std::make_unique<StartedProcess>(
          std::vector<std::string>{SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", m.iterations, "src", "target"}, at));
    }
    for (size_t i = 0; i < trainings.size(); ++i) {
      const ProcessResult train = trainings[i]->Wait();
      ASSERT_EQ(train.status, 0) << models[i].name << "\n" << train.out << train.err;
    }
    for (const auto& m : models) {
      const ProcessResult model = RunProcess(
          {"/bin/bash", std::string(SEGMENTER_SOURCE_DIR) + "/scripts/make_model_folder.sh", "target", "model"},
          root + "/" + m.name);
      ASSERT_EQ(model.status, 0) << m.name << "\n" << model.out << model.err;
    }
    fs::create_directories(root + "/test");
    if (kSynthetic) {
      WriteSyntheticSubjects(root + "/test", {2}, 17, 53);
    } else {
      CropSubjects("test", {"hippocampus_019"}, root + "/test");
    }
    if (HasFatalFailure()) return;
    // The references: each model's labels of the subject from a plain run, written as
    // the runs of the cases write theirs ("out.img": the header holds the name).
    for (const char* model : {"A", "B", "Bmore", "Bfewer"}) {
      fs::create_directories(root + "/ref/" + model);
      const ProcessResult r =
          RunProcess({SEGMENTER_EXE, "-m", root + "/" + model + "/model", Source(), "out.img"}, root + "/ref/" + model);
      ASSERT_EQ(r.status, 0) << model << "\n" << r.out << r.err;
      ASSERT_EQ(r.err, "") << model;
      if (std::string(model) != "A") {
        const int differ = VoxelsThatDiffer(Reference("A") + ".img", Reference(model) + ".img");
        ASSERT_GT(differ, 0) << model << "'s labels of the subject are A's";
      }
    }
    ready = true;
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    if (!ready) GTEST_SKIP() << "the suite's models were not made";
  }

  static std::string Root() { return folder->path(); }
  // The subject to segment, by an absolute path to its voxels' file.
  static std::string Source() { return Root() + "/test/" + SourceName(); }
  static std::string SourceName() { return kSynthetic ? "s2.brain.img" : "hippocampus_019.brain.img"; }
  // A model's labels of the subject, without the extension.
  static std::string Reference(const std::string& model) { return Root() + "/ref/" + model + "/out"; }

  // A fresh folder "<name>" for one case, by its real path (as a run's working folder
  // resolves it), with A's model folder "model" and, when `other` names one, the other
  // model beside it as "modelB"; with `link`, as "v1" and "v2" behind the link "model" to "v1".
  static std::string CaseFolder(const std::string& name, const std::string& other = "", bool link = false) {
    const std::string dir = Root() + "/" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(Root() + "/A/model", dir + (link ? "/v1" : "/model"), fs::copy_options::recursive);
    if (!other.empty())
      fs::copy(Root() + "/" + other + "/model", dir + (link ? "/v2" : "/modelB"), fs::copy_options::recursive);
    if (link) fs::create_directory_symlink("v1", dir + "/model");
    return fs::canonical(dir).string();
  }

  // The program's run in `dir` with the model "model", writing "out.img", with the
  // preload library and its variables.
  static std::unique_ptr<StartedProcess> StartWatched(const std::string& dir, std::vector<std::string> variables) {
    variables.push_back(std::string("LD_PRELOAD=") + OPENWATCH_LIBRARY);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime wants to come first among the libraries; the library only
    // passes calls on, so it may come before.
    const char* asan = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                        "verify_asan_link_order=0");
#endif
    return std::make_unique<StartedProcess>(
        std::vector<std::string>{SEGMENTER_EXE, "-m", "model", Source(), "out.img"}, dir, false, variables);
  }

  // A run held before its first open of a path that ends with `hold`, the folder updated
  // by `update` meanwhile, then let go; the run's end.
  static ProcessResult RunHeldAndUpdated(const std::string& dir, const std::string& hold, const std::string& update) {
    std::unique_ptr<StartedProcess> run = StartWatched(dir, {"OPENWATCH_HOLD=" + hold});
    if (!run->WaitUntilStopped()) {
      ADD_FAILURE() << "the run ended without opening a path that ends with " << hold;
      return run->Wait();
    }
    const ProcessResult updated = RunProcess({"/bin/sh", "-c", update}, dir);
    EXPECT_EQ(updated.status, 0) << update << "\n" << updated.out << updated.err;
    run->Continue();
    return run->Wait();
  }

  // A run held in turn before its first open of a path that ends with each step's
  // suffix, the folder updated by that step's command meanwhile; a run that ends before a
  // hold skips the steps left. The run's end.
  static ProcessResult RunHeldInTurn(const std::string& dir,
                                     const std::vector<std::pair<std::string, std::string>>& steps) {
    std::string holds;
    for (const auto& step : steps) holds += (holds.empty() ? "" : "|") + step.first;
    std::unique_ptr<StartedProcess> run = StartWatched(dir, {"OPENWATCH_HOLD=" + holds});
    for (const auto& [hold, update] : steps) {
      if (!run->WaitUntilStopped()) break;
      const ProcessResult updated = RunProcess({"/bin/sh", "-c", update}, dir);
      EXPECT_EQ(updated.status, 0) << update << "\n" << updated.out << updated.err;
      run->Continue();
    }
    return run->Wait();
  }

  // Refused (one line, nothing written) with the line that says the model folder changed
  // under the run and to run again, not to copy or repair the folder.
  static bool RefusedToRunAgain(const std::string& dir, const ProcessResult& r) {
    const std::string end = "; an update under way?); run again once the update is done\n";
    return Refused(dir, r) && r.err.find(" changed while this run ") != std::string::npos &&
           r.err.size() > end.size() && r.err.compare(r.err.size() - end.size(), end.size(), end) == 0 &&
           r.err.find("copy the folder") == std::string::npos;
  }

  // What a run left, for a failure's message: its status, standard error, and its labels
  // against each model's.
  static std::string Outcome(const std::string& dir, const ProcessResult& r, const std::string& other) {
    std::ostringstream text;
    text << "status " << r.status << " (signal " << r.signal << "), " << LineCount(r.err)
         << " line(s) on standard error:\n"
         << r.err;
    if (fs::exists(dir + "/out.img")) {
      text << "labels differ from A's in " << VoxelsThatDiffer(dir + "/out.img", Reference("A") + ".img")
           << " voxels, from " << other << "'s in " << VoxelsThatDiffer(dir + "/out.img", Reference(other) + ".img")
           << " (of " << VoxelsThatDiffer(Reference("A") + ".img", Reference(other) + ".img")
           << " where those two differ)";
    } else {
      text << "no labels written";
    }
    return text.str();
  }

  // Status 1, one line on standard error and no output (nor a temporary one) left.
  static bool Refused(const std::string& dir, const ProcessResult& r) {
    bool output = false;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      output |= e.path().filename().string().rfind("out", 0) == 0;
    return r.status == 1 && LineCount(r.err) == 1 && r.err.size() > 1 && r.err.back() == '\n' && !output;
  }

  static bool LabelsOf(const std::string& dir, const ProcessResult& r, const std::string& model) {
    if (r.status != 0 || !fs::exists(dir + "/out.img")) return false;
    const Labels written = ReadLabels(dir + "/out"), reference = ReadLabels(Reference(model));
    return written.hdr == reference.hdr && written.img == reference.img;
  }

  // One run of A's folder with the log: its opens and its end.
  static std::vector<Open> LoggedRun(const std::string& dir, ProcessResult& end) {
    const std::string log = dir + "/opens.log";
    end = StartWatched(dir, {"OPENWATCH_LOG=" + log})->Wait();
    return ReadOpenLog(log);
  }

  inline static std::unique_ptr<TempFolder> folder;
  inline static bool ready = false;
};

// Held where the source's voxels are first opened (the model is checked and loaded by
// then), the folder updated by each route: the run ends with A's labels, byte for byte,
// or refuses in one line and writes nothing. rsync's route is left out (with a note)
// where rsync is not installed.
TEST_F(ModelFolderInFlight, AnUpdateWhileTheSourceIsReadGivesTheStartingModelsLabelsOrARefusal) {
  int n = 0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    if (route.needs != nullptr && !OnPath(route.needs)) {
      std::cout << "[ SKIPPED  ] " << route.name << ": " << route.needs << " is not installed\n";
      continue;
    }
    const std::string dir = CaseFolder("late" + std::to_string(n++), route.other, route.link);
    const ProcessResult r = RunHeldAndUpdated(dir, "/" + SourceName(), route.update);
    EXPECT_TRUE(LabelsOf(dir, r, "A") || Refused(dir, r)) << Outcome(dir, r, route.other);
  }
}

// Held at its first open of anything in the model folder, the folder swapped by two
// renames: the run reads one model whole, so it ends with A's labels or B's, byte for
// byte, or refuses in one line and writes nothing.
TEST_F(ModelFolderInFlight, ASwapBeforeTheFolderIsFirstOpenedGivesOneModelsLabelsOrARefusal) {
  const std::string plain = CaseFolder("first-open");
  ProcessResult end;
  const std::vector<Open> opens = LoggedRun(plain, end);
  ASSERT_EQ(end.status, 0) << end.err;
  std::string first;
  for (const Open& o : opens)
    if (first.empty() && !Inside(o.path, plain + "/model").empty()) first = Inside(o.path, plain);
  ASSERT_NE(first, "") << "the run opened nothing of its model folder";

  const std::string dir = CaseFolder("early", "B");
  const ProcessResult r = RunHeldAndUpdated(dir, "/" + first, "mv model model.old && mv modelB model");
  EXPECT_TRUE(LabelsOf(dir, r, "A") || LabelsOf(dir, r, "B") || Refused(dir, r))
      << "held at " << first << ": " << Outcome(dir, r, "B");
}

// A copy over the folder that lands partly before the run reads a file and partly while
// it works, where no digest can tell the files apart: a folder without a record, one with
// a record of version 1 (sizes only), and the label mapping, which no record holds by its
// bytes. Each gave labels of neither model with status 0, a mix of A's files and B's. The
// run ends with one model's labels or a refusal that says to run again.
TEST_F(ModelFolderInFlight, ACopyThatLandsWhileTheRunReadsOrWorksMixesNoModels) {
  const std::string voxels = "/" + SourceName();
  const struct {
    const char* name;
    const char* record;  // "none", "1" or "3"
    const char* before;  // a command before the run starts ("" for none)
    std::vector<std::pair<std::string, std::string>> steps;
  } cases[] = {
      {"no record: the second tree copied as the run reads the first, the rest after the checks", "none", "",
       {{"/model/appearance/clf", "cp modelB/appearance/clf1 model/appearance/clf1"},
        {voxels, "cp -r modelB/. model/"}}},
      {"no record: the second tree copied as the run reads the first, the rest stalled", "none", "",
       {{"/model/appearance/clf", "cp modelB/appearance/clf1 model/appearance/clf1"}}},
      {"no record: the second tree copied before the run, the rest while it works", "none",
       "cp modelB/appearance/clf1 model/appearance/clf1", {{voxels, "cp -r modelB/. model/"}}},
      {"version 1: the mapping copied as the run reads the first tree, the rest after the checks", "1", "",
       {{"/model/appearance/clf", "cp modelB/appearance/label_mapping.txt model/appearance/"},
        {voxels, "cp -r modelB/. model/"}}},
      {"version 3: the mapping copied as the run reads the first tree, the rest after the checks", "3", "",
       {{"/model/appearance/clf", "cp modelB/appearance/label_mapping.txt model/appearance/"},
        {voxels, "cp -r modelB/. model/"}}},
      {"version 3: the mapping copied as the run reads the first tree, the rest stalled", "3", "",
       {{"/model/appearance/clf", "cp modelB/appearance/label_mapping.txt model/appearance/"}}},
      {"version 3: the mapping copied before the run, the rest while it works", "3",
       "cp modelB/appearance/label_mapping.txt model/appearance/", {{voxels, "cp -r modelB/. model/"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = CaseFolder("mix" + std::to_string(n++), "B");
    for (const char* model : {"/model", "/modelB"}) {
      const std::string record = dir + model + "/appearance/model_record.txt";
      if (std::string(c.record) == "none") fs::remove(record);
      if (std::string(c.record) == "1") WriteFileText(record, RecordOfVersion1(ReadFileText(record)));
    }
    if (*c.before != '\0') {
      ASSERT_EQ(RunProcess({"/bin/sh", "-c", c.before}, dir).status, 0);
    }
    const ProcessResult r = RunHeldInTurn(dir, c.steps);
    EXPECT_TRUE(LabelsOf(dir, r, "A") || LabelsOf(dir, r, "B") || RefusedToRunAgain(dir, r))
        << Outcome(dir, r, "B");
  }
}

// A recorded folder that an update is half-way through while the run reads it, copied
// over in place or swapped by its link with the old version removed at once, is not
// blamed for damage: the line says the folder changed under the run and to run again.
// The same where the old version goes while the run works: the line names the switch,
// not files missing from the version the link now leads to.
TEST_F(ModelFolderInFlight, ARefusalUnderAnUpdateSaysToRunAgain) {
  const struct {
    const char* name;
    bool link;
    std::string hold, update;
    const char* change;  // what the line says changed
  } cases[] = {
      {"copied over in place", false, "/appearance/clf1", "cp -r modelB/. model/", " was written over or replaced"},
      {"the link switched and the old version removed", true, "/appearance/setting.txt",
       "ln -s v2 model.tmp && mv -T model.tmp model && rm -rf v1", "model/appearance now leads to another folder"},
      {"the link switched and the old version removed while the run works", true, "/" + SourceName(),
       "ln -s v2 model.tmp && mv -T model.tmp model && rm -rf v1", "model/appearance now leads to another folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = CaseFolder("update" + std::to_string(n++), "B", c.link);
    const ProcessResult r = RunHeldAndUpdated(dir, c.hold, c.update);
    EXPECT_TRUE(RefusedToRunAgain(dir, r)) << Outcome(dir, r, "B");
    EXPECT_NE(r.err.find(c.change), std::string::npos) << r.err;
  }
}

// A shell command that changes one byte of the second tree in place, its size kept: the
// trees of the synthetic study's models are alike, so a copy of the other's is no change.
constexpr const char* kFlipAByteOfClf1 =
    "/usr/bin/python3 -c 'import sys; f = open(sys.argv[1], \"r+b\"); b = f.read(); f.seek(len(b) // 2); "
    "f.write(bytes([b[len(b) // 2] ^ 1]))' model/appearance/clf1";

// Changes one byte of `file` in place, as kFlipAByteOfClf1 does.
void FlipAByte(const std::string& file) {
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] ^= 1;
  WriteFileBytes(file, bytes);
}

// While a run works (held where it first opens the source's voxels: its checks are done
// and its model is built), edits that change no byte of the folder: a mode, a group or a
// time set, a hard-link snapshot, the same bytes copied over it. The run ends with its
// labels; the same run while a tree's bytes change is refused, told to run again.
TEST_F(ModelFolderInFlight, AnEditThatChangesNoByteRefusesNoRun) {
  const struct {
    const char* name;
    const char* update;
    bool refused;
  } cases[] = {
      {"chmod -R that adds a right", "chmod -R g+rwX model", false},
      {"chmod -R that changes no mode", "chmod -R u+r model", false},
      {"chgrp -R", "chgrp -R \"$(id -g)\" model", false},
      {"touch", "touch model/appearance/*", false},
      {"touch -a", "touch -a model/appearance/*", false},
      {"a hard-link snapshot", "cp -al model snap", false},
      {"the same bytes copied over it by cp -r", "cp -r same/. model/", false},
      {"the same bytes copied over it by rsync, every file rewritten", "rsync -a -I same/ model/", false},
      {"a tree's bytes changed", kFlipAByteOfClf1, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.update).rfind("rsync", 0) == 0 && !OnPath("rsync")) {
      std::cout << "[ SKIPPED  ] " << c.name << ": rsync is not installed\n";
      continue;
    }
    const std::string dir = CaseFolder("bytes" + std::to_string(n++), "B");
    fs::copy(dir + "/model", dir + "/same", fs::copy_options::recursive);
    const ProcessResult r = RunHeldAndUpdated(dir, "/" + SourceName(), c.update);
    if (c.refused) {
      EXPECT_TRUE(RefusedToRunAgain(dir, r)) << Outcome(dir, r, "B");
    } else {
      EXPECT_TRUE(LabelsOf(dir, r, "A")) << Outcome(dir, r, "B");
      EXPECT_EQ(r.err, "");
    }
  }
}

// A run that starts while a copy goes file by file over a recorded folder finds it half
// copied: a tree of other bytes under the record. The copy writes its next file a moment
// after the run has found the damage: the line says the folder is being changed and to
// run again, not to repair it. Damage that stays is named as damage, however fresh (the
// run tells it by its bytes, never by its time).
TEST_F(ModelFolderInFlight, ARunThatFindsACopyUnderWaySaysSoAndDamageInPlaceKeepsItsLine) {
  {
    SCOPED_TRACE("a copy under way");
    const std::string dir = CaseFolder("underway");
    FlipAByte(dir + "/model/appearance/clf1");
    // Held as it opens the tree the copy wrote; let go, it finds the tree is not the
    // recorded one, and the copy goes on to its next file meanwhile.
    std::unique_ptr<StartedProcess> run = StartWatched(dir, {"OPENWATCH_HOLD=/appearance/clf1"});
    ASSERT_TRUE(run->WaitUntilStopped());
    run->Continue();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FlipAByte(dir + "/model/appearance/clf");
    const ProcessResult r = run->Wait();
    EXPECT_TRUE(RefusedToRunAgain(dir, r)) << Outcome(dir, r, "B");
  }
  {
    SCOPED_TRACE("a tree damaged before the run");
    const std::string dir = CaseFolder("damaged");
    FlipAByte(dir + "/model/appearance/clf1");
    const ProcessResult r = StartWatched(dir, {})->Wait();
    EXPECT_TRUE(Refused(dir, r)) << Outcome(dir, r, "B");
    EXPECT_EQ(r.err, "Cannot use the model file model/appearance/clf1: its bytes are not the recorded ones (damaged, "
                     "or another model's file); copy the folder again or remake it with scripts/make_model_folder.sh\n");
  }
}

// One segmentation of the example's test subject with a model of two trees looks up and
// opens files in tens, not thousands (as `strace -f -e trace=%file,%stat` counts them,
// the loader's opens of the program's libraries included): the model folder is listed
// and each file in it looked up at most once at each of the run's looks.
TEST_F(ModelFolderInFlight, ARunLooksUpAndOpensFilesInTens) {
  if (!OnPath("strace")) {
    std::cout << "[ SKIPPED  ] strace is not installed\n";
    return;
  }
  const std::string dir = CaseFolder("lookups");
  std::vector<std::string> argv = {"/usr/bin/env"};
#if defined(__SANITIZE_ADDRESS__)
  // The leak check cannot run under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  argv.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
#endif
  for (const std::string& arg : {std::string("strace"), std::string("-f"), std::string("-e"),
                                 std::string("trace=%file,%stat"), std::string("-o"), dir + "/trace",
                                 std::string(SEGMENTER_EXE), std::string("-m"), std::string("model"), Source(),
                                 std::string("out.img")})
    argv.push_back(arg);
  const ProcessResult r = RunProcess(argv, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(LabelsOf(dir, r, "A"));
  int calls = 0, ofTheModel = 0;
  std::istringstream lines(ReadFileText(dir + "/trace"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("+++ ") != std::string::npos || line.find("--- ") != std::string::npos) continue;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's runtime reads the process's maps and the like, many times over.
    if (line.find("\"/proc/") != std::string::npos || line.find("\"/sys/") != std::string::npos) continue;
#endif
    ++calls;
    ofTheModel += line.find("AT_STATX_FORCE_SYNC") != std::string::npos;
  }
  EXPECT_LE(calls, 200) << ReadFileText(dir + "/trace");
  EXPECT_GE(ofTheModel, 10);  // the trace holds the model folder's look-ups
}

// One run opens each file of its model folder once, writes none, and opens (or tries) no
// file of the folder once it has opened the source's voxels (its later looks list the
// folder); with the library in place it writes A's labels.
TEST_F(ModelFolderInFlight, ARunOpensEachModelFileOnceAndNoneAfterTheSourcesVoxels) {
  const std::string dir = CaseFolder("count");
  ProcessResult end;
  const std::vector<Open> opens = LoggedRun(dir, end);
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_TRUE(LabelsOf(dir, end, "A"));

  const std::string model = dir + "/model";
  std::map<std::string, int> reads;  // every file of the folder, by its name in it
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(model))
    if (e.is_regular_file()) reads[Inside(e.path().string(), model)] = 0;
  ASSERT_FALSE(reads.empty());
  std::vector<std::string> writes, late;
  bool voxelsOpened = false;
  for (const Open& o : opens) {
    voxelsOpened |= o.path == fs::path(Source()).lexically_normal().string();
    const std::string name = Inside(o.path, model);
    if (name.empty()) continue;
    if (voxelsOpened && o.kind != "d") late.push_back(o.kind + " " + name);  // a listing reads no file
    if (o.kind == "w") writes.push_back(name);
    if (o.kind == "r" && o.opened) ++reads[name];
  }
  ASSERT_TRUE(voxelsOpened) << "the log shows no open of " << Source();

  std::map<std::string, int> once;
  for (const auto& entry : reads) once[entry.first] = 1;
  EXPECT_EQ(reads, once) << "the opens of each file of the model folder";
  EXPECT_EQ(writes, std::vector<std::string>{});
  EXPECT_EQ(late, std::vector<std::string>{}) << "opened after the source's voxels";
}

}  // namespace
