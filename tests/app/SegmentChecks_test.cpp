// The model folder's checks before any work, on a model trained on labels 17 and 53 over
// three passes: a folder made by the script (with its record) that lost or cut a file,
// a folder assembled by hand (without a record), files that another model type reads,
// and the "-a" road given a model's own atlas. Refusals and warnings go to standard
// error, the progress to standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

const std::string kAgain =
    "copy the model folder again, or make it again from its training target with scripts/make_model_folder.sh";

struct Damage {
  const char* name;
  std::function<void(const std::string& model)> apply;
  std::string line;  // the refusal, "<model>" standing for the folder's name
};

std::string Named(std::string line, const std::string& model) {
  for (size_t at; (at = line.find("<model>")) != std::string::npos;) line.replace(at, 7, model);
  return line;
}

class ModelFolderChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    TrainSyntheticModel(root, 17, 53, "3");
    if (HasFatalFailure()) return;
    const ProcessResult whole = Segment("model", "whole.img");
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    ASSERT_EQ(whole.err, "");
  }
  static void TearDownTestSuite() { folder.reset(); }

  static std::string Root() { return folder->path(); }
  static std::string File(const std::string& model, const std::string& name) {
    return Root() + "/" + model + "/appearance/" + name;
  }
  // A copy of the script's model folder; without its record where `record` is false, as
  // a folder made before records or by hand.
  static std::string Copy(const std::string& name, bool record) {
    fs::remove_all(Root() + "/" + name);
    fs::copy(Root() + "/model", Root() + "/" + name, fs::copy_options::recursive);
    if (!record) fs::remove(File(name, "model_record.txt"));
    return name;
  }
  static ProcessResult Segment(const std::string& model, const std::string& output) {
    return RunProcess({SEGMENTER_EXE, "-m", model, "test/s2.brain.img", output}, Root());
  }
  static std::set<int> LabelValues(const std::string& output) {
    HeapMatrix3D<short> labels;
    EXPECT_TRUE(ReadAnalyze(Root() + "/" + output, labels));
    std::set<int> values;
    for (int z = 0; z < labels.dim0(); ++z)
      for (int y = 0; y < labels.dim1(); ++y)
        for (int x = 0; x < labels.dim2(); ++x) values.insert(labels(z, y, x));
    return values;
  }
  static bool SameLabels(const std::string& a, const std::string& b) {
    return ReadFileBytes(Root() + "/" + a) == ReadFileBytes(Root() + "/" + b);
  }
  // The text without its last line.
  static void DropLastLine(const std::string& path) {
    std::string text = ReadFileText(path);
    text.pop_back();
    WriteFileText(path, text.substr(0, text.rfind('\n') + 1));
  }

  // Each damage applied to a fresh copy of the model (with or without its record), named
  // "<prefix><n>": status 1, the one line on standard error, nothing on standard output
  // and no output written.
  static void ExpectRefused(const std::vector<Damage>& cases, const std::string& prefix, bool record) {
    int n = 0;
    for (const Damage& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string m = Copy(prefix + std::to_string(n++), record);
      c.apply(m);
      const ProcessResult r = Segment(m, "out.img");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, Named(c.line, m) + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(Root() + "/out.img"));
      EXPECT_FALSE(fs::exists(Root() + "/out.hdr"));
    }
  }

  inline static std::unique_ptr<TempFolder> folder;
};


// Every whole folder segments the test subject to the same labels, your values 17 and 53:
// the script's, one without its record, one holding a file that only another model type
// reads (a folder "hip_clf"), and one whose mapping a user edited to other values.
TEST_F(ModelFolderChecks, WholeFoldersOfEveryKindGiveTheSameLabels) {
  EXPECT_EQ(LabelValues("whole.img"), (std::set<int>{0, 17, 53}));
  const std::string bare = Copy("bare", false);
  const std::string stray = Copy("stray", true);
  fs::create_directory(File(stray, "hip_clf"));
  for (const std::string& m : {bare, stray}) {
    SCOPED_TRACE(m);
    const ProcessResult r = Segment(m, m + ".img");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameLabels(m + ".img", "whole.img"));
  }
  const std::string edited = Copy("edited", true);
  WriteFileText(File(edited, "label_mapping.txt"), "0  0\n18  1\n54  2\n");
  const ProcessResult r = Segment(edited, "edited.img");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LabelValues("edited.img"), (std::set<int>{0, 18, 54}));
}

