#include "app/SegmentVolumes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../models/ModelFolderFixture.h"
#include "OpenRecord.h"
#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "app/Kro_BrainSetting.h"
#include "features/FeatureFlags.h"
#include "numerics/TextFunctions.h"
#include "pbt/PbtFlags.h"
#include "platform/NativePath.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

using Bytes = HeapMatrix3D<unsigned char>;
using Shorts = HeapMatrix3D<short>;

// What a line about a damaged model file ends with.
const std::string kAgain = "copy the folder again or remake it with scripts/make_model_folder.sh";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Index of the first line at or after `from` that starts with `prefix`; -1 when none.
int FindLine(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int n = from; n < static_cast<int>(lines.size()); ++n)
    if (lines[n].compare(0, prefix.size(), prefix) == 0) return n;
  return -1;
}

std::set<int> Values(const Shorts& v) {
  std::set<int> values;
  for (int z = 0; z < v.dim0(); ++z)
    for (int y = 0; y < v.dim1(); ++y)
      for (int x = 0; x < v.dim2(); ++x) values.insert(v(z, y, x));
  return values;
}

using SegmentationRoad = TrainedModelFixture;

TEST_F(SegmentationRoad, ConsoleLinesComeInOrderAndAnImgTargetWritesOnePair) {
  const ProcessResult r = Segment({"-m", "model", "test/s2.brain.img", "out.img"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "setting file: model/appearance/setting.txt");
  EXPECT_EQ(lines[1], "appearance models ok.");
  EXPECT_EQ(lines[2], "processing volume: test/s2.brain.img");
  EXPECT_EQ(lines[3], "size: depth=16, height=16, width=16");
  const int competition = FindLine(lines, "Initializing Region Competition...", 4);
  const int competitionDone = FindLine(lines, "Region Competition Complete!", competition);
  const int sd = FindLine(lines, "assigned_sd = ", competitionDone);
  ASSERT_EQ(competition, 4);
  ASSERT_GT(competitionDone, competition);
  ASSERT_GT(sd, competitionDone);
  EXPECT_EQ(lines[sd], "assigned_sd = 0.000000");
  EXPECT_EQ(lines[sd + 1], "Intensity Normalization Complete!");
  EXPECT_EQ(lines[sd + 2].rfind("computing probability masks...context iteration 1", 0), 0u) << lines[sd + 2];
  EXPECT_EQ(lines.back(), "out.img");

  EXPECT_TRUE(fs::exists(Root() + "/out.hdr"));
  Shorts out;
  ASSERT_TRUE(ReadAnalyze(Root() + "/out.img", out));
  ASSERT_EQ(out.dim0(), 16);
  ASSERT_EQ(out.dim1(), 16);
  ASSERT_EQ(out.dim2(), 16);
  // Classes are mapped back to the training label values.
  const std::set<int> values = Values(out);
  for (int v : values) EXPECT_TRUE(v == 0 || v == 4 || v == 9) << v;
  EXPECT_TRUE(values.count(4) && values.count(9));
}

TEST_F(SegmentationRoad, OutputFollowsTheExtension) {
  ASSERT_EQ(Segment({"-m", "model", "test/s2.brain.img", "out.img"}).status, 0);
  ASSERT_EQ(Segment({"-m", "model", "test/s2.brain.img", "out.3dm"}).status, 0);
  Bytes volumeFile;
  Shorts pair;
  ASSERT_TRUE(volumeFile.Load(Root() + "/out.3dm"));
  ASSERT_TRUE(ReadAnalyze(Root() + "/out.img", pair));
  Shorts widened;
  ConvertVolume(widened, volumeFile);
  ASSERT_EQ(widened.NumElements(), pair.NumElements());
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(widened(z, y, x), pair(z, y, x));

  // An unsupported extension is refused before any work, and nothing is written.
  const ProcessResult r = Segment({"-m", "model", "test/s2.brain.img", "out.nii"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write out.nii: the output must end in .3dm, .img or .hdr, in lower case\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(Root() + "/out.nii"));
}

// A 250-character output name (the system takes 255) is written: the temporaries beside
// it get shortened names, and the voxels are those of a short name.
TEST_F(SegmentationRoad, AnOutputNameOfTwoHundredFiftyCharactersIsWritten) {
  const std::string folder = Root() + "/long";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string base(246, 'n');
  for (const char* ext : {".img", ".3dm"}) {
    SCOPED_TRACE(ext);
    const ProcessResult shortName = Segment({"-m", "model", "test/s2.brain.img", std::string("long/s") + ext});
    ASSERT_EQ(shortName.status, 0) << shortName.out;
    const ProcessResult r = Segment({"-m", "model", "test/s2.brain.img", "long/" + base + ext});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadFileBytes(folder + "/" + base + ext) == ReadFileBytes(folder + "/s" + ext));
  }
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"s.hdr", "s.img", "s.3dm", base + ".hdr", base + ".img", base + ".3dm"}));
}

// Where a failing run ends: before any work (its one line alone), in the model's loader
// (after the settings line), or once the model has loaded. The line that says why is on
// standard error, the progress before it on standard output.
enum Stage { kBeforeWork, kLoader, kAfterLoad };

