// The README's recipes for many volumes, taken from README.md and run with bash as they stand
// there: the loop, the line that segments side by side (xargs -P) and the SLURM job array
// (its submission lines and "segment.sh", run by a stand-in for sbatch that runs the tasks one
// after another). With `segmenter` found on the PATH, as the README assumes, the xargs line
// writes the loop's label files byte for byte, names with a blank included, and ends non-zero
// when one subject cannot be read. A batch started on a model link segments every volume with
// the version the link named at its start, though the link is switched while it runs, and the
// runs' "setting file:" lines name that version; pending SLURM tasks segment the list as it
// was at submission.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ModelRecordEdits.h"
#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "TrainedModelFixture.h"
#include "numerics/TextFunctions.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// The code block of README.md (its consecutive indented lines) that holds `needle`, each
// line without its indent and with its line end; "" when there is none.
std::string ReadmeBlock(const std::string& needle) {
  std::string block;
  bool found = false;
  for (const std::string& line : TextLines(ReadFileText(std::string(SEGMENTER_SOURCE_DIR) + "/README.md"))) {
    if (line.compare(0, 4, "    ") == 0) {
      block += line.substr(4) + "\n";
      found = found || line.find(needle) != std::string::npos;
    } else if (found) {
      return block;
    } else {
      block.clear();
    }
  }
  return found ? block : "";
}

// The README's text between the first "`" + `start` and the next "`"; "" when there is none.
std::string ReadmeInlineCode(const std::string& start) {
  const std::string text = ReadFileText(std::string(SEGMENTER_SOURCE_DIR) + "/README.md");
  const size_t from = text.find("`" + start);
  const size_t to = from == std::string::npos ? from : text.find('`', from + 1);
  return to == std::string::npos ? "" : text.substr(from + 1, to - from - 1);
}

// Runs `command` with bash in `folder`, with `programs` first on the PATH: the built
// program's folder, or a folder of stand-ins.
ProcessResult RunWithPath(const std::string& command, const std::string& folder,
                          const std::string& programs = fs::path(SEGMENTER_EXE).parent_path().string()) {
  const char* path = std::getenv("PATH");
  return RunProcess(
      {"/usr/bin/env", "PATH=" + programs + ":" + (path ? path : "/usr/bin:/bin"), "/bin/bash", "-c", command}, folder);
}

// Every file under `folder` by its name relative to it, with its bytes.
std::map<std::string, std::vector<uint8_t>> Files(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
  return files;
}

