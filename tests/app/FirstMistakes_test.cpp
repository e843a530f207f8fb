// The first slips of a new user (a NIfTI source, a source or subject of 32-bit voxels or
// whose header is another kind of file, an output folder that is not there or is not a folder, a training target given as the model
// folder, an atlas that is not an Analyze pair or .3dm volume, an atlas pair named by its
// header, fewer structures than the subjects' labels) and what the program says about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Every path under the folder, for "nothing was written" (a link that leads nowhere, or
// to itself, counts as its name).
std::set<std::string> TreeNames(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().lexically_relative(folder).string());
  EXPECT_FALSE(ec) << ec.message();
  return names;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  return found;
}

// Copies the header of `from` to `to` with its bits per voxel and datatype set; with
// `bigEndian` every field the reader reads is byte-reversed, as a big-endian writer
// stores it. The voxel file is copied as it is (nothing reads it); `to` may be `from`.
void WriteHeaderOfDepth(const std::string& from, const std::string& to, int16_t bits, int16_t datatype,
                        bool bigEndian) {
  std::vector<uint8_t> h = ReadFileBytes(from + ".hdr");
  ASSERT_EQ(h.size(), 348u);
  std::memcpy(h.data() + 70, &datatype, 2);
  std::memcpy(h.data() + 72, &bits, 2);
  if (bigEndian) {
    const struct {
      int at, width;
    } fields[] = {{0, 4},  {32, 4}, {40, 2}, {42, 2},  {44, 2},  {46, 2},  {48, 2},  {70, 2},  {72, 2},  {80, 4},
                  {84, 4}, {88, 4}, {140, 4}, {144, 4}, {253, 2}, {255, 2}, {257, 2}, {259, 2}, {261, 2}};
    for (const auto& f : fields) std::reverse(h.begin() + f.at, h.begin() + f.at + f.width);
  }
  WriteFileBytes(to + ".hdr", h);
  if (to != from) fs::copy_file(from + ".img", to + ".img", fs::copy_options::overwrite_existing);
}

// Writes "<to>.hdr" as 348 bytes of another kind of file, which start as a gzip file does
// (1f 8b 08 00); the voxel file of `from` is copied as it is (nothing reads it).
void WriteForeignHeader(const std::string& from, const std::string& to) {
  std::vector<uint8_t> h(348);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 151 + 7);
  h[0] = 0x1f, h[1] = 0x8b, h[2] = 0x08, h[3] = 0x00;
  WriteFileBytes(to + ".hdr", h);
  if (to != from) fs::copy_file(from + ".img", to + ".img", fs::copy_options::overwrite_existing);
}

const std::string kForeign =
    " is not an Analyze 7.5 header (its first four bytes, 1f 8b 08 00, are not the header size 348 in either byte "
    "order); copy the volume again from where it came, or convert it as \"Converting NIfTI\" under \"Your own "
    "data\" in README.md shows\n";

const std::string kDepth =
    "; segmenter reads Analyze 7.5 pairs of 8- or 16-bit voxels; convert it as \"Converting NIfTI\" under \"Your "
    "own data\" in README.md shows\n";

const std::string kExtensions =
    ": segmenter reads volumes named \".hdr\" or \".img\" (an Analyze 7.5 pair of 8- or 16-bit voxels) or \".3dm\", in "
    "lower case\n";

const std::string kFreeSurfer =
    ": segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and .3dm volumes; convert it with the "
    "first line of \"Converting NIfTI\" under \"Your own data\" in README.md, which reads FreeSurfer volumes too\n";

const std::string kNifti =
    ": segmenter reads Analyze 7.5 pairs (.hdr/.img) of 8- or 16-bit voxels and .3dm volumes; see \"Converting "
    "NIfTI\" under \"Your own data\" in README.md\n";