TEST_F(SegmentationRoad, FailuresEndWithStatusOneNamingTheFileAndWriteNothing) {
  // A source smaller than the model's box (16^3).
  Shorts small;
  small.SetSize(10, 16, 16);
  small.Fill(60);
  ASSERT_TRUE(small.Save(Root() + "/small.3dm"));
  // Model folders with one file of "appearance" edited; `model(name)` copies the good one
  // without its record, as a folder made by hand is, so that each case reaches the check
  // it shows (ModelRecords covers the record).
  auto model = [](const std::string& name) {
    CopyModel(name);
    fs::remove(Root() + "/" + name + "/appearance/model_record.txt");
    return name;
  };
  // A model whose atlas is missing: the region competition has no initial labels.
  const std::string noAtlas = model("model-no-atlas");
  fs::remove(Root() + "/" + noAtlas + "/appearance/atlas.3dm");
  // A model whose first tree is cut short.
  const std::string badTree = model("model-bad-tree");
  fs::resize_file(Root() + "/" + badTree + "/appearance/clf", 20);

  auto file = [](const std::string& m, const std::string& name) { return Root() + "/" + m + "/appearance/" + name; };
  auto settingsWith = [&](const std::string& m, const std::string& from, const std::string& to) {
    std::string text = ReadFileText(file(m, "setting.txt"));
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    WriteFileText(file(m, "setting.txt"), text);
    return m;
  };
  const std::string shortBox =
      settingsWith(model("m-short-box"), "Sub-volume: 0 0 0 15 15 15", "Sub-volume: 0 0 0 15 15");
  const std::string radius = settingsWith(model("m-radius"), "Radius: 5", "Radius: 11");
  const std::string oneClass = settingsWith(model("m-one-class"), "NumberofClasses: 3", "NumberofClasses: 1");
  const std::string fiveClasses = settingsWith(model("m-five-classes"), "NumberofClasses: 3", "NumberofClasses: 5");
  // With a value for each of the five classes, so that the loader's check of the trees is
  // what refuses it.
  WriteFileText(file(fiveClasses, "label_mapping.txt"), "0  0\n1  1\n2  2\n3  3\n4  4\n");
  WriteFileText(file(oneClass, "label_mapping.txt"), "0  0\n");
  const std::string type0 = settingsWith(model("m-type0"), "ModelType: 3", "ModelType: 0");
  const std::string emptySettings = model("m-empty-settings");
  WriteFileText(file(emptySettings, "setting.txt"), "");
  const std::string folderSettings = model("m-folder-settings");
  fs::remove(file(folderSettings, "setting.txt"));
  fs::create_directory(file(folderSettings, "setting.txt"));
  // A "clf" whose one feature is a profile run of 2^31 - 1 steps.
  const std::string profile = model("m-profile");
  {
    PbtFid run;
    run.kind = '1';
    run.index = 2147483647;
    run.subtype = 2;
    model_fixture::WriteStumpTree(file(profile, "clf"), run, 1.0f, {0.6, 0.3, 0.1}, {0.1, 0.3, 0.6});
  }
  const std::string nanLift = model("m-nan-lift");
  WriteFileText(file(nanLift, "prob_lift.txt"), "0 1\n1 nan\n2 1\n");
  const std::string emptyKnown = model("m-empty-known");
  WriteFileText(file(emptyKnown, "known.3dm"), "");
  const std::string cutKnown = model("m-cut-known");
  fs::resize_file(file(cutKnown, "known.3dm"), fs::file_size(file(cutKnown, "known.3dm")) - 100);
  const std::string folderKnown = model("m-folder-known");
  fs::remove(file(folderKnown, "known.3dm"));
  fs::create_directory(file(folderKnown, "known.3dm"));
  const std::string emptyAtlas = model("m-empty-atlas");
  WriteFileText(file(emptyAtlas, "atlas.3dm"), "");
  const std::string cutTemplate = model("m-cut-template");
  fs::resize_file(file(cutTemplate, "mri_intensity_template.3dm"), 8000);
  const std::string folderTree = model("m-folder-tree");
  fs::create_directory(file(folderTree, "clf1"));
  const std::string folderMapping = model("m-folder-mapping");
  fs::remove(file(folderMapping, "label_mapping.txt"));
  fs::create_directory(file(folderMapping, "label_mapping.txt"));
  const std::string otherKnown = model("m-other-known");
  {
    Bytes known;
    known.SetSize(16, 16, 15);
    known.Fill(4);
    ASSERT_TRUE(known.Save(file(otherKnown, "known.3dm")));
  }

  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // a line of standard error
    Stage stage;
  } cases[] = {
      {"missing source", {"-m", "model", "test/none.brain.img", "o1.img"},
       "Cannot read the volume test/none.brain.img: its header test/none.brain.hdr does not exist", kBeforeWork},
      {"box outside", {"-m", "model", "small.3dm", "o2.img"},
       "The model box (0, 0, 0)-(15, 15, 15) does not lie inside small.3dm of 16 x 16 x 10; a source must lie on the "
       "grid of the model's subjects, 16 x 16 x 16 (see \"One grid\" in README.md)",
       kBeforeWork},
      {"tree does not load", {"-m", badTree, "test/s2.brain.img", "o4.img"},
       "Truncated or corrupt classifier file: model-bad-tree/appearance/clf", kLoader},
      {"a model without its atlas", {"-m", noAtlas, "test/s2.brain.img", "o5.img"},
       "Cannot read the model file model-no-atlas/appearance/atlas.3dm: it does not exist; " + kAgain, kBeforeWork},
      {"sub-volume of five numbers", {"-m", shortBox, "test/s2.brain.img", "o7.img"},
       "Cannot use the model settings m-short-box/appearance/setting.txt: line 4 \"Sub-volume: 0 0 0 15 15\" gives 5 "
       "of the 6 whole numbers \"Sub-volume\" takes; mend that line or " + kAgain,
       kBeforeWork},
      {"radius 11", {"-m", radius, "test/s2.brain.img", "o8.img"},
       "invalid model settings in m-radius/appearance/setting.txt; " + kAgain, kBeforeWork},
      {"one class for trees of three", {"-m", oneClass, "test/s2.brain.img", "o9.img"},
       "classifier m-one-class/appearance/clf gives 3 class posteriors, but NumberofClasses is 1", kLoader},
      {"five classes for trees of three", {"-m", fiveClasses, "test/s2.brain.img", "o10.img"},
       "classifier m-five-classes/appearance/clf gives 3 class posteriors, but NumberofClasses is 5", kLoader},
      {"model type 0", {"-m", type0, "test/s2.brain.img", "o11.img"},
       "m-type0/appearance/setting.txt names no model that can segment (ModelType 0)", kBeforeWork},
      {"empty settings", {"-m", emptySettings, "test/s2.brain.img", "o12.img"},
       "Cannot read the model settings m-empty-settings/appearance/setting.txt: the file is empty; " + kAgain,
       kBeforeWork},
      {"a folder for settings", {"-m", folderSettings, "test/s2.brain.img", "o13.img"},
       "Cannot read the model settings m-folder-settings/appearance/setting.txt: not a regular file; " + kAgain,
       kBeforeWork},
      {"a profile feature of 2^31 - 1 steps", {"-m", profile, "test/s2.brain.img", "o14.img"},
       "classifier m-profile/appearance/clf names a feature outside the model's feature pool: kind '1' (49), "
       "params 0 0 0 0 0 0, index 2147483647, subtype 2, offset ",
       kLoader},
      {"a NaN lift factor", {"-m", nanLift, "test/s2.brain.img", "o15.img"},
       "invalid lift factor nan of class 1 in m-nan-lift/appearance/prob_lift.txt: it must be finite and positive",
       kLoader},
      {"an empty known volume", {"-m", emptyKnown, "test/s2.brain.img", "o16.img"},
       "Cannot read the model file m-empty-known/appearance/known.3dm: it is empty; " + kAgain, kBeforeWork},
      {"a cut known volume", {"-m", cutKnown, "test/s2.brain.img", "o17.img"},
       "Cannot read the model file m-cut-known/appearance/known.3dm: it is shorter than its header states (4002 of "
       "4102 bytes); " + kAgain,
       kBeforeWork},
      {"a folder for the known volume", {"-m", folderKnown, "test/s2.brain.img", "o18.img"},
       "Cannot read the model file m-folder-known/appearance/known.3dm: it is not a file; " + kAgain, kBeforeWork},
      {"an empty atlas", {"-m", emptyAtlas, "test/s2.brain.img", "o20.img"},
       "Cannot read the model file m-empty-atlas/appearance/atlas.3dm: it is empty; " + kAgain, kBeforeWork},
      {"a template cut short", {"-m", cutTemplate, "test/s2.brain.img", "o21.img"},
       "Cannot read the model file m-cut-template/appearance/mri_intensity_template.3dm: it is shorter than its "
       "header states (8000 of 8198 bytes); " + kAgain,
       kBeforeWork},
      {"a folder for the second tree", {"-m", folderTree, "test/s2.brain.img", "o22.img"},
       "Cannot read the model file m-folder-tree/appearance/clf1: it is not a file; " + kAgain, kBeforeWork},
      {"a folder for the label mapping", {"-m", folderMapping, "test/s2.brain.img", "o23.img"},
       "Cannot read the model file m-folder-mapping/appearance/label_mapping.txt: it is not a file; " + kAgain, kBeforeWork},
      {"a known volume of other extents", {"-m", otherKnown, "test/s2.brain.img", "o19.img"},
       "Cannot use the known-class volume m-other-known/appearance/known.3dm: it has 15 x 16 x 16 voxels, the box of "
       "m-other-known/appearance/setting.txt 16 x 16 x 16",
       kLoader},
  };
  // The runs go side by side: a refusal of a model folder first watches it a moment for
  // an update under way.
  std::vector<std::unique_ptr<StartedProcess>> runs;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {SEGMENTER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    runs.push_back(std::make_unique<StartedProcess>(argv, Root()));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const ProcessResult r = runs[i]->Wait();
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_GE(FindLine(Lines(r.err), c.message), 0) << r.err;
    EXPECT_EQ(FindLine(lines, "appearance models ok.") >= 0, c.stage == kAfterLoad) << r.out;
    // Before any work the one line alone; a model that does not load: the settings line
    // and the one line that says why.
    if (c.stage == kBeforeWork) {
      EXPECT_EQ(r.err, c.message + "\n");
      EXPECT_EQ(r.out, "");
    } else if (c.stage == kLoader) {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      // The loader's line ends with what to do, but where the settings name a model that
      // cannot segment (no damage).
      const std::string advice = "; " + kAgain + "\n";
      const bool advised = r.err.size() > advice.size() && r.err.compare(r.err.size() - advice.size(), advice.size(), advice) == 0;
      EXPECT_EQ(advised, c.name != std::string("model type 0")) << r.err;
      EXPECT_EQ(lines.size(), 1u) << r.out;
      EXPECT_EQ(FindLine(lines, "setting file: "), 0) << r.out;
    }
    EXPECT_TRUE(NoBackslashLine(r.out + r.err));
    const std::string base = Root() + "/" + c.args.back().substr(0, c.args.back().size() - 4);
    EXPECT_FALSE(fs::exists(base + ".img"));
    EXPECT_FALSE(fs::exists(base + ".hdr"));
  }
}