// The lines of `text` that hold `prefix`, each from `prefix` on: the runs side by side
// write to one output, where a line can follow another run's "computing probability
// masks...", which ends without a line end.
std::vector<std::string> LinesHolding(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : TextLines(text)) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  return lines;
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
    loop = ReadmeBlock("for s in test/*.brain.hdr");
    batch = ReadmeBlock("xargs");
    submission = ReadmeBlock("sbatch --array");
    script = ReadmeBlock("#SBATCH");
    ASSERT_NE(loop, "") << "README.md has no loop over test/*.brain.hdr";
    ASSERT_NE(batch, "") << "README.md has no line with xargs";
    ASSERT_NE(submission, "") << "README.md has no sbatch line";
    ASSERT_NE(script, "") << "README.md has no SLURM script";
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

  // A study whose subject "a broken" has a header that cannot be read, named to come first,
  // beside two that can; "out" made.
  static std::string BrokenStudy(const std::string& name) {
    const std::string root = Study(name, {{"s2", 2, 1.0f}, {"with blank", 4, 1.2f}});
    WriteFileText(root + "/test/a broken.brain.hdr", "not a header");  // 12 bytes
    WriteFileText(root + "/test/a broken.brain.img", "");
    fs::create_directories(root + "/out");
    return root;
  }
  inline static const std::string kBrokenRefusal =
      "Cannot read the volume test/a broken.brain.hdr: its header test/a broken.brain.hdr is shorter than an "
      "Analyze header (12 of 348 bytes); copy the volume again from where it came\n";

  // Turns the study's model folder into two versions behind a link, as "Updating a model
  // folder that runs use" keeps them: "v1" (the folder) and "v2", a copy whose label mapping
  // gives the two structures each other's label values, and "model" a link to v1. Writes
  // each version's labels of every subject by plain runs to "plain-v1/" and "plain-v2/",
  // and puts the stand-ins below for `segmenter` and `sbatch` into "bin/".
  static void TwoVersionsBehindALink(const std::string& root) {
    fs::rename(root + "/model", root + "/v1");
    fs::copy(root + "/v1", root + "/v2", fs::copy_options::recursive);
    const std::string mapping = root + "/v2/appearance/label_mapping.txt";
    std::string swapped;
    for (const std::string& line : TextLines(ReadFileText(mapping)))
      swapped += line == "4  1" ? "9  1\n" : line == "9  2" ? "4  2\n" : line + "\n";
    ASSERT_NE(swapped, ReadFileText(mapping)) << "the label mapping has no lines \"4  1\" and \"9  2\"";
    WriteFileText(mapping, swapped);
    fs::create_directory_symlink("v1", root + "/model");

    // Written to "out/" first, since a label header holds the name it was written under.
    for (const char* version : {"v1", "v2"}) {
      fs::create_directories(root + "/out");
      for (const Subject& s : kSubjects) {
        const ProcessResult r = RunProcess(
            {SEGMENTER_EXE, "-m", version, "test/" + s.name + ".brain.hdr", "out/" + s.name + ".seg.hdr"}, root);
        ASSERT_EQ(r.status, 0) << version << " " << s.name << ": " << r.err;
      }
      fs::rename(root + "/out", root + "/plain-" + version);
    }

    fs::create_directories(root + "/bin");
    WriteFileText(root + "/bin/segmenter", kSegmenterStandIn);
    fs::permissions(root + "/bin/segmenter", fs::perms::owner_exec, fs::perm_options::add);
    WriteSbatch(root + "/bin");
  }

  // Stands in for the program from "<study>/bin": counts its calls, one at a time under a
  // lock, and on the second switches the study's link to v2 as the README says and writes
  // "list.txt" anew in reverse order, as a colleague might while a batch runs; then runs the
  // program. Later runs that were given the link, or a later task that reads "list.txt",
  // would see the change.
  inline static const std::string kSegmenterStandIn = R"sh(#!/bin/bash
root=$(dirname "$(dirname "$0")")
exec 9>> "$root/calls.lock" && flock 9
n=$(( $(cat "$root/calls" 2> /dev/null || echo 0) + 1 )); echo "$n" > "$root/calls"
if [ "$n" = 2 ]; then
  ln -s v2 "$root/model.new" && mv -T "$root/model.new" "$root/model"
  if [ -f "$root/list.txt" ]; then
    tac "$root/list.txt" > "$root/list.reversed" && cat "$root/list.reversed" > "$root/list.txt"
  fi
