// The model folder's checks before any work, on a model of three passes trained on two
// example subjects relabelled 17 and 53 and padded, so that its box is narrower than its
// subjects: a folder made by the script (with its record) that lost, cut, damaged or
// mixed up a file, a folder assembled by hand (without a record), text files as copies
// and editors leave them, label mappings a user edited, files that another model type
// reads, and the "-a" road given atlases inside and outside model folders. Refusals and
// warnings go to standard error, the progress to standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ModelRecordEdits.h"
#include "TestSupport.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtLog.h"
#include "TrainedModelFixture.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

const std::string kAgain = "copy the folder again or remake it with scripts/make_model_folder.sh";

struct Damage {
  const char* name;
  std::function<void(const std::string& model)> apply;
  std::string line;  // the refusal, "<model>" standing for the folder's name
};

std::string Named(std::string line, const std::string& model) {
  for (size_t at; (at = line.find("<model>")) != std::string::npos;) line.replace(at, 7, model);
  return line;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class ModelFolderChecks : public ::testing::Test {
 protected:
  static constexpr int kPad = 24;

  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // The two trainings on example subjects take about 7 minutes of processor time under
    // the address sanitizer (40 s in the normal build); there the checks run on the
    // synthetic model of SegmentVolumes_test and in the record's and the mapping's own tests.
    return;
#endif
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    TrainRelabelledExampleModel(root, 17, 53, kPad, {"hippocampus_001", "hippocampus_003"}, "3");
    if (HasFatalFailure()) return;
    // A model of the same study trained on other subjects: its tree has the size of this
    // model's trees and other bytes.
    TrainRelabelledExampleModel(root + "/other", 17, 53, kPad, {"hippocampus_004", "hippocampus_006"}, "1");
    if (HasFatalFailure()) return;
    const ProcessResult whole = Segment("model", "whole.img");
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    ASSERT_EQ(whole.err, "");
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    if (!folder) GTEST_SKIP() << "two trainings on example subjects take minutes under the address sanitizer";
  }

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
  static ProcessResult Segment(const std::string& model, const std::string& output,
                               const std::string& source = "test/s.brain.img") {
    return RunProcess({SEGMENTER_EXE, "-m", model, source, output}, Root());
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
  static void Rewrite(const std::string& path, const std::function<std::string(const std::string&)>& change) {
    WriteFileText(path, change(ReadFileText(path)));
  }
  // A damage that writes `to` in place of the first `from` in the model's file `name`.
  static std::function<void(const std::string&)> Replace(const char* name, const std::string& from,
                                                         const std::string& to) {
    return [=](const std::string& m) {
      Rewrite(File(m, name), [&](std::string t) { return t.replace(t.find(from), from.size(), to); });
    };
  }

  // Each damage applied to a fresh copy of the model (with or without its record), named
  // "<prefix><n>": status 1, the one line on standard error, nothing on standard output
  // and no output written. The runs go side by side: each refusal first watches its
  // folder a moment for an update under way.
  static void ExpectRefused(const std::vector<Damage>& cases, const std::string& prefix, bool record) {
    std::vector<std::string> models, outputs;
    std::vector<std::unique_ptr<StartedProcess>> runs;
    for (const Damage& c : cases) {
      const std::string n = std::to_string(models.size());
      models.push_back(Copy(prefix + n, record));
      outputs.push_back(Root() + "/out-" + prefix + n);
      for (const char* ext : {".img", ".hdr"}) fs::remove(outputs.back() + ext);  // from a run before
      c.apply(models.back());
    }
    for (size_t i = 0; i < cases.size(); ++i)
      runs.push_back(std::make_unique<StartedProcess>(
          std::vector<std::string>{SEGMENTER_EXE, "-m", models[i], "test/s.brain.img", outputs[i] + ".img"}, Root()));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const ProcessResult r = runs[i]->Wait();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, Named(cases[i].line, models[i]) + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(outputs[i] + ".img"));
      EXPECT_FALSE(fs::exists(outputs[i] + ".hdr"));
    }
  }

  inline static std::unique_ptr<TempFolder> folder;
};