// A folder made by the script that lost or cut a file, or that holds a tree of another
// model, is refused before any work in one line naming the file and what to do.
TEST_F(ModelFolderChecks, ARecordedFolderThatLostOrCutAFileIsRefusedBeforeAnyWork) {
  const auto remove = [](const char* name) { return [name](const std::string& m) { fs::remove(File(m, name)); }; };
  const auto missing = [](const char* name) {
    return "Cannot read the model file <model>/appearance/" + std::string(name) +
           ": it does not exist, though the model folder's record lists it; " + kAgain;
  };
  const int clfBytes = static_cast<int>(fs::file_size(File("model", "clf")));
  const std::vector<Damage> cases = {
      {"the mapping removed", remove("label_mapping.txt"), missing("label_mapping.txt")},
      {"the mapping a dangling link",
       [](const std::string& m) {
         fs::remove(File(m, "label_mapping.txt"));
         fs::create_symlink("../../gone.txt", File(m, "label_mapping.txt"));
       },
       missing("label_mapping.txt")},
      {"the mapping emptied", [](const std::string& m) { WriteFileText(File(m, "label_mapping.txt"), ""); },
       "Cannot read the model file <model>/appearance/label_mapping.txt: it gives no label value for class 0 of the "
       "model's classes 0 to 2; " + kAgain},
      {"the mapping without its last line", [](const std::string& m) { DropLastLine(File(m, "label_mapping.txt")); },
       "Cannot read the model file <model>/appearance/label_mapping.txt: it gives no label value for class 2 of the "
       "model's classes 0 to 2; " + kAgain},
      {"the known volume removed", remove("known.3dm"), missing("known.3dm")},
      {"the intensity template removed", remove("mri_intensity_template.3dm"), missing("mri_intensity_template.3dm")},
      {"the second tree removed", remove("clf1"), missing("clf1")},
      {"the last tree removed", remove("clf2"), missing("clf2")},
      {"the first tree cut short", [](const std::string& m) { fs::resize_file(File(m, "clf"), 1000); },
       "Cannot read the model file <model>/appearance/clf: it holds 1000 bytes, the model folder's record " +
           std::to_string(clfBytes) + "; " + kAgain},
      {"the settings cut short", [](const std::string& m) { DropLastLine(File(m, "setting.txt")); },
       "Cannot read the model file <model>/appearance/setting.txt: it gives no \"ClassifierVersion\", which the "
       "model folder's record lists; " + kAgain},
      {"a tree of another model", [](const std::string& m) { fs::copy_file(File(m, "clf2"), File(m, "clf3")); },
       "Cannot use the model file <model>/appearance/clf3: the model folder's record lists 3 trees, clf to clf2, so "
       "it is left from another model and would run as a further pass; copy the model folder again into a new "
       "folder, or make it again from its training target with scripts/make_model_folder.sh"},
      {"the record cut short", [](const std::string& m) { DropLastLine(File(m, "model_record.txt")); },
       "Cannot read the model record <model>/appearance/model_record.txt: it is not a model record: it has no last "
       "line \"end\" (it was cut short); " + kAgain},
  };
  ExpectRefused(cases, "rec", true);
}