TEST_F(SegmentationRoad, VoxelsOutsideTheBoxTakeTheMappingOfClassZero) {
  // The source is the test subject padded by four voxels at the far end of every axis;
  // the model's box covers the first 16^3.
  Shorts subject;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.brain.img", subject));
  Shorts padded;
  padded.SetSize(20, 20, 20);
  padded.Fill(60);
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) padded(z, y, x) = subject(z, y, x);
  ASSERT_TRUE(padded.Save(Root() + "/padded.3dm"));
  const std::string mapped = CopyModel("model-mapped");
  WriteFileText(Root() + "/" + mapped + "/appearance/label_mapping.txt", "7  0\n4  1\n9  2\n");

  const ProcessResult r = Segment({"-m", mapped, "padded.3dm", "padded_out.3dm"});
  ASSERT_EQ(r.status, 0) << r.out;
  Bytes out;
  ASSERT_TRUE(out.Load(Root() + "/padded_out.3dm"));
  ASSERT_EQ(out.dim0(), 20);
  int outside = 0;
  for (int z = 0; z < 20; ++z)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        if (z < 16 && y < 16 && x < 16) {
          EXPECT_TRUE(out(z, y, x) == 7 || out(z, y, x) == 4 || out(z, y, x) == 9);
        } else {
          EXPECT_EQ(out(z, y, x), 7);
          ++outside;
        }
      }
  EXPECT_EQ(outside, 20 * 20 * 20 - 16 * 16 * 16);
}

TEST_F(SegmentationRoad, AtlasFormRunsTheCompetitionOnlyAndOpensNoModelFile) {
  gTypedClassifierFiles = 1;
  gAtlasPath = Root() + "/test/s2.label.img";
  Kro_BrainSetting setting;
  setting.source = (Root() + "/test/s2.brain.img").c_str();
  setting.target = (Root() + "/competition.img").c_str();
  setting.modelDir = (Root() + "/model").c_str();
  bool ok = false;
  std::vector<OpenedFile> opened;
  {
    OpenRecord record;
    ok = SegmentVolumes(setting, true);
    opened = record.OpensIn(Root() + "/model");
  }
  EXPECT_TRUE(ok);
  for (const OpenedFile& open : opened) ADD_FAILURE() << "opened " << open.kind << " model/" << open.path;
  Shorts out;
  ASSERT_TRUE(ReadAnalyze(Root() + "/competition.img", out));
  for (int v : Values(out)) EXPECT_LE(v, 9);
}

TEST_F(SegmentationRoad, FolderFormSkipsAVolumeThatFailsAndWritesTheOthers) {
  const std::string in = Root() + "/batch", out = Root() + "/batch_out";
  fs::create_directories(in);
  fs::create_directories(out);
  Shorts subject;
  ASSERT_TRUE(ReadAnalyze(Root() + "/test/s2.brain.img", subject));
  ASSERT_TRUE(subject.Save(in + "/b_good.3dm"));
  WriteFileText(in + "/a_broken.3dm", "not a volume");

  gTypedClassifierFiles = 1;
  gAtlasPath = Root() + "\\model\\appearance\\atlas.3dm";
  Kro_BrainSetting setting;
  setting.singleFile = 0;
  setting.source = in.c_str();
  setting.target = out.c_str();
  setting.modelDir = (Root() + "/model").c_str();
  EXPECT_FALSE(SegmentVolumes(setting, false));
  EXPECT_FALSE(fs::exists(out + "/a_broken_label.3dm"));
  Bytes labels;
  ASSERT_TRUE(labels.Load(out + "/b_good_label.3dm"));
  EXPECT_EQ(labels.dim0(), 16);
}

TEST_F(SegmentationRoad, AnOutputThatIsAnInputIsRefusedBeforeAnyWork) {
  // Copies of the test subject and of its labels, with second paths to them.
  const std::string self = Root() + "/self";
  fs::create_directories(self + "/d");
  for (const char* ext : {".hdr", ".img"}) {
    fs::copy_file(Root() + "/test/s2.brain" + ext, self + "/s" + ext, fs::copy_options::overwrite_existing);
    fs::copy_file(Root() + "/test/s2.label" + ext, self + "/atlas" + ext, fs::copy_options::overwrite_existing);
  }
  Shorts subject;
  ASSERT_TRUE(ReadAnalyze(self + "/s.img", subject));
  ASSERT_TRUE(subject.Save(self + "/v.3dm"));
  fs::remove(self + "/hard.img");
  fs::remove(self + "/soft.img");
  fs::create_hard_link(self + "/s.img", self + "/hard.img");
  fs::create_symlink("s.hdr", self + "/soft.hdr");
  const std::vector<std::string> inputs = {"s.hdr", "s.img", "v.3dm", "atlas.hdr", "atlas.img"};
  std::vector<std::vector<uint8_t>> bytes;
  for (const std::string& name : inputs) bytes.push_back(ReadFileBytes(self + "/" + name));

  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the whole output
  } cases[] = {
      {"the source's .img", {"-m", "model", "self/s.img", "self/s.img"},
       "Cannot write self/s.img: self/s.hdr is the same file as the input self/s.hdr"},
      {"the source's .hdr, named by its .img", {"-m", "model", "self/s.img", "self/s.hdr"},
       "Cannot write self/s.hdr: self/s.hdr is the same file as the input self/s.hdr"},
      {"a hard link to the source's .img", {"-m", "model", "self/s.hdr", "self/hard.img"},
       "Cannot write self/hard.img: self/hard.img is the same file as the input self/s.img"},
      {"a symbolic link to the source's .hdr", {"-m", "model", "self/s.hdr", "self/soft.img"},
       "Cannot write self/soft.img: self/soft.hdr is the same file as the input self/s.hdr"},
      {"a path through another folder", {"-m", "model", "self/s.hdr", "self/d/../s.img"},
       "Cannot write self/d/../s.img: self/d/../s.hdr is the same file as the input self/s.hdr"},
      {"a volume file source", {"-m", "model", "self/v.3dm", "self/d/../v.3dm"},
       "Cannot write self/d/../v.3dm: self/d/../v.3dm is the same file as the input self/v.3dm"},
      {"the source on the atlas road", {"-a", "self/atlas.img", "self/s.img", "self/hard.img"},
       "Cannot write self/hard.img: self/hard.img is the same file as the input self/s.img"},
      {"the atlas on the atlas road", {"-a", "self/atlas.img", "self/s.img", "self/atlas.hdr"},
       "Cannot write self/atlas.hdr: self/atlas.hdr is the same file as the input self/atlas.hdr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Segment(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    for (size_t i = 0; i < inputs.size(); ++i)
      EXPECT_TRUE(ReadFileBytes(self + "/" + inputs[i]) == bytes[i]) << inputs[i];
  }
}

