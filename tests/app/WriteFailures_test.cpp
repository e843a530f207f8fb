// Writes that fail on the program's roads: under a file size limit (`ulimit -f`, which
// the program takes as a full disk) and onto a full disk (a small tmpfs mounted in a
// mount namespace of the test's own). The run ends with status 1 and one line on
// standard error that names the file the user asked for (never a source file of the
// program, never a temporary file) with the system's reason, and leaves nothing half-done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../models/ModelFolderFixture.h"
#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

// A study that needs no training before a segmentation (WriteHandMadeStudy), its subject
// to segment "test.brain".
class WriteFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    WriteHandMadeStudy(root, "test");
  }
  static void TearDownTestSuite() { folder.reset(); }

  static std::string Root() { return folder->path(); }

  static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> WriteFailures::folder;

// No line of `text` names a source file of the program or a temporary file.
::testing::AssertionResult NamesNoProgramOrTemporaryFile(const std::string& text) {
  for (const char* name : {".cpp", ".partial"}) {
    if (text.find(name) != std::string::npos) return ::testing::AssertionFailure() << "names " << name << ": " << text;
  }
  return ::testing::AssertionSuccess();
}

// The path of util-linux's unshare, empty where there is none.
std::string UnshareProgram() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

// The training's first file beyond the limit of 4 KiB is the first subject's labels as
// "mri_intensity_common.3dm" (8198 bytes): the write fails as on a full disk, whether
// the limit's signal is at its default or ignored.
TEST_F(WriteFailures, ATrainingBeyondTheFileSizeLimitNamesTheFileAndTheReason) {
  for (const LimitedShell& c : FileSizeLimitedShells()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Root() + "/T");
    const ProcessResult r =
        RunProcess({"/bin/bash", "-c", c.command, SEGMENTER_EXE, "-r", "1", "-n", "2", "-t", "1", "src", "T"}, Root());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Unable to write T/mri_intensity_common.3dm: File too large\n");
    EXPECT_TRUE(NamesNoProgramOrTemporaryFile(r.out + r.err));
    EXPECT_EQ(Debris(Root() + "/T"), std::vector<std::string>{});
  }
}

// A segmentation onto a full disk: a tmpfs of 64 KiB, mounted (as root) in a mount
// namespace of the run's own, filled up before the run (so that the output's header
// cannot be written), or all but one page (so that the header is written and the voxel
// file is not). The one line names the output with the system's reason; the folder is
// left empty, without the pair's temporary files.
TEST_F(WriteFailures, ASegmentationOntoAFullDiskNamesTheOutputAndTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system for a full disk needs root";
  const std::string unshare = UnshareProgram();
  if (unshare.empty()) GTEST_SKIP() << "no unshare program to make a mount namespace";
  const std::string disk = Root() + "/disk";
  fs::create_directories(disk);
  const ProcessResult probe =
      RunProcess({unshare, "-m", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$0\"", disk}, Root());
  if (probe.status != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here (status " << probe.status << "): " << probe.err;
  }
  // "$1" the mount point, "$2" the bytes that fill it before the run, then the run; what
  // the output's folder holds afterwards goes to "$1.left", beside the mount point.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 97\n"
      "mkdir \"$1/out\" || exit 98\n"
      "head -c \"$2\" /dev/zero > \"$1/filler\" 2>/dev/null\n"
      "mount=$1\n"
      "shift 2\n"
      "\"$@\"\n"
      "status=$?\n"
      "ls -A \"$mount/out\" > \"$mount.left\"\n"
      "exit $status\n";
  const std::string full = "1000000", onePageLeft = "61440";
  const struct Case {
    const char* name;
    std::string fill;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"no room for the header", full, {"-m", "model", "test.brain.hdr", "disk/out/o.img"},
       "Cannot write disk/out/o.img: No space left on device"},
      {"room for the header alone", onePageLeft, {"-m", "model", "test.brain.hdr", "disk/out/o.img"},
       "Cannot write disk/out/o.img: No space left on device"},
      {"a volume file, the atlas road", full, {"-a", "atlas.3dm", "test.brain.hdr", "disk/out/o.3dm"},
       "Cannot write disk/out/o.3dm: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(disk + ".left");
    std::vector<std::string> argv = {unshare, "-m", "/bin/sh", "-c", script, "sh", disk, c.fill, SEGMENTER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv, Root());
    ASSERT_NE(r.status, 97) << "the tmpfs did not mount: " << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, c.line + "\n") << r.out;
    EXPECT_TRUE(NamesNoProgramOrTemporaryFile(r.out + r.err));
    EXPECT_EQ(ReadFileText(disk + ".left"), "") << "left in the output's folder";
  }
}