fi
exec 9>&-
exec ')sh" SEGMENTER_EXE R"sh(' "$@"
)sh";

  // Stands in for SLURM's sbatch in `bin`: prints "Submitted batch job 4242", then runs the
  // array's tasks one after another in the folder it is called in, with
  // SLURM_ARRAY_TASK_ID and SLURM_CPUS_PER_TASK set, each task's output going where the
  // script's "#SBATCH --output=" says (refused when its folder is missing), and prints
  // "task <i>: status <s>" after each.
  static void WriteSbatch(const std::string& bin) {
    fs::create_directories(bin);
    WriteFileText(bin + "/sbatch", R"sh(#!/bin/bash
array=
while [ "${1#--}" != "$1" ]; do case $1 in --array=*) array=${1#--array=};; esac; shift; done
script=$1; shift
cpus=$(sed -n 's/^#SBATCH --cpus-per-task=//p' "$script")
output=$(sed -n 's/^#SBATCH --output=//p' "$script")
output=${output:-slurm-%A_%a.out}
echo 'Submitted batch job 4242'
for ((i = ${array%-*}; i <= ${array#*-}; i++)); do
  log=${output//%A/4242}; log=${log//%a/$i}
  [ -d "$(dirname "$log")" ] || { echo "no folder for $log" >&2; exit 1; }
  SLURM_ARRAY_JOB_ID=4242 SLURM_ARRAY_TASK_ID=$i SLURM_CPUS_PER_TASK=$cpus bash "$script" "$@" > "$log" 2>&1
  echo "task $i: status $?"
done
)sh");
    fs::permissions(bin + "/sbatch", fs::perms::owner_exec, fs::perm_options::add);
  }

  // Each version's plain labels differ (else the checks below could not tell them apart), and
  // `written` holds exactly v1's.
  static void ExpectVersion1sLabels(const std::string& root, const std::string& written) {
    const std::map<std::string, std::vector<uint8_t>> v1 = Files(root + "/plain-v1"), v2 = Files(root + "/plain-v2");
    for (const Subject& s : kSubjects) EXPECT_TRUE(v1.at(s.name + ".seg.img") != v2.at(s.name + ".seg.img")) << s.name;
    EXPECT_EQ(v1.size(), 2 * kSubjects.size());
    const std::map<std::string, std::vector<uint8_t>> files = Files(written);
    for (const auto& [name, bytes] : v1) {
      const auto file = files.find(name);
      EXPECT_TRUE(file != files.end() && file->second == bytes) << name << " is not v1's";
    }
    EXPECT_EQ(files.size(), v1.size());
  }

  static std::string Version1sSettingLine(const std::string& root) {
    return "setting file: " + fs::canonical(root + "/v1").string() + "/appearance/setting.txt";
  }

  inline static std::unique_ptr<TempFolder> folder;
  std::string loop, batch, submission, script;
};

// The loop first, its labels moved aside, then the batch line into a fresh "out": the
// same files, byte for byte, one pair per subject under the loop's names.
TEST_F(ReadmeBatch, WritesTheLoopsLabelsByteForByte) {
  const std::string root = Study("same", kSubjects);
  fs::create_directories(root + "/out");
  const ProcessResult byLoop = RunWithPath(loop, root);
  ASSERT_EQ(byLoop.status, 0) << byLoop.err;
  fs::rename(root + "/out", root + "/loop");
  fs::create_directories(root + "/out");
  const ProcessResult byBatch = RunWithPath(batch, root);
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

// The xargs line with the link switched by its second run, while the others may be starting:
// every run segments with v1, the version the link named when the line started, and each
// run's "setting file:" line names v1's folder.
TEST_F(ReadmeBatch, SideBySideRunsKeepTheVersionTheBatchStartedWith) {
  const std::string root = Study("xargs", kSubjects);
  TwoVersionsBehindALink(root);
  if (HasFatalFailure()) return;
  const ProcessResult r = RunWithPath(batch, root, root + "/bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs::read_symlink(root + "/model"), "v2") << "the link was not switched during the batch";
  ExpectVersion1sLabels(root, root + "/out");
  EXPECT_EQ(LinesHolding(r.out, "setting file:"),
            std::vector<std::string>(kSubjects.size(), Version1sSettingLine(root)));
}

// The SLURM submission lines and "segment.sh", the tasks run one after another; the second
// task switches the link and writes "list.txt" anew in reverse order. Every task segments
// the volume that its line of the list named at submission, with v1, and writes its log to
// "logs/4242_<task>.out", whose "setting file:" line names v1's folder.
TEST_F(ReadmeBatch, ArrayTasksKeepTheVersionAndTheListOfTheirSubmission) {
  const std::string root = Study("slurm", kSubjects);
  TwoVersionsBehindALink(root);
  if (HasFatalFailure()) return;
  WriteFileText(root + "/segment.sh", script);
  const ProcessResult r = RunWithPath(submission, root, root + "/bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Submitted batch job 4242\ntask 1: status 0\ntask 2: status 0\ntask 3: status 0\ntask 4: status 0\n");
  EXPECT_EQ(fs::read_symlink(root + "/model"), "v2") << "the link was not switched during the batch";
  EXPECT_EQ(TextLines(ReadFileText(root + "/list.txt")).front(),
            fs::canonical(root).string() + "/test/with blank.brain.hdr")
      << "list.txt was not written anew during the batch";
  ExpectVersion1sLabels(root, root + "/out");
  for (size_t task = 1; task <= kSubjects.size(); ++task) {
    const std::string log = root + "/logs/4242_" + std::to_string(task) + ".out";
    ASSERT_TRUE(fs::exists(log)) << log;
    EXPECT_EQ(LinesHolding(ReadFileText(log), "setting file:"), std::vector<std::string>{Version1sSettingLine(root)})
        << log;
  }
}

// Where the program is not on the PATH, the submission says so in one line and submits
// nothing: every task would fail with "command not found".
TEST_F(ReadmeBatch, ASubmissionWithoutTheProgramOnThePathSubmitsNothing) {
  const std::string root = Study("no-program", kSubjects);
  WriteSbatch(root + "/bin");
  WriteFileText(root + "/segment.sh", script);
  const ProcessResult r = RunWithPath(submission, root, root + "/bin");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");  // no "Submitted batch job"
  EXPECT_EQ(r.err, "segmenter is not on the PATH: see the export line above\n");
}

// A subject that cannot be read: the others are still segmented, its refusal is the one
// line on standard error, and the line ends with xargs's status 123, as README.md says,
// where the loop ends with 0, its last run having done its job. Its SLURM task ends
// non-zero, the refusal in its log, and the other tasks with 0.
TEST_F(ReadmeBatch, EndsNonZeroWhenOneSubjectCannotBeRead) {
  const std::string root = BrokenStudy("broken");
  const ProcessResult r = RunWithPath(batch, root);
  EXPECT_EQ(r.status, 123);
  EXPECT_EQ(r.err, kBrokenRefusal);
  for (const char* written : {"s2.seg.img", "with blank.seg.img"}) EXPECT_TRUE(fs::exists(root + "/out/" + written));
  EXPECT_FALSE(fs::exists(root + "/out/a broken.seg.img"));
  EXPECT_EQ(RunWithPath(loop, root).status, 0);

  WriteFileText(root + "/segment.sh", script);
  WriteSbatch(root + "/bin");
  const ProcessResult array =
      RunWithPath(submission, root, root + "/bin:" + fs::path(SEGMENTER_EXE).parent_path().string());
  EXPECT_EQ(array.out, "Submitted batch job 4242\ntask 1: status 1\ntask 2: status 0\ntask 3: status 0\n");
  EXPECT_NE(ReadFileText(root + "/logs/4242_1.out")
                .find("Cannot read the volume " + fs::canonical(root).string() + "/test/a broken.brain.hdr"),
            std::string::npos);
}

// On a model folder whose record is of version 1 each run that reads the model repeats one
// warning line; the README's filter at the end of the xargs line leaves the refusal alone on
// standard error, and the line's status as it was.
TEST_F(ReadmeBatch, FilterOfTheVersion1WarningLeavesTheRealErrors) {
  const std::string filter = ReadmeInlineCode("2> >(");
  ASSERT_NE(filter, "") << "README.md has no filter of standard error";
  const std::string root = BrokenStudy("version1");
  const std::string record = root + "/model/appearance/model_record.txt";
  WriteFileText(record, RecordOfVersion1(ReadFileText(record)));
  const ProcessResult warned = RunWithPath(batch, root);
  EXPECT_EQ(warned.status, 123);
  EXPECT_EQ(LinesHolding(warned.err, "warning: " + fs::canonical(root + "/model").string() +
                                          "/appearance/model_record.txt is a record of version 1")
                .size(),
            2u)  // one for each subject that is read
      << warned.err;
  // Standard error goes through a pipe that is read to its end, so that the filter's last
  // line is in though the shell does not wait for it.
  const ProcessResult filtered = RunWithPath(
      "{ " + batch.substr(0, batch.size() - 1) + " " + filter + "\n} 2>&1 > /dev/null | cat >&2; exit ${PIPESTATUS[0]}",
      root);
  EXPECT_EQ(filtered.status, 123);
  EXPECT_EQ(filtered.err, kBrokenRefusal);
}

}  // namespace