// Every whole folder segments the test subject to the same labels, your values 17 and 53:
// the script's, one without its record, one holding a file that only another model type
// reads (a folder "hip_clf"), one whose record is of the last version (sizes only), and
// folders whose text files a copy or an editor changed: CRLF line ends in all three, a
// record without its final line end or with blank lines after "end", settings and mapping
// that begin with a byte-order mark, a tab before a settings key the reader passes over.
TEST_F(ModelFolderChecks, WholeFoldersOfEveryKindGiveTheSameLabels) {
  EXPECT_EQ(LabelValues("whole.img"), (std::set<int>{0, 17, 53}));
  const struct {
    const char* name;
    bool record;
    std::function<void(const std::string& m)> apply;
    std::string warning;  // the one line on standard error, "<model>" for the folder
  } cases[] = {
      {"without a record", false, [](const std::string&) {}, ""},
      {"a folder hip_clf", true, [](const std::string& m) { fs::create_directory(File(m, "hip_clf")); }, ""},
      {"a record of version 1",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "model_record.txt"), RecordOfVersion1);
       },
       "warning: <model>/appearance/model_record.txt is a record of version 1: the folder is checked by the sizes of "
       "its trees and volumes, not by their SHA-256 digests; remake the folder with scripts/make_model_folder.sh from "
       "its training target to give it digests"},
      {"CRLF line ends in the three text files",
       true,
       [](const std::string& m) {
         for (const char* name : {"model_record.txt", "setting.txt", "label_mapping.txt"})
           Rewrite(File(m, name), Crlf);
       },
       ""},
      {"a record without its final line end",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "model_record.txt"), [](const std::string& t) { return t.substr(0, t.size() - 1); });
       },
       ""},
      {"blank lines after the record's end",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "model_record.txt"), [](const std::string& t) { return t + "\n\n"; });
       },
       ""},
      {"settings and mapping with a byte-order mark",
       true,
       [](const std::string& m) {
         for (const char* name : {"setting.txt", "label_mapping.txt"})
           Rewrite(File(m, name), [](const std::string& t) { return "\xEF\xBB\xBF" + t; });
       },
       ""},
      {"blanks at the ends of the record's lines, its digests in capitals",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "model_record.txt"), [](const std::string& text) {
           std::string out;
           for (std::string line : TextLines(text)) {
             if (line.size() > 65 && line[line.size() - 65] == ' ')
               for (size_t i = line.size() - 64; i < line.size(); ++i) line[i] = static_cast<char>(std::toupper(line[i]));
             out += line + " \t\n";
           }
           return out;
         });
       },
       ""},
      {"settings values written another way",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "setting.txt"), [](std::string t) {
           t.replace(t.find("Radius: 5"), 9, "Radius:05");
           return t.replace(t.find("IntensityType: 4"), 16, "IntensityType:\t+4 ");
         });
       },
       ""},
      {"a tab before a settings key",
       true,
       [](const std::string& m) {
         Rewrite(File(m, "setting.txt"), [](std::string t) { return t.replace(t.find("IntensityRange"), 0, "\t"); });
       },
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m = Copy("whole" + std::to_string(n++), c.record);
    c.apply(m);
    const ProcessResult r = Segment(m, m + ".img");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.warning.empty() ? "" : Named(c.warning, m) + "\n");
    EXPECT_TRUE(SameLabels(m + ".img", "whole.img"));
  }
}

// A user's own label values are written as they are, up to 255, with or without a record.
TEST_F(ModelFolderChecks, EditedLabelValuesUpTo255AreWrittenAsTheyAre) {
  const std::string edited = Copy("edited", true);
  WriteFileText(File(edited, "label_mapping.txt"), "0  0\n255  1\n200  2\n");
  const ProcessResult r = Segment(edited, "edited.img");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LabelValues("edited.img"), (std::set<int>{0, 200, 255}));
}