// Every later segmentation with a model would read what an output written into it left
// there: an output inside the model folder, or one that is a file of the model under
// another path, is refused before any work and the model stays as it was.
TEST_F(SegmentationRoad, AnOutputInsideTheModelFolderIsRefusedBeforeAnyWork) {
  const std::string m = CopyModel("kept-model");
  // The tree of a second pass, as a model of two iterations holds it (the folder's record,
  // which lists one tree, goes with it).
  fs::copy_file(Root() + "/" + m + "/appearance/clf", Root() + "/" + m + "/appearance/clf1");
  fs::remove(Root() + "/" + m + "/appearance/model_record.txt");
  fs::remove(Root() + "/linked.3dm");
  fs::remove(Root() + "/linked-model");
  fs::create_hard_link(Root() + "/" + m + "/appearance/known.3dm", Root() + "/linked.3dm");
  fs::create_directory_symlink(m, Root() + "/linked-model");
  const std::map<std::string, std::string> before = TreeContents(Root() + "/" + m);
  const std::string inside = ": it lies inside the model folder ";

  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  std::vector<Case> cases;
  // Each file of the model folder as the output: refused by its extension where that
  // names no volume (the command line is checked first), else as a file of the model.
  for (const auto& [name, bytes] : before) {
    if (bytes == "<folder>") continue;
    const std::string shown = m + "/" + name;
    const std::string ext = fs::path(name).extension().string();
    cases.push_back({{"-m", m, "test/s2.brain.img", m + "/" + name},
                     ext == ".3dm" ? "Cannot write " + shown + inside + m
                                   : "Cannot write " + shown + ": the output must end in .3dm, .img or .hdr, in lower case"});
  }
  ASSERT_GE(cases.size(), 8u);  // setting.txt, clf, clf1, atlas, known, two templates, mapping
  cases.push_back({{"-m", m, "test/s2.brain.img", m + "/appearance/new.img"},
                   "Cannot write " + m + "/appearance/new.img" + inside + m});
  cases.push_back({{"-m", m, "test/s2.brain.img", m + "/deeper/new.3dm"},
                   "Cannot write " + m + "/deeper/new.3dm" + inside + m});
  cases.push_back({{"-m", m + "/", "test/s2.brain.img", "test/../" + m + "/new.hdr"},
                   "Cannot write test/../" + m + "/new.hdr" + inside + m});
  cases.push_back({{"-m", "linked-model", "test/s2.brain.img", m + "/appearance/known.3dm"},
                   "Cannot write " + m + "/appearance/known.3dm" + inside + "linked-model"});
  cases.push_back({{"-m", m, "test/s2.brain.img", "linked.3dm"},
                   "Cannot write linked.3dm: linked.3dm is the same file as the input " + m + "/appearance/known.3dm"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = Segment(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TreeContents(Root() + "/" + m) == before) << "the model folder changed";
  }
  // A model through a link segments as the model does.
  const ProcessResult linked = Segment({"-m", "linked-model", "test/s2.brain.img", "through-link.img"});
  EXPECT_EQ(linked.status, 0) << linked.out;
}

// A pattern over a training folder can name a subject's own files as the two arguments
// ("<name>.*.hdr": the brain volume and the labels; "*.brain.hdr": two subjects), and the
// second would be replaced by labels. An existing file named as a subject's volume in the
// source's folder (the same folder on disk, by any path; for a source named through links
// to its files, the folder where they lie too; for a source in a test split of hard links,
// every folder that holds a file of it under any name; every folder that holds a symbolic
// link to a file of it) is refused as an output, on both roads, before any work; a new such name is written, and so is one in another folder, as
// a rerun of a loop over the subjects writes it.
TEST_F(SegmentationRoad, AnExistingSubjectVolumeIsNotAnOutput) {
  const std::string subjects = Root() + "/subjects";
  fs::remove_all(subjects);
  fs::create_directories(subjects);
  for (const char* ext : {".hdr", ".img"}) {
    fs::copy_file(Root() + "/test/s2.brain" + ext, subjects + "/s2.brain" + ext);
    fs::copy_file(Root() + "/test/s2.label" + ext, subjects + "/s2.label" + ext);
    fs::copy_file(Root() + "/src/s0.brain" + ext, subjects + "/s3.brain" + ext);
    fs::copy_file(Root() + "/src/s0.label" + ext, subjects + "/s3.label" + ext);
  }
  fs::copy_file(Root() + "/test/s2.label.hdr", subjects + "/half.label.hdr");  // a header alone
  fs::remove(Root() + "/link");
  fs::create_directory_symlink("subjects", Root() + "/link");
  // Folders of links to a subject's files: both files, and only the voxel file beside a
  // copy of the header.
  for (const char* folder : {"/lk", "/lk-img"}) {
    fs::remove_all(Root() + folder);
    fs::create_directories(Root() + folder);
  }
  fs::create_symlink("../subjects/s2.brain.hdr", Root() + "/lk/s2.brain.hdr");
  fs::create_symlink("../subjects/s2.brain.img", Root() + "/lk/s2.brain.img");
  fs::copy_file(subjects + "/s2.brain.hdr", Root() + "/lk-img/s2.brain.hdr");
  fs::create_symlink("../subjects/s2.brain.img", Root() + "/lk-img/s2.brain.img");
  // A test split of hard links to one subject's files ("ln subjects/s2.* split/"), and
  // one that links only the voxel file beside a copy of the header.
  for (const char* folder : {"/split", "/split-img"}) {
    fs::remove_all(Root() + folder);
    fs::create_directories(Root() + folder);
  }
  for (const char* part : {".brain.hdr", ".brain.img", ".label.hdr", ".label.img"})
    fs::create_hard_link(subjects + "/s2" + part, Root() + "/split/s2" + part);
  fs::copy_file(subjects + "/s2.brain.hdr", Root() + "/split-img/s2.brain.hdr");
  fs::create_hard_link(subjects + "/s2.brain.img", Root() + "/split-img/s2.brain.img");
  // Subjects' folders whose scans are links to the raw ones (here those of "subjects"),
  // under the scans' names and under others, beside labels of their own.
  const std::vector<std::string> linkedSubjects = {Root() + "/linked-subj", Root() + "/renamed-subj"};
  for (const std::string& folder : linkedSubjects) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  for (const char* ext : {".hdr", ".img"}) {
    fs::create_symlink(std::string("../subjects/s2.brain") + ext, Root() + "/linked-subj/s2.brain" + ext);
    fs::copy_file(subjects + "/s2.label" + ext, Root() + "/linked-subj/s2.label" + ext);
    fs::create_symlink(std::string("../subjects/s2.brain") + ext, Root() + "/renamed-subj/t.brain" + ext);
    fs::copy_file(subjects + "/s3.label" + ext, Root() + "/renamed-subj/t.label" + ext);
  }
  std::vector<std::map<std::string, std::string>> linkedBefore;
  for (const std::string& folder : linkedSubjects) linkedBefore.push_back(TreeContents(folder));
  const std::map<std::string, std::string> before = TreeContents(subjects);
  const std::string named = " exists and is named as a subject's volume";

  const struct Case {
    const char* name;
    std::string from;       // the working folder, under the suite's folder
    std::string arguments;  // expanded by the shell
    std::string line;
  } cases[] = {
      {"a subject's two headers", ".", "-m model subjects/s2.*.hdr",
       "Cannot write subjects/s2.label.hdr: subjects/s2.label.hdr" + named},
      {"the brains of two subjects", ".", "-m model subjects/*.brain.hdr",
       "Cannot write subjects/s3.brain.hdr: subjects/s3.brain.hdr" + named},
      {"the labels' voxel file", ".", "-m model subjects/s2.brain.hdr subjects/s2.label.img",
       "Cannot write subjects/s2.label.img: subjects/s2.label.img" + named},
      {"the other file of the pair exists", ".", "-m model subjects/s2.brain.hdr subjects/half.label.img",
       "Cannot write subjects/half.label.img: subjects/half.label.hdr" + named},
      {"names without a folder, in the subjects' folder", "subjects", "-m ../model s2.*.hdr",
       "Cannot write s2.label.hdr: s2.label.hdr" + named},
      {"the target through a link to the source's folder", ".", "-m model subjects/s2.brain.hdr link/s2.label.img",
       "Cannot write link/s2.label.img: link/s2.label.img" + named},
      {"the atlas road", ".", "-a atlas.3dm subjects/s2.*.img",
       "Cannot write subjects/s2.label.img: subjects/s2.label.img" + named},
      {"the atlas road, the source through a link", ".",
       "-a atlas.3dm link/s2.brain.img subjects/s3.brain.hdr",
       "Cannot write subjects/s3.brain.hdr: subjects/s3.brain.hdr" + named},
      {"the source through links to its files, its own labels", ".", "-m model lk/s2.brain.hdr subjects/s2.label.img",
       "Cannot write subjects/s2.label.img: subjects/s2.label.img" + named},
      {"the source through links to its files, another subject's labels", ".",
       "-m model lk/s2.brain.hdr subjects/s3.label.img",
       "Cannot write subjects/s3.label.img: subjects/s3.label.img" + named},
      {"the source's voxel file through a link", ".", "-m model lk-img/s2.brain.hdr subjects/s3.label.hdr",
       "Cannot write subjects/s3.label.hdr: subjects/s3.label.hdr" + named},
      {"the atlas road, the source through links to its files", ".",
       "-a atlas.3dm lk/s2.brain.img subjects/s3.label.hdr",
       "Cannot write subjects/s3.label.hdr: subjects/s3.label.hdr" + named},
      {"a hard-linked split, the source's own labels", ".", "-m model split/s2.brain.hdr subjects/s2.label.img",
       "Cannot write subjects/s2.label.img: subjects/s2.label.img" + named},
      {"a hard-linked split, another subject's labels", ".", "-m model split/s2.brain.hdr subjects/s3.label.hdr",
       "Cannot write subjects/s3.label.hdr: subjects/s3.label.hdr" + named},
      {"a hard-linked split, the subjects through a link", ".", "-m model split/s2.brain.hdr link/s3.brain.img",
       "Cannot write link/s3.brain.img: link/s3.brain.img" + named},
      {"a split that links only the voxel file", ".", "-m model split-img/s2.brain.hdr subjects/s3.label.img",
       "Cannot write subjects/s3.label.img: subjects/s3.label.img" + named},
      {"the atlas road, a hard-linked split", ".",
       "-a atlas.3dm split/s2.brain.img subjects/s3.label.img",
       "Cannot write subjects/s3.label.img: subjects/s3.label.img" + named},
      {"a folder of links to the scans, the raw scan as the source", ".",
       "-m model subjects/s2.brain.hdr linked-subj/s2.label.img",
       "Cannot write linked-subj/s2.label.img: linked-subj/s2.label.img" + named},
      {"the atlas road, a folder of links to the scans", ".",
       "-a atlas.3dm subjects/s2.brain.img linked-subj/s2.label.hdr",
       "Cannot write linked-subj/s2.label.hdr: linked-subj/s2.label.hdr" + named},
      {"a folder of links to the scans under other names", ".",
       "-m model subjects/s2.brain.hdr renamed-subj/t.label.img",
       "Cannot write renamed-subj/t.label.img: renamed-subj/t.label.img" + named},
      {"the atlas road, links to the scans under other names", ".",
       "-a atlas.3dm subjects/s2.brain.img renamed-subj/t.label.hdr",
       "Cannot write renamed-subj/t.label.hdr: renamed-subj/t.label.hdr" + named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r =
        RunProcess({"/bin/bash", "-c", "exec \"$0\" " + c.arguments, SEGMENTER_EXE}, Root() + "/" + c.from);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TreeContents(subjects) == before) << "a subject's file changed";
    for (size_t i = 0; i < linkedSubjects.size(); ++i)
      EXPECT_TRUE(TreeContents(linkedSubjects[i]) == linkedBefore[i]) << linkedSubjects[i] << " changed";
  }

  const ProcessResult fresh = Segment({"-m", "model", "subjects/s2.brain.hdr", "subjects/s4.label.img"});
  EXPECT_EQ(fresh.status, 0) << fresh.out;
  Shorts labels;
  EXPECT_TRUE(ReadAnalyze(subjects + "/s4.label.hdr", labels));
  fs::remove(subjects + "/s4.label.hdr");
  fs::remove(subjects + "/s4.label.img");

  // The loop over the subjects, run again (after a new model) into the same folder: the
  // second pass replaces what the first wrote, here made stale, with the same files. The
  // files of s2 have other names (the splits), so "out" is searched for them, in vain.
  const std::string out = Root() + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string loop = "for s in subjects/*.brain.hdr; do \"$0\" -m model \"$s\" \"out/${s##*/}\" || exit 1; done";
  const ProcessResult first = RunProcess({"/bin/bash", "-c", loop, SEGMENTER_EXE}, Root());
  ASSERT_EQ(first.status, 0) << first.out;
  const std::map<std::string, std::string> written = TreeContents(out);
  std::set<std::string> names;
  for (const auto& [name, bytes] : written) {
    names.insert(name);
    WriteFileText(out + "/" + name, "labels of an older model");
  }
  EXPECT_EQ(names, (std::set<std::string>{"s2.brain.hdr", "s2.brain.img", "s3.brain.hdr", "s3.brain.img"}));
  const ProcessResult second = RunProcess({"/bin/bash", "-c", loop, SEGMENTER_EXE}, Root());
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(TreeContents(out) == written) << "the second pass wrote other files";

  // One subject's labels written twice into a folder of predictions, on either road, and
  // twice into the loop's folder from a source named through links to its files.
  const struct Rerun {
    const char* name;
    std::vector<std::string> args;
  } reruns[] = {
      {"the model road", {"-m", "model", "subjects/s2.brain.hdr", "pred/s2.label.img"}},
      {"the atlas road", {"-a", "atlas.3dm", "subjects/s3.brain.img", "pred/s3.label.hdr"}},
      {"the source through links", {"-m", "model", "lk/s2.brain.hdr", "out/s2.brain.img"}},
      {"the atlas road, the source through links", {"-a", "atlas.3dm", "lk/s2.brain.img",
                                                     "out/s2.label.hdr"}},
      {"the source in a hard-linked split", {"-m", "model", "split/s2.brain.hdr", "out/s2.brain.img"}},
      {"the atlas road, the source in a hard-linked split",
       {"-a", "atlas.3dm", "split/s2.brain.img", "pred/s2.label.img"}},
  };
  fs::remove_all(Root() + "/pred");
  fs::create_directories(Root() + "/pred");
  for (const Rerun& c : reruns) {
    SCOPED_TRACE(c.name);
    const std::string shown = c.args.back();
    const std::string folder = Root() + "/" + HoldingFolder(c.args.back());
    const ProcessResult once = Segment(c.args);
    ASSERT_EQ(once.status, 0) << once.out;
    EXPECT_EQ(Lines(once.out).back(), shown);
    const std::map<std::string, std::string> predicted = TreeContents(folder);
    const ProcessResult twice = Segment(c.args);
    EXPECT_EQ(twice.status, 0) << twice.out;
    EXPECT_EQ(twice.out, once.out);
    EXPECT_TRUE(TreeContents(folder) == predicted);
  }
  EXPECT_TRUE(TreeContents(subjects) == before) << "a subject's file changed";
}

// A model folder whose "appearance" is a link to a shared copy: the shared files are the
// model's, by either path, and a new file under the model's own path would lie in its
// tree; a new file in the shared copy is an output as any, unless it is named as a file
// the model reads.
TEST_F(SegmentationRoad, AnOutputThroughALinkedFolderOfTheModelIsRefusedWhereTheModelReadsIt) {
  const std::string m = CopyModel("linking-model");
  fs::remove(Root() + "/" + m + "/appearance/model_record.txt");  // a folder made by hand
  const std::string shared = Root() + "/shared";
  fs::remove_all(shared);
  fs::create_directories(shared);
  fs::rename(Root() + "/" + m + "/appearance", shared + "/appearance");
  fs::create_directory_symlink("../shared/appearance", Root() + "/" + m + "/appearance");
  // Cycles: links to the folder that holds them and to the one above it.
  fs::create_directory_symlink(".", shared + "/appearance/here");
  fs::create_directory_symlink("..", shared + "/appearance/up");
  fs::remove(Root() + "/hard-known.3dm");
  fs::create_hard_link(shared + "/appearance/known.3dm", Root() + "/hard-known.3dm");
  const std::map<std::string, std::string> before = TreeContents(shared);
  const std::string inside = ": it lies inside the model folder " + m;
  // Bounded, so that a walk of the model that does not end fails the test instead of hanging it.
  const auto segment = [&](const std::string& output) {
    return RunProcess({"/usr/bin/timeout", "-k", "5", "30", SEGMENTER_EXE, "-m", m, "test/s2.brain.img", output}, Root());
  };

  const struct Case {
    std::string output;
    std::string line;
  } cases[] = {
      {m + "/appearance/known.3dm", "Cannot write " + m + "/appearance/known.3dm" + inside},
      {m + "/appearance/new.3dm", "Cannot write " + m + "/appearance/new.3dm" + inside},
      {"shared/appearance/known.3dm",
       "Cannot write shared/appearance/known.3dm: shared/appearance/known.3dm is the same file as the input " + m +
           "/appearance/known.3dm"},
      {"hard-known.3dm",
       "Cannot write hard-known.3dm: hard-known.3dm is the same file as the input " + m + "/appearance/known.3dm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProcessResult r = segment(c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TreeContents(shared) == before) << "the shared model files changed";
  }

  // The model still segments, as its unlinked copy does.
  const ProcessResult plain = Segment({"-m", "model", "test/s2.brain.img", "unlinked.img"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  const ProcessResult linked = segment("linked.img");
  ASSERT_EQ(linked.status, 0) << linked.out;
  EXPECT_TRUE(ReadFileBytes(Root() + "/linked.img") == ReadFileBytes(Root() + "/unlinked.img"));
  const ProcessResult beside = segment("shared/appearance/new.img");
  ASSERT_EQ(beside.status, 0) << beside.out;
  EXPECT_TRUE(ReadFileBytes(shared + "/appearance/new.img") == ReadFileBytes(Root() + "/unlinked.img"));
  std::map<std::string, std::string> after = TreeContents(shared);
  after.erase("appearance/new.img");
  after.erase("appearance/new.hdr");
  EXPECT_TRUE(after == before) << "the shared model files changed";

  // A file the model reads where it is there, and is not: written into the shared copy,
  // the next segmentation would read it.
  fs::remove(shared + "/appearance/known.3dm");
  const ProcessResult missing = segment("shared/appearance/known.3dm");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Cannot write shared/appearance/known.3dm" + inside + "\n");
  EXPECT_FALSE(fs::exists(shared + "/appearance/known.3dm"));
}

// A file that the model's "appearance" folder names by a link that leads to nothing: an
// output that would be created where the link leads (through a chain of links, by any
// spelling) would become that file of the model, and is refused as the same file; the
// model stays as it was. An output that is itself a link to that place is replaced, not
// written through, and is written as any output.
TEST_F(SegmentationRoad, AnOutputWhereADanglingLinkOfTheModelLeadsIsThatFile) {
  const std::string m = CopyModel("dangling-model");
  fs::remove(Root() + "/" + m + "/appearance/model_record.txt");  // a folder made by hand
  const std::string appearance = Root() + "/" + m + "/appearance";
  const std::string far = Root() + "/far";
  fs::remove_all(far);
  fs::create_directories(far);
  fs::remove(appearance + "/known.3dm");
  fs::create_symlink("../../far/k.3dm", appearance + "/known.3dm");
  fs::remove(appearance + "/prob_lift.txt");
  fs::create_symlink("../../far/lift-link", appearance + "/prob_lift.txt");
  fs::create_symlink("lift.hdr", far + "/lift-link");
  for (const char* name : {"/far-link", "/alias.3dm"}) fs::remove(Root() + name);
  fs::create_directory_symlink("far", Root() + "/far-link");
  fs::create_symlink("far/k.3dm", Root() + "/alias.3dm");
  const std::map<std::string, std::string> before = TreeContents(Root() + "/" + m);
  const std::string same = " is the same file as the input " + m + "/appearance/";

  const struct Case {
    std::string output;
    std::string line;
  } cases[] = {
      {"far/k.3dm", "Cannot write far/k.3dm: far/k.3dm" + same + "known.3dm"},
      {"far-link/../far/./k.3dm",
       "Cannot write far-link/../far/./k.3dm: far-link/../far/./k.3dm" + same + "known.3dm"},
      {"far/lift.img", "Cannot write far/lift.img: far/lift.hdr" + same + "prob_lift.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProcessResult r = Segment({"-m", m, "test/s2.brain.img", c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TreeContents(Root() + "/" + m) == before) << "the model folder changed";
    EXPECT_TRUE(TreeContents(far) == (std::map<std::string, std::string>{{"lift-link", "<link>"}}));
  }

  const ProcessResult replaced = Segment({"-m", m, "test/s2.brain.img", "alias.3dm"});
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Root() + "/alias.3dm")));
  EXPECT_FALSE(fs::exists(far + "/k.3dm"));
  EXPECT_TRUE(TreeContents(Root() + "/" + m) == before) << "the model folder changed";
}

// Links under the model folder to large trees, to the root and to a folder above the
// output lead where no segmentation reads: the guards take as long as without them and
// the run writes the same labels. What the model reads, or a place inside it, stays refused by a
// path through a link.
TEST_F(SegmentationRoad, LinksUnderTheModelFolderChangeNeitherTheTimeNorTheVerdict) {
  const std::string m = CopyModel("far-linking-model");
  fs::remove(Root() + "/" + m + "/appearance/model_record.txt");  // a folder made by hand
  fs::create_directory_symlink("/usr", Root() + "/" + m + "/usr");
  fs::create_directory_symlink("/", Root() + "/" + m + "/appearance/root");
  fs::create_directory_symlink("../..", Root() + "/" + m + "/appearance/shared");  // the suite's folder
  for (const char* name : {"/alias-clf.3dm", "/into-model"}) fs::remove(Root() + name);
  fs::create_symlink(m + "/appearance/clf", Root() + "/alias-clf.3dm");
  fs::create_directory_symlink(m + "/appearance", Root() + "/into-model");
  const std::map<std::string, std::string> before = TreeContents(Root() + "/" + m);
  // Bounded, so that a guard that walks what the links lead to fails the test instead of hanging it.
  const auto segment = [&](const std::string& model, const std::string& output) {
    return RunProcess({"/usr/bin/timeout", "-k", "5", "60", SEGMENTER_EXE, "-m", model, "test/s2.brain.img", output},
                      Root());
  };

  const ProcessResult linked = segment(m, "far-linked.img");
  ASSERT_EQ(linked.status, 0) << linked.out;
  const ProcessResult plain = segment("model", "far-plain.img");
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(ReadFileBytes(Root() + "/far-linked.img") == ReadFileBytes(Root() + "/far-plain.img"));

  // The guards' time, in this process: an existing subject's labels beside the source as
  // the target pass every guard but the last, which refuses them, and nothing else runs.
  // The fastest of three calls each, so that a call slowed by a busy machine does not count.
  const auto guardSeconds = [&](const std::string& model) {
    gTypedClassifierFiles = 1;
    gAtlasPath = Root() + "/" + model + "\\appearance\\atlas.3dm";
    Kro_BrainSetting setting;
    setting.source = (Root() + "/test/s2.brain.img").c_str();
    setting.target = (Root() + "/test/s2.label.img").c_str();
    setting.modelDir = (Root() + "/" + model).c_str();
    const std::string shown = Root() + "/test/s2.label.img";
    double fastest = 1e9;
    for (int call = 0; call < 3; ++call) {
      testing::internal::CaptureStderr();
      const auto start = std::chrono::steady_clock::now();
      const bool written = SegmentVolumes(setting, false);
      fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_FALSE(written);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "Cannot write " + shown + ": " + shown + " exists and is named as a subject's volume\n");
    }
    return fastest;
  };
  const double plainSeconds = guardSeconds("model");
  EXPECT_LT(guardSeconds(m), plainSeconds + 1.0);

  const struct Case {
    std::string output;
    std::string line;
  } cases[] = {
      {"alias-clf.3dm",
       "Cannot write alias-clf.3dm: alias-clf.3dm is the same file as the input " + m + "/appearance/clf"},
      {"into-model/new.3dm", "Cannot write into-model/new.3dm: it lies inside the model folder " + m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const ProcessResult r = segment(m, c.output);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(TreeContents(Root() + "/" + m) == before) << "the model folder changed";
}

// Each file that a segmentation opens from the model folder (recorded while one runs),
// named as the output through a link from outside, is refused: for a trained model with
// every optional file. (A folder whose settings name the generative model is refused
// before any of its files but the settings is read.)
TEST_F(SegmentationRoad, EveryModelFileASegmentationOpensIsRefusedThroughALink) {
  const std::string trained = CopyModel("opened-model");
  const std::string appearance = Root() + "/" + trained + "/appearance/";
  fs::copy_file(appearance + "clf", appearance + "clf1");
  fs::copy_file(appearance + "clf", appearance + "clf_edge");
  WriteFileText(appearance + "prob_lift.txt", "0 1\n1 1.5\n2 1\n");
  // Its record, made to list the second tree (a copy of the first: the same size and digest).
  {
    std::string record = ReadFileText(appearance + "model_record.txt");
    const std::string start = "trees 1\nclf " + std::to_string(fs::file_size(appearance + "clf")) + " ";
    ASSERT_EQ(record.find(start), record.find('\n') + 1) << record;
    const size_t clfLine = record.find("clf ");
    const std::string clf = record.substr(clfLine, record.find('\n', clfLine) + 1 - clfLine);
    record.replace(record.find("trees 1\n"), 8 + clf.size(), "trees 2\n" + clf + "clf1" + clf.substr(3));
    WriteFileText(appearance + "model_record.txt", record);
  }

  const struct Model {
    std::string name;
    bool segments;
    size_t least;  // files it opens at the least
  } models[] = {{trained, true, 11}};
  for (const Model& model : models) {
    SCOPED_TRACE(model.name);
    const std::string folder = Root() + "/" + model.name;
    gTypedClassifierFiles = 1;
    gAtlasPath = folder + "\\appearance\\atlas.3dm";
    Kro_BrainSetting setting;
    setting.source = (Root() + "/test/s2.brain.img").c_str();
    setting.target = (Root() + "/opened.img").c_str();
    setting.modelDir = folder.c_str();
    bool ok = false;
    std::vector<OpenedFile> opened;
    {
      OpenRecord record;
      ok = SegmentVolumes(setting, false);
      opened = record.OpensIn(folder);
    }
    EXPECT_EQ(ok, model.segments);
    std::set<std::string> names;  // the files read, relative to the model folder
    for (const OpenedFile& open : opened)
      if (open.kind == "r" && fs::is_regular_file(folder + "/" + open.path)) names.insert(open.path);
    EXPECT_GE(names.size(), model.least);
    const std::map<std::string, std::string> before = TreeContents(folder);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      fs::remove(Root() + "/alias.3dm");
      fs::create_symlink(folder + "/" + name, Root() + "/alias.3dm");
      const ProcessResult r = Segment({"-m", model.name, "test/s2.brain.img", "alias.3dm"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "Cannot write alias.3dm: alias.3dm is the same file as the input " + model.name + "/" + name + "\n");
    }
    EXPECT_TRUE(TreeContents(folder) == before) << "the model folder changed";
  }
}

// A model file larger than its reader may take is refused from its size, before its
// bytes are read: a file of the record's trees or volumes larger than recorded, a tree
// beyond the recorded ones (named from its look-up), and in a folder without a record a
// tree, a text or the lift factors above their caps and a volume larger than its head
// states. Sparse files of 100 MB to 3 GiB cost neither the time nor the memory of reading
// them: each run's peak stays near that of a run refused for a file of a few bytes (each
// limit undone, the run reads the file and its peak grows by its size). Where the bytes
// do not fit in the memory the run may take, the line says so.
TEST_F(SegmentationRoad, AFileOfGigabytesIsRefusedFromItsSizeBeforeItsBytesAreRead) {
  constexpr int64_t kHuge = int64_t{3} << 30;
  const auto sparse = [](const std::string& file, int64_t size, const std::string& head) {
    fs::remove(file);
    WriteFileText(file, head);
    fs::resize_file(file, size);
  };
  const auto bare = [](const std::string& name) {
    CopyModel(name);
    fs::remove(Root() + "/" + name + "/appearance/model_record.txt");
    return name;
  };
  const auto size = [](const std::string& name) { return std::to_string(fs::file_size(Root() + "/model/appearance/" + name)); };
  const std::string recordText = ReadFileText(Root() + "/model/appearance/model_record.txt");
  ASSERT_NE(recordText.find("\ntrees 1\n"), std::string::npos) << recordText;
  // The template's head (three 16-bit extents) before its voxels.
  const std::string templateHead = ReadFileText(Root() + "/model/appearance/mri_intensity_template.3dm").substr(0, 6);
  const std::string templateBytes = size("mri_intensity_template.3dm");
  const struct {
    const char* name;
    std::string model, file;
    int64_t size;
    std::string head;   // the file's first bytes
    const char* limit;  // a shell command before the run
    std::string line;
  } cases[] = {
      {"a recorded tree of a few bytes more", CopyModel("few-recorded"), "clf", std::stoll(size("clf")) + 3, "", "",
       "Cannot use the model file few-recorded/appearance/clf: it holds " + std::to_string(std::stoll(size("clf")) + 3) +
           " bytes, the record " + size("clf") + "; " + kAgain},
      {"in place of a recorded tree, 100 MB", CopyModel("big-recorded"), "clf", 100 << 20, "", "",
       "Cannot use the model file big-recorded/appearance/clf: it holds 104857600 bytes, the record " + size("clf") +
           "; " + kAgain},
      {"in place of a recorded tree, 3 GiB", CopyModel("huge-recorded"), "clf", kHuge, "", "",
       "Cannot use the model file huge-recorded/appearance/clf: it holds 3221225472 bytes, the record " + size("clf") +
           "; " + kAgain},
      {"beyond the recorded trees, 600 MB", CopyModel("big-beyond"), "clf1", 600 << 20, "", "",
       "Cannot use the model file big-beyond/appearance/clf1: the record lists 1 tree, clf, so it is another "
       "model's; copy the folder again into a new folder or remake it with scripts/make_model_folder.sh"},
      {"a tree above the cap in a folder without a record", bare("tree-bare"), "clf", (int64_t{1} << 30) + 1, "", "",
       "Cannot read the model file tree-bare/appearance/clf: it is larger than any such file of a model (" +
           std::to_string((int64_t{1} << 30) + 1) + " bytes); " + kAgain},
      {"a tree of 3 GiB in a folder without a record", bare("huge-bare"), "clf", kHuge, "", "",
       "Cannot read the model file huge-bare/appearance/clf: it is larger than any such file of a model (3221225472 "
       "bytes); " + kAgain},
      {"settings above the cap", bare("settings-bare"), "setting.txt", (1 << 20) + 1, "", "",
       "Cannot read the model settings settings-bare/appearance/setting.txt: it is larger than any settings file of a "
       "model (1048577 bytes); " + kAgain},
      {"a label mapping above the cap", bare("mapping-bare"), "label_mapping.txt", (1 << 20) + 1, "", "",
       "Cannot read the model file mapping-bare/appearance/label_mapping.txt: it is larger than any such file of a "
       "model (1048577 bytes); " + kAgain},
      {"lift factors above the cap", bare("lift-bare"), "prob_lift.txt", (1 << 20) + 1, "", "",
       "Cannot read the model file lift-bare/appearance/prob_lift.txt: it is larger than any such file of a model "
       "(1048577 bytes); " + kAgain},
      {"a record above the cap", CopyModel("record-big"), "model_record.txt", (1 << 20) + 1, "", "",
       "Cannot read the model record record-big/appearance/model_record.txt: it is larger than any model record; " +
           kAgain},
      {"a 3 GiB volume in a folder without a record", bare("volume-bare"), "mri_intensity_template.3dm", kHuge,
       templateHead, "",
       "Cannot read the model file volume-bare/appearance/mri_intensity_template.3dm: it holds 3221225472 bytes, more "
       "than the " + templateBytes + " its header states; " + kAgain},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // both reserve far more address space
      {"beyond the memory the run may take", bare("huge-memory"), "clf", int64_t{900} << 20, "", "ulimit -v 700000; ",
       "Cannot read the model file huge-memory/appearance/clf: its 943718400 bytes do not fit in the memory this "
       "run may take"},
#endif
  };
  // The runs go side by side: each refusal first watches its folder a moment for an
  // update under way.
  std::vector<std::unique_ptr<StartedProcess>> runs;
  for (const auto& c : cases) {
    sparse(Root() + "/" + c.model + "/appearance/" + c.file, c.size, c.head);
    runs.push_back(std::make_unique<StartedProcess>(
        std::vector<std::string>{"/bin/bash", "-c", std::string(c.limit) + "exec \"$0\" \"$@\"", SEGMENTER_EXE, "-m",
                                 c.model, "test/s2.brain.img", "huge-" + c.model + ".img"},
        Root()));
  }
  long base = 0;  // the first case's peak: a run refused for a file of a few bytes
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const ProcessResult r = runs[i]->Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_EQ(r.out, "");
    if (base == 0) base = r.peakKilobytes;
    EXPECT_LT(r.peakKilobytes, base + 40 * 1024) << "the file's bytes were read";
    EXPECT_FALSE(fs::exists(Root() + "/huge-" + c.model + ".img"));
    fs::remove_all(Root() + "/" + c.model);
  }
}

TEST_F(SegmentationRoad, AWriteThatFailsOrIsCutShortLeavesNothingUnderTheOutputsNames) {
  // The voxel file (8192 bytes) does not fit the file size limit of 4 KiB the run gets:
  // the write fails as on a full disk, whether the limit's signal is at its default or
  // ignored, and the run says so and removes its temporary files.
  for (const LimitedShell& c : FileSizeLimitedShells()) {
    SCOPED_TRACE(c.name);
    const std::string folder = Root() + "/cut";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const ProcessResult r =
        RunProcess({"/bin/bash", "-c", c.command, SEGMENTER_EXE, "-m", "model", "test/s2.brain.img", "cut/out.img"},
                   Root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write cut/out.img: File too large\n");
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// A working folder removed before the write (here before the run, where nothing can tell
// it beforehand): the line says why the write failed.
TEST_F(SegmentationRoad, AWriteIntoARemovedWorkingFolderSaysWhy) {
  const ProcessResult r = RunProcess({"/bin/bash", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$@\"",
                                      SEGMENTER_EXE, "-m", Root() + "/model", Root() + "/test/s2.brain.img", "o.img"},
                                     Root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write o.img: No such file or directory\n") << r.out;
  EXPECT_FALSE(fs::exists(Root() + "/gone"));
}

}  // namespace
