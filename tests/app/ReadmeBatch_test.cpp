// The README's line that segments many volumes side by side (xargs -P), taken from
// README.md and run with bash as it stands there, against the README's loop over the same
// folder: with `segmenter` found on the PATH, as the README assumes, both write the same
// label files byte for byte, names with a blank included, and the line ends non-zero when
// one subject cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "numerics/TextFunctions.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// The command line of README.md (an indented line) that holds `needle`, without its
// indent; "" when there is none.
std::string ReadmeCommand(const std::string& needle) {
  for (const std::string& line : TextLines(ReadFileText(std::string(SEGMENTER_SOURCE_DIR) + "/README.md")))
    if (line.compare(0, 4, "    ") == 0 && line.find(needle) != std::string::npos)
      return line.substr(line.find_first_not_of(' '));
  return "";
}

// Runs `command` with bash in `folder`, the built program's folder first on the PATH.
ProcessResult RunWithSegmenterOnPath(const std::string& command, const std::string& folder) {
  const char* path = std::getenv("PATH");
  const std::string programs = fs::path(SEGMENTER_EXE).parent_path().string();
  return RunProcess({"/usr/bin/env", "PATH=" + programs + ":" + (path ? path : "/usr/bin:/bin"), "/bin/bash", "-c",
                     command},
                    folder);
}

// Every file under `folder` by its name relative to it, with its bytes.
std::map<std::string, std::vector<uint8_t>> Files(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
  return files;
}

class ReadmeBatch : public ::testing::Test {
 protected:
  // A model of two structures trained on two synthetic subjects, made once.
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    TrainSyntheticModel(folder->path(), 4, 9, "1");
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(folder->path() + "/model/appearance/clf")) << "the suite's training failed";
    loop = ReadmeCommand("for s in test/*.brain.hdr");
    batch = ReadmeCommand("xargs");
    ASSERT_NE(loop, "") << "README.md has no loop over test/*.brain.hdr";
    ASSERT_NE(batch, "") << "README.md has no line with xargs";
  }

  // A study folder "<suite folder>/<name>" with a copy of the model folder and the
  // synthetic subjects `subjects` in test/, "<name>.brain.img" with its header. The model
  // labels every synthetic subject alike, so each header states a voxel size of its own
  // along x, which its labels' header repeats: a label file written under another
  // subject's name shows.
  struct Subject {
    std::string name;
    int seed;
    float mm;
  };
  inline static const std::vector<Subject> kSubjects = {
      {"s2", 2, 1.0f}, {"s3", 3, 1.1f}, {"with blank", 4, 1.2f}, {"s5", 5, 1.3f}};
  static std::string Study(const std::string& name, const std::vector<Subject>& subjects) {
    const std::string root = folder->path() + "/" + name;
    fs::create_directories(root + "/test");
    fs::copy(folder->path() + "/model", root + "/model", fs::copy_options::recursive);
    for (const Subject& s : subjects) {
      HeapMatrix3D<short> brain, labels;
      SyntheticSubject(s.seed, brain, labels, 4, 9);
      const std::string file = root + "/test/" + s.name + ".brain";
      EXPECT_EQ(WriteAnalyze16(file + ".img", brain), 1) << s.name;
      std::vector<uint8_t> header = ReadFileBytes(file + ".hdr");
      std::memcpy(header.data() + 80, &s.mm, 4);  // pixdim[1], little-endian
      WriteFileBytes(file + ".hdr", header);
    }
    return root;
  }

  inline static std::unique_ptr<TempFolder> folder;
  std::string loop, batch;
};

// The loop first, its labels moved aside, then the batch line into a fresh "out": the
// same files, byte for byte, one pair per subject under the loop's names.
TEST_F(ReadmeBatch, WritesTheLoopsLabelsByteForByte) {
  const std::string root = Study("same", kSubjects);
  fs::create_directories(root + "/out");
  const ProcessResult byLoop = RunWithSegmenterOnPath(loop, root);
  ASSERT_EQ(byLoop.status, 0) << byLoop.err;
  fs::rename(root + "/out", root + "/loop");
  fs::create_directories(root + "/out");
  const ProcessResult byBatch = RunWithSegmenterOnPath(batch, root);
  ASSERT_EQ(byBatch.status, 0) << byBatch.err;
  EXPECT_EQ(byBatch.err, "");

  const std::map<std::string, std::vector<uint8_t>> fromLoop = Files(root + "/loop"), fromBatch = Files(root + "/out");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : fromBatch) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"s2.seg.hdr", "s2.seg.img", "s3.seg.hdr", "s3.seg.img", "s5.seg.hdr",
                                             "s5.seg.img", "with blank.seg.hdr", "with blank.seg.img"}));
  EXPECT_TRUE(fromLoop == fromBatch);
  // Each label header states its own subject's voxel size.
  for (const Subject& s : kSubjects) {
    const auto header = fromBatch.find(s.name + ".seg.hdr");
    ASSERT_TRUE(header != fromBatch.end() && header->second.size() == 348u) << s.name;
    float stated = 0;
    std::memcpy(&stated, header->second.data() + 80, 4);
    EXPECT_EQ(stated, s.mm) << s.name;
  }
}

// A subject whose header cannot be read, named to come first: the others are still
// segmented, its refusal is the one line on standard error, and the line ends with
// xargs's status 123, as README.md says, where the loop ends with 0, its last run having
// done its job.
TEST_F(ReadmeBatch, EndsNonZeroWhenOneSubjectCannotBeRead) {
  const std::string root = Study("broken", {{"s2", 2, 1.0f}, {"with blank", 4, 1.2f}});
  WriteFileText(root + "/test/a broken.brain.hdr", "not a header");  // 12 bytes
  WriteFileText(root + "/test/a broken.brain.img", "");
  fs::create_directories(root + "/out");
  const ProcessResult r = RunWithSegmenterOnPath(batch, root);
  EXPECT_EQ(r.status, 123);
  EXPECT_EQ(r.err,
            "Cannot read the volume test/a broken.brain.hdr: its header test/a broken.brain.hdr is shorter than an "
            "Analyze header (12 of 348 bytes)\n");
  for (const char* written : {"s2.seg.img", "with blank.seg.img"}) EXPECT_TRUE(fs::exists(root + "/out/" + written));
  EXPECT_FALSE(fs::exists(root + "/out/a broken.seg.img"));
  EXPECT_EQ(RunWithSegmenterOnPath(loop, root).status, 0);
}

}  // namespace