// A folder made by the script that lost, cut or damaged a file, or that holds a file of
// another model (of the same size too), is refused before any work in one line naming the
// file and what to do.
TEST_F(ModelFolderChecks, ARecordedFolderThatLostOrDamagedAFileIsRefusedBeforeAnyWork) {
  const auto remove = [](const char* name) { return [name](const std::string& m) { fs::remove(File(m, name)); }; };
  const auto missing = [](const char* name) {
    return "Cannot read the model file <model>/appearance/" + std::string(name) +
           ": it is missing, though the record lists it; " + kAgain;
  };
  const auto differs = [](const char* name) {
    return "Cannot use the model file <model>/appearance/" + std::string(name) +
           ": its bytes are not the recorded ones (damaged, or another model's file); " + kAgain;
  };
  const int clfBytes = static_cast<int>(fs::file_size(File("model", "clf")));
  ASSERT_EQ(fs::file_size(File("other/model", "clf")), fs::file_size(File("model", "clf1")));
  ASSERT_FALSE(ReadFileBytes(File("other/model", "clf")) == ReadFileBytes(File("model", "clf1")));
  const std::vector<Damage> cases = {
      {"the settings removed", remove("setting.txt"), missing("setting.txt")},
      {"the mapping removed", remove("label_mapping.txt"), missing("label_mapping.txt")},
      {"the mapping a dangling link",
       [](const std::string& m) {
         fs::remove(File(m, "label_mapping.txt"));
         fs::create_symlink("../../gone.txt", File(m, "label_mapping.txt"));
       },
       missing("label_mapping.txt")},
      {"the known volume removed", remove("known.3dm"), missing("known.3dm")},
      {"the intensity template removed", remove("mri_intensity_template.3dm"), missing("mri_intensity_template.3dm")},
      {"the second tree removed", remove("clf1"), missing("clf1")},
      {"the last tree removed", remove("clf2"), missing("clf2")},
      {"the first tree cut short", [](const std::string& m) { fs::resize_file(File(m, "clf"), 1000); },
       "Cannot use the model file <model>/appearance/clf: it holds 1000 bytes, the record " + std::to_string(clfBytes) +
           "; " + kAgain},
      {"one bit of a tree flipped",
       [](const std::string& m) {
         std::vector<uint8_t> bytes = ReadFileBytes(File(m, "clf1"));
         bytes[bytes.size() / 2] ^= 0x10;
         WriteFileBytes(File(m, "clf1"), bytes);
       },
       differs("clf1")},
      {"the known volume's second half zeroed",
       [](const std::string& m) {
         std::vector<uint8_t> bytes = ReadFileBytes(File(m, "known.3dm"));
         std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end(), 0);
         WriteFileBytes(File(m, "known.3dm"), bytes);
       },
       differs("known.3dm")},
      {"another model's tree of the same size",
       [](const std::string& m) {
         fs::copy_file(File("other/model", "clf"), File(m, "clf1"), fs::copy_options::overwrite_existing);
       },
       differs("clf1")},
      {"another model's intensity template", [](const std::string& m) {
         fs::copy_file(File("other/model", "mri_intensity_template.3dm"), File(m, "mri_intensity_template.3dm"),
                       fs::copy_options::overwrite_existing);
       },
       differs("mri_intensity_template.3dm")},
      {"the settings cut short", [](const std::string& m) { DropLastLine(File(m, "setting.txt")); },
       "Cannot use the model settings <model>/appearance/setting.txt: it gives no \"ClassifierVersion\"; the record "
       "holds \"ClassifierVersion: 0\", the value the trees were trained with: add that line, or " + kAgain},
      {"the intensity type edited", Replace("setting.txt", "IntensityType: 4", "IntensityType: 1"),
       "Cannot use the model settings <model>/appearance/setting.txt: line 6 \"IntensityType: 1\" gives \"1\"; the "
       "record holds \"IntensityType: 4\", the value the trees were trained with: put that value back, or " + kAgain},
      {"a value deleted", Replace("setting.txt", "Radius: 5", "Radius:"),
       "Cannot use the model settings <model>/appearance/setting.txt: line 3 \"Radius:\" gives no value; the record "
       "holds \"Radius: 5\", the value the trees were trained with: put that value back, or " + kAgain},
      {"a tree of another model beyond the record's", [](const std::string& m) {
         fs::copy_file(File(m, "clf2"), File(m, "clf3"));
       },
       "Cannot use the model file <model>/appearance/clf3: the record lists 3 trees, clf to clf2, so it is another "
       "model's; copy the folder again into a new folder or remake it with scripts/make_model_folder.sh"},
      {"the record cut short", [](const std::string& m) { DropLastLine(File(m, "model_record.txt")); },
       "Cannot read the model record <model>/appearance/model_record.txt: it is not a model record: it has no last "
       "line \"end\" (it was cut short); " + kAgain},
      {"a record of a later version",
       [](const std::string& m) {
         Rewrite(File(m, "model_record.txt"), [](std::string t) { return t.replace(23, 1, "9"); });
       },
       "Cannot read the model record <model>/appearance/model_record.txt: it is a record of version 9, which a newer "
       "segmenter writes (this one reads versions 1 to 3); update segmenter to use this folder"},
  };
  ExpectRefused(cases, "rec", true);
}

