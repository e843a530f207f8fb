// The first slips of a new user (a NIfTI source, an output folder that is not there, a
// training target given as the model folder, an atlas pair named by its header, fewer
// structures than the subjects' labels) and what the program says about them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TrainedModelFixture.h"

namespace fs = std::filesystem;

namespace {

using FirstMistakes = TrainedModelFixture;

// Every path under the folder, for "nothing was written".
std::set<std::string> TreeNames(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(e.path(), folder).string());
  return names;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

const std::string kNifti =
    ": segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and .3dm volumes; see \"Converting "
    "NIfTI\" under \"Your own data\" in README.md\n";

// Each slip ends the run with its one line and status 1 before the model loads or a
// volume is read (so no other line comes first), and nothing is written. Where several
// slips meet, the output's name guards come first, then the model folder, the source and
// the output's folder.
TEST_F(FirstMistakes, EachSlipEndsTheRunWithOneLineBeforeAnyWork) {
  // A real file under a NIfTI name: the extension decides, not whether it exists.
  fs::copy_file(Root() + "/test/s2.brain.img", Root() + "/test/s2.nii", fs::copy_options::overwrite_existing);
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a NIfTI source", {"-m", "model", "test/s2.nii", "o.img"}, "Cannot read the volume test/s2.nii" + kNifti},
      {"a gzipped NIfTI source", {"-m", "model", "test/s2.nii.gz", "o.img"},
       "Cannot read the volume test/s2.nii.gz" + kNifti},
      {"an Analyze name in capitals", {"-m", "model", "test/S2.IMG", "o.img"},
       "Cannot read the volume test/S2.IMG" + kNifti},
      {"a NIfTI source with an atlas", {"-a", "test/s2.label.img", "test/s2.nii", "o.img"},
       "Cannot read the volume test/s2.nii" + kNifti},
      {"an output folder that is not there", {"-m", "model", "test/s2.brain.img", "no/such/folder/o.img"},
       "Cannot write no/such/folder/o.img: the folder no/such/folder does not exist\n"},
      {"an output folder that is not there, with an atlas", {"-a", "test/s2.label.img", "test/s2.brain.img", "no/o.3dm"},
       "Cannot write no/o.3dm: the folder no does not exist\n"},
      {"a training target for the model folder", {"-m", "target", "test/s2.brain.img", "o.img"},
       "target is a training target, not a model folder: run scripts/make_model_folder.sh target <model> first\n"},
      {"no model folder", {"-m", "nowhere", "test/s2.brain.img", "o.img"},
       "Cannot read the model settings nowhere/appearance/setting.txt: no such file\n"},
      {"the output's extension before the rest", {"-m", "target", "test/s2.nii", "no/o.nii"},
       "Cannot write no/o.nii: the output must end in .3dm, .img or .hdr\n"},
      {"the model folder before the source", {"-m", "target", "test/s2.nii", "no/o.img"},
       "target is a training target, not a model folder: run scripts/make_model_folder.sh target <model> first\n"},
      {"the source before the output's folder", {"-m", "model", "test/s2.nii", "no/o.img"},
       "Cannot read the volume test/s2.nii" + kNifti},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = TreeNames(Root());
    const ProcessResult r = Segment(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);  // the one line: no "setting file:", no "appearance models ok."
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TreeNames(Root()), before);
  }
}

// "-a" takes an Analyze atlas by either file of the pair: the same labels, byte for byte.
TEST_F(FirstMistakes, AnAtlasPairNamedByItsHeaderGivesTheLabelsOfItsImage) {
  const ProcessResult img = Segment({"-a", "test/s2.label.img", "test/s2.brain.img", "atlas_by_img.img"});
  ASSERT_EQ(img.status, 0) << img.out;
  const ProcessResult hdr = Segment({"-a", "test/s2.label.hdr", "test/s2.brain.img", "atlas_by_hdr.img"});
  ASSERT_EQ(hdr.status, 0) << hdr.out;
  const std::vector<uint8_t> labels = ReadFileBytes(Root() + "/atlas_by_img.img");
  EXPECT_EQ(labels.size(), 2u * 16 * 16 * 16);
  EXPECT_TRUE(ReadFileBytes(Root() + "/atlas_by_hdr.img") == labels);
}

// The subjects hold labels 4 and 9: with one structure, 9 has no class and the training
// says so once, naming the first subject's labels, and still finishes; with two, no note.
TEST_F(FirstMistakes, TrainingNotesTheLabelValuesBeyondItsStructures) {
  const struct Case {
    const char* structures;
    std::vector<std::string> notes;
  } cases[] = {
      {"1",
       {"note: src/s0.label.img holds label values 9 beyond the 1 structure(s) of -n 1; they are trained as "
        "background (give -n 2 to train them)"}},
      {"2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structures);
    const std::string target = std::string("notes_n") + c.structures;
    const ProcessResult r = Segment({"-r", "1", "-n", c.structures, "-t", "1", "src", target});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(LinesStartingWith(r.out, "note:"), c.notes);
    EXPECT_TRUE(fs::exists(Root() + "/" + target + "/training_done.txt"));
  }
  // What the note says holds: 9 has no class in the table.
  EXPECT_EQ(ReadFileText(Root() + "/notes_n1/label_mapping.txt"), "0  0\n4  1\n");
}

}  // namespace