// A folder without a record is checked as far as its files tell: a hole in the trees and a
// mapping that gives no value for a class are refused; a missing mapping, known volume or
// intensity template is one warning line naming what its absence costs, on standard
// error, and the run goes on.
TEST_F(ModelFolderChecks, AFolderWithoutARecordIsCheckedAsFarAsItsFilesTell) {
  const std::vector<Damage> refused = {
      {"a hole in the trees", [](const std::string& m) { fs::remove(File(m, "clf1")); },
       "Cannot read the model file <model>/appearance/clf1: it does not exist, though clf2 is there (every pass needs "
       "the trees of the passes before it); " + kAgain},
      {"no first tree", [](const std::string& m) { fs::remove(File(m, "clf")); },
       "Cannot read the model file <model>/appearance/clf: it does not exist"},
      {"the mapping without its last line", [](const std::string& m) { DropLastLine(File(m, "label_mapping.txt")); },
       "Cannot read the model file <model>/appearance/label_mapping.txt: it gives no label value for class 2 of the "
       "model's classes 0 to 2; " + kAgain},
      {"the mapping emptied", [](const std::string& m) { WriteFileText(File(m, "label_mapping.txt"), ""); },
       "Cannot read the model file <model>/appearance/label_mapping.txt: it gives no label value for class 0 of the "
       "model's classes 0 to 2; " + kAgain},
  };
  ExpectRefused(refused, "bare", false);
  int n = static_cast<int>(refused.size());

  const struct {
    const char* file;
    std::string warning;
    std::set<int> values;
  } warned[] = {
      {"label_mapping.txt",
       "warning: <model>/appearance/label_mapping.txt does not exist: the labels are written as the model's class "
       "numbers, 0 to 2, not as your label values",
       {0, 1, 2}},
      {"known.3dm",
       "warning: <model>/appearance/known.3dm does not exist: no voxel is fixed to the class on which every training "
       "subject agreed",
       {}},
      {"mri_intensity_template.3dm",
       "warning: <model>/appearance/mri_intensity_template.3dm does not exist: the source's intensities are not "
       "normalised to the training subjects'",
       {}},
  };
  for (const auto& c : warned) {
    SCOPED_TRACE(c.file);
    const std::string m = Copy("bare" + std::to_string(n++), false);
    fs::remove(File(m, c.file));
    const ProcessResult r = Segment(m, m + ".img");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Named(c.warning, m) + "\n");
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("computing probability masks..."), std::string::npos) << r.out;
    if (!c.values.empty()) {
      EXPECT_EQ(LabelValues(m + ".img"), c.values);
    }
  }
}

// In one log ("2>&1") a warning comes before the loader's first line, and a refusal is
// the only line; standard output holds the progress alone.
TEST_F(ModelFolderChecks, WarningsComeBeforeTheWorkInOneLog) {
  const std::string m = Copy("log", false);
  fs::remove(File(m, "known.3dm"));
  const ProcessResult r =
      RunProcessOneLog({SEGMENTER_EXE, "-m", m, "test/s2.brain.img", "log.img"}, Root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("warning: " + m + "/appearance/known.3dm does not exist: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nsetting file: "), std::string::npos) << r.out;
}

// "-a" with a model's own atlas or a training target's: that atlas is the training box,
// and such a folder segments with "-m".
TEST_F(ModelFolderChecks, TheAtlasRoadSendsAModelsAtlasToTheModel) {
  const struct {
    std::string atlas;
    std::string line;
  } cases[] = {
      {"model/appearance/atlas.3dm",
       "Cannot use the atlas model/appearance/atlas.3dm: it is the atlas of the model folder model, which covers the "
       "model's box only; segment with -m model"},
      {"target/atlas.3dm",
       "Cannot use the atlas target/atlas.3dm: it is the atlas of the training target target, which covers the "
       "training's box only; make a model folder of it with scripts/make_model_folder.sh target <model> and segment "
       "with -m <model>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atlas);
    const ProcessResult r = RunProcess({SEGMENTER_EXE, "-a", c.atlas, "test/s2.brain.img", "a.img"}, Root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Root() + "/a.img"));
  }
}

}  // namespace