// The README's command that checks a folder by hand, run as it stands there: it passes
// the script's folder and names the file of a damaged one.
TEST_F(ModelFolderChecks, TheReadmesCheckByHandFindsADamagedFile) {
  std::string command;
  for (const std::string& line : TextLines(ReadFileText(std::string(SEGMENTER_SOURCE_DIR) + "/README.md")))
    if (line.find("sha256sum -c") != std::string::npos) command = line.substr(line.find_first_not_of(' '));
  ASSERT_NE(command, "") << "README.md has no line with sha256sum -c";
  const ProcessResult whole = RunProcess({"/bin/bash", "-c", command}, Root());
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_NE(whole.out.find("clf2: OK\n"), std::string::npos) << whole.out;
  fs::create_directories(Root() + "/by-hand");
  fs::copy(Root() + "/model", Root() + "/by-hand/model", fs::copy_options::recursive);
  Rewrite(Root() + "/by-hand/model/appearance/model_record.txt", Crlf);
  std::vector<uint8_t> bytes = ReadFileBytes(Root() + "/by-hand/model/appearance/known.3dm");
  bytes[bytes.size() / 2] ^= 1;
  WriteFileBytes(Root() + "/by-hand/model/appearance/known.3dm", bytes);
  const ProcessResult damaged = RunProcess({"/bin/bash", "-c", command}, Root() + "/by-hand");
  EXPECT_NE(damaged.status, 0);
  EXPECT_NE(damaged.out.find("known.3dm: FAILED\n"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("clf2: OK\n"), std::string::npos) << damaged.out;
}

// A folder without a record is checked as far as its files tell: a hole in the trees and
// settings that lost their last bytes are refused; a missing mapping, known volume or
// intensity template is one warning line naming what its absence costs, on standard
// error, and the run goes on; a tree that does not load is named by the loader with what
// to do.
TEST_F(ModelFolderChecks, AFolderWithoutARecordIsCheckedAsFarAsItsFilesTell) {
  const std::vector<Damage> refused = {
      {"a hole in the trees", [](const std::string& m) { fs::remove(File(m, "clf1")); },
       "Cannot read the model file <model>/appearance/clf1: it is missing, though clf2 is there (each pass needs the "
       "trees before it); " + kAgain},
      {"no settings (a copy cut short)", [](const std::string& m) { fs::remove(File(m, "setting.txt")); },
       "Cannot read the model settings <model>/appearance/setting.txt: no such file, though the folder holds clf; " +
           kAgain},
      {"no first tree", [](const std::string& m) { fs::remove(File(m, "clf")); },
       "Cannot read the model file <model>/appearance/clf: it does not exist; " + kAgain},
      {"the settings without their last 25 bytes",
       [](const std::string& m) {
         Rewrite(File(m, "setting.txt"), [](const std::string& t) { return t.substr(0, t.size() - 25); });
       },
       "Cannot use the model settings <model>/appearance/setting.txt: line 6 \"IntensityType\" gives no value; mend "
       "that line or " + kAgain},
      {"a settings key without its value", Replace("setting.txt", "Radius: 5", "Radius:"),
       "Cannot use the model settings <model>/appearance/setting.txt: line 3 \"Radius:\" gives no value; mend that "
       "line or " + kAgain},
      {"a tab before a key the reader takes", Replace("setting.txt", "IntensityType", "\tIntensityType"),
       "Cannot use the model settings <model>/appearance/setting.txt: line 6 \"\\tIntensityType: 4\" has a tab beside "
       "its key, so the reader does not take it as \"IntensityType\"; mend that line or " + kAgain},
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
      {"known.3dm", "warning: <model>/appearance/known.3dm does not exist: the labels are less accurate without it", {}},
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

  // A tree cut short: the loader names it, and what to do.
  const std::string cut = Copy("bare" + std::to_string(n++), false);
  fs::resize_file(File(cut, "clf1"), fs::file_size(File(cut, "clf1")) / 2);
  const ProcessResult r = Segment(cut, "cut.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Truncated or corrupt classifier file: " + cut + "/appearance/clf1; " + kAgain + "\n");
  EXPECT_FALSE(fs::exists(Root() + "/cut.img"));
}

// What a folder holds in place of a file is named for what it is, with or without a
// record: a Git LFS pointer where a clone without Git LFS left one, text that Windows
// PowerShell saved as UTF-16, a folder where the record stands.
TEST_F(ModelFolderChecks, OddFilesAreNamedForWhatTheyAre) {
  // A pointer as Git LFS writes one in place of the tree.
  const auto lfs = [](const std::string& m) {
    WriteFileText(File(m, "clf1"),
                  "version https://git-lfs.github.com/" + std::string("sp") + "ec/v1\noid sha256:"
                  "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 206725\n");
  };
  const auto utf16 = [](const char* name) {
    return [name](const std::string& m) {
      std::vector<uint8_t> bytes = {0xFF, 0xFE};
      for (char c : ReadFileText(File(m, name))) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
      }
      WriteFileBytes(File(m, name), bytes);
    };
  };
  const std::string pointer = "Cannot use the model file <model>/appearance/clf1: it is a Git LFS pointer, not the file "
                              "it stands for; run \"git lfs pull\" in the repository the folder came from, or copy the "
                              "folder again";
  const std::string saved = "it is UTF-16 text, as Windows PowerShell saves text; save it as UTF-8 or ASCII text";
  const std::vector<Damage> either = {
      {"a Git LFS pointer for a tree", lfs, pointer},
      {"UTF-16 settings", utf16("setting.txt"),
       "Cannot read the model settings <model>/appearance/setting.txt: " + saved},
      {"a UTF-16 label mapping", utf16("label_mapping.txt"),
       "Cannot read the model file <model>/appearance/label_mapping.txt: " + saved},
  };
  ExpectRefused(either, "odd", true);
  ExpectRefused(either, "bare-odd", false);
  ExpectRefused({{"a UTF-16 record", utf16("model_record.txt"),
                  "Cannot read the model record <model>/appearance/model_record.txt: " + saved},
                 {"a folder for the record",
                  [](const std::string& m) {
                    fs::remove(File(m, "model_record.txt"));
                    fs::create_directory(File(m, "model_record.txt"));
                  },
                  "Cannot read the model record <model>/appearance/model_record.txt: it is not a file; " + kAgain}},
                "odd-record", true);
}

// The folder named with -m is the one that holds "appearance": naming "appearance" itself,
// or a training target, is told what to name instead.
TEST_F(ModelFolderChecks, AFolderNamedInPlaceOfTheModelFolderIsToldWhatToName) {
  const struct {
    const char* folder;
    std::string line;
  } cases[] = {
      {"model/appearance",
       "Cannot read the model settings model/appearance/appearance/setting.txt: no such file; model/appearance is "
       "the appearance folder of the model folder model: segment with -m model"},
      {"target",
       "target is a training target, not a model folder: run scripts/make_model_folder.sh target <model> first"},
      {"nothing",
       "Cannot read the model folder nothing: it does not exist (removed, or a typo?); name with -m a folder that "
       "scripts/make_model_folder.sh made (a batch whose version was removed: start it again on the version the link "
       "leads to now)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const ProcessResult r = Segment(c.folder, "out.img");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// A label mapping is read line by line: a line that is not "<label value> <class>" (a
// third number, words, columns swapped), a value an 8-bit label cannot hold, a class given
// twice or none for a class of the model is refused before any work naming the line, with
// or without a record.
TEST_F(ModelFolderChecks, ALabelMappingIsRefusedNamingTheLineAtFault) {
  const auto mapping = [](const std::string& text) {
    return [text](const std::string& m) { WriteFileText(File(m, "label_mapping.txt"), text); };
  };
  const std::string file = "Cannot use the label mapping <model>/appearance/label_mapping.txt: ";
  const std::string range = "; label values run from 0 to 255, mend that line";
  const std::string form = " is not \"<label value> <class>\": each line gives a label value from 0 to 255, then one "
                           "of the model's classes 0 to 2; mend that line";
  const std::vector<Damage> cases = {
      {"256", mapping("0  0\n256  1\n53  2\n"), file + "line 2 \"256  1\" gives the label value 256" + range},
      {"1017 and 2017", mapping("0  0\n1017  1\n2017  2\n"), file + "line 2 \"1017  1\" gives the label value 1017" + range},
      {"-5", mapping("0  0\n-5  1\n53  2\n"), file + "line 2 \"-5  1\" gives the label value -5" + range},
      {"a repeated pair beyond 32 bits", mapping("0  0\n17  1\n53  2\n2147483648 2\n"),
       file + "line 4 \"2147483648 2\" gives the label value 2147483648" + range},
      {"two pairs on a line", mapping("0  0\n53 2 220 1\n"), file + "line 2 \"53 2 220 1\"" + form},
      {"a third number", mapping("0  0\n17 1 220\n53 2\n"), file + "line 2 \"17 1 220\"" + form},
      {"a comment first", mapping("# label class\n0  0\n17  1\n53  2\n"), file + "line 1 \"# label class\"" + form},
      {"words after the values", mapping("0  0\n17  1 left\n53  2 right\n"), file + "line 2 \"17  1 left\"" + form},
      {"columns swapped", mapping("0 0\n1 17\n2 53\n"),
       file + "line 2 \"1 17\" gives class 17, which the model does not have (its classes are 0 to 2); mend that "
              "line; the label value comes first, then the class"},
      {"a class twice", mapping("0  0\n17  1\n53  2\n18  1\n"),
       file + "lines 2 \"17  1\" and 4 \"18  1\" both give class 1; mend one of them"},
      {"emptied", mapping(""), file + "it gives no label value for class 0 of the model's classes 0 to 2; add a line "
                                      "\"<label value> 0\""},
      {"without its last line", [](const std::string& m) { DropLastLine(File(m, "label_mapping.txt")); },
       file + "it gives no label value for class 2 of the model's classes 0 to 2; add a line \"<label value> 2\""},
  };
  ExpectRefused(cases, "map", true);
  ExpectRefused(cases, "bare-map", false);
}

// The model's box is checked with the source, before any warning is printed: a folder
// that lacks its known volume (a warning) and a source smaller than the box give the
// refusal alone.
TEST_F(ModelFolderChecks, ASourceSmallerThanTheBoxIsRefusedBeforeAnyWarning) {
  const std::string m = Copy("box", false);
  fs::remove(File(m, "known.3dm"));
  const std::string settings = ReadFileText(File(m, "setting.txt"));
  std::istringstream box(settings.substr(settings.find("Sub-volume:") + 11));
  int x0, y0, z0, x1, y1, z1;
  ASSERT_TRUE(box >> x0 >> y0 >> z0 >> x1 >> y1 >> z1);
  HeapMatrix3D<short> brain, cut;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s.brain.img", brain));
  // Cut inside the box along x.
  cut.SetSize(brain.dim0(), brain.dim1(), x1);
  for (int z = 0; z < cut.dim0(); ++z)
    for (int y = 0; y < cut.dim1(); ++y)
      for (int x = 0; x < cut.dim2(); ++x) cut(z, y, x) = brain(z, y, x);
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/cut.brain.img", cut), 1);
  const ProcessResult r = Segment(m, "box.img", "test/cut.brain.img");
  EXPECT_EQ(r.status, 1);
  const std::string grid = FormatText("%d x %d x %d", brain.dim2(), brain.dim1(), brain.dim0());
  EXPECT_EQ(r.err, FormatText("The model box (%d, %d, %d)-(%d, %d, %d) does not lie inside test/cut.brain.img of %d x "
                              "%d x %d; a source must lie on the grid of the model's subjects, %s (see \"One grid\" in "
                              "README.md)\n",
                              x0, y0, z0, x1, y1, z1, x1, brain.dim1(), brain.dim0(), grid.c_str()));
  EXPECT_EQ(r.out, "");
}

// In one log ("2>&1") a warning comes before the loader's first line, and a refusal is
// the only line; standard output holds the progress alone.
TEST_F(ModelFolderChecks, WarningsComeBeforeTheWorkInOneLog) {
  const std::string m = Copy("log", false);
  fs::remove(File(m, "known.3dm"));
  const ProcessResult r =
      RunProcessOneLog({SEGMENTER_EXE, "-m", m, "test/s.brain.img", "log.img"}, Root());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("warning: " + m + "/appearance/known.3dm does not exist: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nsetting file: "), std::string::npos) << r.out;
}

// "-a" takes an atlas of its source's extents wherever it lies: a subject's labels beside
// an unrelated "setting.txt", and for a source of the box's extents a training subject's
// own region-competition labels in a target or the model's atlas. An atlas of other
// extents is refused; where it is a model's or a training target's atlas (the training's
// box) the line sends the user to "-m" or to the model script.
TEST_F(ModelFolderChecks, TheAtlasRoadTakesAnAtlasOfItsSourcesExtentsWhereverItLies) {
  fs::create_directories(Root() + "/study");
  for (const char* ext : {".hdr", ".img"})
    fs::copy_file(Root() + "/test/s.label" + ext, Root() + "/study/s.label" + ext, fs::copy_options::overwrite_existing);
  WriteFileText(Root() + "/study/setting.txt", "notes of the study\n");
  HeapMatrix3D<unsigned char> box;
  ASSERT_TRUE(box.Load(Root() + "/model/appearance/atlas.3dm"));
  HeapMatrix3D<short> brain, boxed;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s.brain.img", brain));
  ASSERT_LT(box.dim2(), brain.dim2());  // the box is narrower than the subjects, from the first column
  boxed.SetSize(box.dim0(), box.dim1(), box.dim2());
  for (int z = 0; z < boxed.dim0(); ++z)
    for (int y = 0; y < boxed.dim1(); ++y)
      for (int x = 0; x < boxed.dim2(); ++x) boxed(z, y, x) = brain(z, y, x);
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/boxed.brain.img", boxed), 1);
  const struct {
    const char* atlas;
    const char* source;
  } taken[] = {{"study/s.label.img", "test/s.brain.img"},
               {"target/I00000_atlas.hdr", "test/boxed.brain.img"},
               {"model/appearance/atlas.3dm", "test/boxed.brain.img"}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.atlas);
    const ProcessResult r = RunProcess({SEGMENTER_EXE, "-a", c.atlas, c.source, "a.img"}, Root());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(Root() + "/a.img"));
    fs::remove(Root() + "/a.img");
    fs::remove(Root() + "/a.hdr");
  }

  const std::string source = FormatText("the source test/s.brain.img %d x %d x %d", brain.dim2(), brain.dim1(), brain.dim0());
  const std::string boxAtlas = FormatText(": it is %d x %d x %d voxels, ", box.dim2(), box.dim1(), box.dim0()) + source;
  HeapMatrix3D<short> padded;
  padded.SetSize(brain.dim0() + 4, brain.dim1(), brain.dim2());
  padded.Fill(0);
  for (int z = 0; z < brain.dim0(); ++z)
    for (int y = 0; y < brain.dim1(); ++y)
      for (int x = 0; x < brain.dim2(); ++x) padded(z, y, x) = brain(z, y, x);
  ASSERT_EQ(WriteAnalyze16(Root() + "/test/tall.brain.img", padded), 1);
  const struct {
    std::string atlas, source, line;
  } cases[] = {
      {"model/appearance/atlas.3dm", "test/s.brain.img",
       "Cannot use the atlas model/appearance/atlas.3dm" + boxAtlas +
           "; it is the box of the model folder model: segment with -m model"},
      {"target/atlas.3dm", "test/s.brain.img",
       "Cannot use the atlas target/atlas.3dm" + boxAtlas +
           "; it is the box of the training target target: make a model folder of it with "
           "scripts/make_model_folder.sh target <model> and segment with -m <model>"},
      {"study/s.label.img", "test/tall.brain.img",
       FormatText("Cannot use the atlas study/s.label.img: it is %d x %d x %d voxels, the source test/tall.brain.img %d "
                  "x %d x %d; an atlas must have its source's extents and lie on its grid (see \"One grid\" in "
                  "README.md)",
                  brain.dim2(), brain.dim1(), brain.dim0(), brain.dim2(), brain.dim1(), brain.dim0() + 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atlas);
    const ProcessResult r = RunProcess({SEGMENTER_EXE, "-a", c.atlas, c.source, "a.img"}, Root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Root() + "/a.img"));
  }
}

}  // namespace