// Each slip ends the run with its one line on standard error and status 1 before the
// model loads or a volume is read (so no other line comes first), and nothing is written.
// Where several slips meet, the order is the one in which a user meets them: the command
// line (the output's extension), the model folder, the source, the atlas, the output.
TEST_F(FirstMistakes, EachSlipEndsTheRunWithOneLineBeforeAnyWork) {
  // A real file under a NIfTI name: the extension decides, not whether it exists.
  fs::copy_file(Root() + "/test/s2.brain.img", Root() + "/test/s2.nii", fs::copy_options::overwrite_existing);
  // Output folders that are not folders: a file, and a link that leads to itself.
  WriteFileText(Root() + "/afile", "not a folder");
  fs::remove(Root() + "/loop");
  fs::create_symlink("loop", Root() + "/loop");
  // Pairs of 32-bit floats (datatype 16) and, big-endian, of 64-bit doubles (64).
  WriteHeaderOfDepth(Root() + "/test/s2.brain", Root() + "/test/f32", 32, 16, false);
  WriteHeaderOfDepth(Root() + "/test/s2.brain", Root() + "/test/be64", 64, 64, true);
  WriteForeignHeader(Root() + "/test/s2.brain", Root() + "/test/gz");
  // Atlases: a pair's files under other extensions, and pairs that miss one file.
  fs::copy_file(Root() + "/test/s2.label.hdr", Root() + "/test/al.HDR", fs::copy_options::overwrite_existing);
  fs::copy_file(Root() + "/test/s2.label.img", Root() + "/test/al.nii", fs::copy_options::overwrite_existing);
  fs::create_directories(Root() + "/only");
  fs::copy_file(Root() + "/test/s2.label.img", Root() + "/only/al.img", fs::copy_options::overwrite_existing);
  fs::copy_file(Root() + "/test/s2.label.hdr", Root() + "/only/bl.hdr", fs::copy_options::overwrite_existing);
  // Files that are there but do not hold a whole volume.
  WriteFileText(Root() + "/only/empty.3dm", "");
  {
    HeapMatrix3D<unsigned char> labels;
    labels.SetSize(16, 16, 16);
    ASSERT_TRUE(labels.Save(Root() + "/only/cut.3dm"));
    fs::resize_file(Root() + "/only/cut.3dm", 1000);
    ASSERT_TRUE(labels.Save(Root() + "/only/head.3dm"));
    fs::resize_file(Root() + "/only/head.3dm", 4);
  }
  fs::create_directories(Root() + "/only/dir.3dm");
  WriteFileText(Root() + "/only/eh.hdr", "");
  fs::copy_file(Root() + "/test/s2.label.img", Root() + "/only/eh.img", fs::copy_options::overwrite_existing);
  fs::copy_file(Root() + "/test/s2.brain.hdr", Root() + "/test/cut.brain.hdr", fs::copy_options::overwrite_existing);
  fs::copy_file(Root() + "/test/s2.brain.img", Root() + "/test/cut.brain.img", fs::copy_options::overwrite_existing);
  fs::resize_file(Root() + "/test/cut.brain.img", 8000);
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a NIfTI source", {"-m", "model", "test/s2.nii", "o.img"}, "Cannot read the volume test/s2.nii" + kNifti},
      {"a gzipped NIfTI source", {"-m", "model", "test/s2.nii.gz", "o.img"},
       "Cannot read the volume test/s2.nii.gz" + kNifti},
      {"an Analyze name in capitals", {"-m", "model", "test/S2.IMG", "o.img"},
       "Cannot read the volume test/S2.IMG" + kExtensions},
      {"another format's name", {"-m", "model", "test/s2.mrc", "o.img"}, "Cannot read the volume test/s2.mrc" + kExtensions},
      {"a FreeSurfer volume", {"-m", "model", "test/s2.mgz", "o.img"}, "Cannot read the volume test/s2.mgz" + kFreeSurfer},
      {"a FreeSurfer volume uncompressed, with an atlas", {"-a", "test/s2.label.img", "test/s2.MGH", "o.img"},
       "Cannot read the volume test/s2.MGH" + kFreeSurfer},
      {"a NIfTI name in capitals", {"-m", "model", "test/S2.NII.GZ", "o.img"},
       "Cannot read the volume test/S2.NII.GZ" + kNifti},
      {"a source without its voxel file", {"-m", "model", "only/bl.hdr", "o.img"},
       "Cannot read the volume only/bl.hdr: its voxel file only/bl.img does not exist\n"},
      {"a source whose voxel file is cut short", {"-m", "model", "test/cut.brain.hdr", "o.img"},
       "Cannot read the volume test/cut.brain.hdr: its voxel file test/cut.brain.img is shorter than its header states "
       "(8000 of 8192 bytes)\n"},
      {"a NIfTI source with an atlas", {"-a", "test/s2.label.img", "test/s2.nii", "o.img"},
       "Cannot read the volume test/s2.nii" + kNifti},
      {"an output folder that is not there", {"-m", "model", "test/s2.brain.img", "no/such/folder/o.img"},
       "Cannot write no/such/folder/o.img: the folder no/such/folder does not exist\n"},
      {"an output folder that is not there, with an atlas", {"-a", "test/s2.label.img", "test/s2.brain.img", "no/o.3dm"},
       "Cannot write no/o.3dm: the folder no does not exist\n"},
      {"an output folder that is a file", {"-m", "model", "test/s2.brain.img", "afile/o.img"},
       "Cannot write afile/o.img: afile is not a folder\n"},
      {"an output folder that is a file, with an atlas", {"-a", "test/s2.label.img", "test/s2.brain.img", "afile/o.3dm"},
       "Cannot write afile/o.3dm: afile is not a folder\n"},
      {"an output folder that is a loop of links", {"-m", "model", "test/s2.brain.img", "loop/o.img"},
       "Cannot write loop/o.img: the folder loop cannot be reached: Too many levels of symbolic links\n"},
      {"an output folder that is a loop of links, with an atlas",
       {"-a", "test/s2.label.img", "test/s2.brain.img", "loop/o.hdr"},
       "Cannot write loop/o.hdr: the folder loop cannot be reached: Too many levels of symbolic links\n"},
      {"a training target for the model folder", {"-m", "target", "test/s2.brain.img", "o.img"},
       "target is a training target, not a model folder: run scripts/make_model_folder.sh target <model> first\n"},
      {"no model folder", {"-m", "nowhere", "test/s2.brain.img", "o.img"},
       "Cannot read the model folder nowhere: it does not exist (removed, or a typo?); name with -m a folder that "
       "scripts/make_model_folder.sh made (a batch whose version was removed: start it again on the version the link "
       "leads to now)\n"},
      {"the output's extension before the rest", {"-m", "target", "test/s2.nii", "no/o.nii"},
       "Cannot write no/o.nii: the output must end in .3dm, .img or .hdr, in lower case\n"},
      {"the model folder before the source", {"-m", "target", "test/s2.nii", "no/o.img"},
       "target is a training target, not a model folder: run scripts/make_model_folder.sh target <model> first\n"},
      {"the source before the output's folder", {"-m", "model", "test/s2.nii", "no/o.img"},
       "Cannot read the volume test/s2.nii" + kNifti},
      {"a source of 32-bit floats", {"-m", "model", "test/f32.hdr", "o.img"},
       "Cannot read the volume test/f32.hdr: its voxels are 32-bit" + kDepth},
      {"a source of 32-bit floats by its voxel file, with an atlas",
       {"-a", "test/s2.label.img", "test/f32.img", "o.img"},
       "Cannot read the volume test/f32.img: its voxels are 32-bit" + kDepth},
      {"a big-endian source of 64-bit voxels", {"-m", "model", "test/be64.img", "o.img"},
       "Cannot read the volume test/be64.img: its voxels are 64-bit" + kDepth},
      {"an atlas of 32-bit floats", {"-a", "test/f32.hdr", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas test/f32.hdr: its voxels are 32-bit" + kDepth},
      {"a source whose header is another kind of file", {"-m", "model", "test/gz.hdr", "o.img"},
       "Cannot read the volume test/gz.hdr: its header test/gz.hdr" + kForeign},
      {"a source whose header is another kind of file, by its voxel file, with an atlas",
       {"-a", "test/s2.label.img", "test/gz.img", "o.img"},
       "Cannot read the volume test/gz.img: its header test/gz.hdr" + kForeign},
      {"an atlas whose header is another kind of file", {"-a", "test/gz.img", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas test/gz.img: its header test/gz.hdr" + kForeign},
      {"an atlas header in capitals", {"-a", "test/al.HDR", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas test/al.HDR" + kExtensions},
      {"a NIfTI atlas", {"-a", "test/al.nii", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas test/al.nii" + kNifti},
      {"an atlas pair without its header", {"-a", "only/al.img", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/al.img: its header only/al.hdr does not exist\n"},
      {"an atlas pair without its voxel file", {"-a", "only/bl.hdr", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/bl.hdr: its voxel file only/bl.img does not exist\n"},
      {"a .3dm atlas that is not there", {"-a", "only/no.3dm", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/no.3dm: it does not exist\n"},
      // Files that are there are never called missing.
      {"an empty .3dm atlas", {"-a", "only/empty.3dm", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/empty.3dm: it is empty\n"},
      {"a .3dm atlas cut short", {"-a", "only/cut.3dm", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/cut.3dm: it is shorter than its header states (1000 of 4102 bytes)\n"},
      {"a .3dm atlas of a head alone", {"-a", "only/head.3dm", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/head.3dm: it is shorter than its header (4 of 6 bytes)\n"},
      {"a folder as the atlas", {"-a", "only/dir.3dm", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/dir.3dm: it is not a file\n"},
      {"an atlas pair whose header is empty", {"-a", "only/eh.img", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas only/eh.img: its header only/eh.hdr is empty; copy the volume again from where it "
       "came\n"},
      {"an atlas pair whose voxel file is cut short", {"-a", "test/cut.brain.img", "test/s2.brain.img", "o.img"},
       "Cannot read the atlas test/cut.brain.img: its voxel file test/cut.brain.img is shorter than its header states "
       "(8000 of 8192 bytes)\n"},
      {"the source before the atlas", {"-a", "test/al.nii", "test/f32.hdr", "o.img"},
       "Cannot read the volume test/f32.hdr: its voxels are 32-bit" + kDepth},
      {"the atlas before the output's folder", {"-a", "test/al.nii", "test/s2.brain.img", "no/o.img"},
       "Cannot read the atlas test/al.nii" + kNifti},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = TreeNames(Root());
    const ProcessResult r = Segment(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.out);  // the one line: no "setting file:", no "appearance models ok."
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(NoBackslashLine(r.err));
    EXPECT_EQ(TreeNames(Root()), before);
  }
}

// A training subject whose volume or labels are a pair of 32-bit floats (or, big-endian,
// 64-bit doubles), or whose header is another kind of file, is refused in one line before
// any volume is read, and the run leaves nothing: not the new target folder and its
// parents, nor anything inside a target that was there already and empty.
TEST_F(FirstMistakes, TrainingRefusesASubjectOfOtherVoxelsBeforeWritingAnything) {
  const struct Case {
    const char* name;
    const char* spoiled;  // the pair under src/, without its extension
    int16_t bits;  // 0: a header of another kind of file (WriteForeignHeader)
    bool bigEndian;
    const char* target;
    bool targetThere;  // the target is an empty folder before the run
    std::string out;
  } cases[] = {
      {"a volume of 32-bit floats", "s1.brain", 32, false, "new/t", false,
       "Cannot read the volume src/s1.brain.hdr: its voxels are 32-bit" + kDepth},
      {"the first subject's labels, big-endian 64-bit", "s0.label", 64, true, "new/t", false,
       "Cannot read the volume src/s0.label.img: its voxels are 64-bit" + kDepth},
      {"a volume of 32-bit floats, into an empty target", "s1.brain", 32, false, "t", true,
       "Cannot read the volume src/s1.brain.hdr: its voxels are 32-bit" + kDepth},
      {"a volume whose header is another kind of file", "s1.brain", 0, false, "new/t", false,
       "Cannot read the volume src/s1.brain.hdr: its header src/s1.brain.hdr" + kForeign},
      {"the first subject's labels, whose header is another kind of file", "s0.label", 0, false, "new/t", false,
       "Cannot read the volume src/s0.label.img: its header src/s0.label.hdr" + kForeign},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Root() + "/deep" + std::to_string(n++);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(Root() + "/src", folder + "/src", fs::copy_options::recursive);
    const std::string pair = folder + "/src/" + c.spoiled;
    if (c.bits == 0) {
      WriteForeignHeader(pair, pair);
    } else {
      WriteHeaderOfDepth(pair, pair, c.bits, c.bits == 64 ? 64 : 16, c.bigEndian);  // doubles or floats
    }
    if (c.targetThere) fs::create_directories(folder + "/" + c.target);
    const std::set<std::string> before = TreeNames(folder);
    const ProcessResult r = RunProcess({SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", c.target}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(TreeNames(folder), before);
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
    EXPECT_EQ(LinesStartingWith(r.err, "note:"), c.notes);
    EXPECT_EQ(LinesStartingWith(r.out, "note:"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(Root() + "/" + target + "/training_done.txt"));
  }
  // What the note says holds: 9 has no class in the table.
  EXPECT_EQ(ReadFileText(Root() + "/notes_n1/label_mapping.txt"), "0  0\n4  1\n");
}

}  // namespace
