// A subject's Analyze header with its extents edited, one field at a time: read in the
// test's process and on the three roads of the program that read Analyze pairs
// (segmentation with a model, the "-a" atlas form, training). An extent 0 and extents
// the voxel file cannot hold are refused with status 1 and one line saying why, after
// the header's warnings and before the road's own line, all on standard error; a
// negative extent is read as its absolute value. A header file that is no Analyze header
// at all is named on each road before any work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../models/ModelFolderFixture.h"
#include "SyntheticSubject.h"
#include "TestSupport.h"
#include "volume/AnalyzeVolume.h"
#include "volume/HeapMatrix3D.h"

namespace fs = std::filesystem;

namespace {

using Shorts = HeapMatrix3D<short>;

constexpr int kSide = 16;

void SetExtents(const std::string& header, const std::vector<std::pair<int, int16_t>>& fields) {
  std::vector<uint8_t> bytes = ReadFileBytes(header);
  for (const auto& [offset, value] : fields) std::memcpy(bytes.data() + offset, &value, 2);
  WriteFileBytes(header, bytes);
}

// A study that needs no training before the roads run (WriteHandMadeStudy), its subject
// to segment "good.brain" with its labels "good.label".
class AnalyzeHeaderRoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempFolder>();
    const std::string root = folder->path();
    WriteHandMadeStudy(root, "good");
  }
  static void TearDownTestSuite() { folder.reset(); }

  static std::string Root() { return folder->path(); }
  static ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SEGMENTER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Root());
  }
  // The same with standard error on standard output ("2>&1"), so that `out` holds the
  // lines of both in the order the program printed them.
  static ProcessResult RunMerged(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SEGMENTER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, Root());
  }
  // "<stem>.hdr"/".img" as a copy of "<from>.hdr"/".img" with the header fields set.
  static void EditedPair(const std::string& from, const std::string& stem,
                         const std::vector<std::pair<int, int16_t>>& fields) {
    for (const char* ext : {".hdr", ".img"})
      fs::copy_file(Root() + "/" + from + ext, Root() + "/" + stem + ext, fs::copy_options::overwrite_existing);
    SetExtents(Root() + "/" + stem + ".hdr", fields);
  }

  static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> AnalyzeHeaderRoads::folder;

// dim[1], dim[2], dim[3]: the x, y and z extents.
constexpr int kX = 42, kY = 44, kZ = 46;

TEST_F(AnalyzeHeaderRoads, ZeroExtentsAndExtentsBeyondTheFileAreRefusedOnEveryRoad) {
  const std::string warnings = "WARNING: Illegal dimension\nWARNING: Note illegal values\n";
  const struct Case {
    const char* name;
    std::vector<std::pair<int, int16_t>> fields;
    bool warns;          // an extent <= 0 as stored
    std::string reason;  // the reader's line; "%s" is the voxel file as named
    // Both roads refuse a voxel file shorter than its header states before any work, in
    // one line: the bytes the header states (16 x 16 x 16 16-bit voxels are 8192 bytes);
    // 0 where the reader refuses the header itself.
    int64_t stated;
  } cases[] = {
      {"x extent 0", {{kX, 0}}, true, "Can not read %s: its header's extents 0 x 16 x 16 hold no voxel\n", 0},
      {"y extent 0", {{kY, 0}}, true, "Can not read %s: its header's extents 16 x 0 x 16 hold no voxel\n", 0},
      {"z extent 0", {{kZ, 0}}, true, "Can not read %s: its header's extents 16 x 16 x 0 hold no voxel\n", 0},
      {"every extent 0", {{kX, 0}, {kY, 0}, {kZ, 0}}, true,
       "Can not read %s: its header's extents 0 x 0 x 0 hold no voxel\n", 0},
      {"x extent 32767", {{kX, 32767}}, false, "file read error\n", 32767LL * 16 * 16 * 2},
      {"every extent 32767", {{kX, 32767}, {kY, 32767}, {kZ, 32767}}, false, "file read error\n",
       32767LL * 32767 * 32767 * 2},
      {"z extent -32768", {{kZ, -32768}}, true, "file read error\n", 16LL * 16 * 32768 * 2},
  };
  auto fill = [](std::string text, const std::string& name) {
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
  };
  auto headerLine = [](bool warns, const std::string& header) {
    return warns ? "invalid dimensions less than or equal to zero in header file " + header + "\n" : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string warned = c.warns ? warnings : "";

    // The reader in this process.
    EditedPair("good.brain", "bad.brain", c.fields);
    Shorts read;
    read.SetSize(2, 2, 2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = ReadAnalyze(Root() + "/bad.brain.hdr", read);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(read.NumElements(), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, headerLine(c.warns, Root() + "/bad.brain.hdr") + warned + fill(c.reason, Root() + "/bad.brain.img"));

    // Segmentation with the model, and the atlas form: the reader's lines, then the road's.
    const std::string early = "Cannot read the volume bad.brain.hdr: its voxel file bad.brain.img is shorter than its "
                              "header states (8192 of " + std::to_string(c.stated) + " bytes)\n";
    const std::string readerLines = headerLine(c.warns, "bad.brain.hdr") + warned + fill(c.reason, "bad.brain.img") +
                                    "Cannot read the volume bad.brain.hdr\n";
    const ProcessResult segment = RunMerged({"-m", "model", "bad.brain.hdr", "out.img"});
    EXPECT_EQ(segment.status, 1);
    EXPECT_EQ(segment.out, c.stated > 0 ? early
                                        : "setting file: model/appearance/setting.txt\nappearance models ok.\n" +
                                              readerLines);
    const ProcessResult atlas = RunMerged({"-a", "atlas.3dm", "bad.brain.hdr", "out.img"});
    EXPECT_EQ(atlas.status, 1);
    EXPECT_EQ(atlas.out, c.stated > 0 ? early : readerLines);
    EXPECT_FALSE(fs::exists(Root() + "/out.img"));
    EXPECT_FALSE(fs::exists(Root() + "/out.hdr"));

    // Training, with the second subject's volume edited: nothing is left behind.
    EditedPair("good.brain", "src/s1.brain", c.fields);
    const ProcessResult train = Run({"-r", "1", "-n", "2", "-t", "1", "src", "target"});
    EXPECT_EQ(train.status, 1);
    EXPECT_EQ(train.out, "");
    EXPECT_EQ(train.err, headerLine(c.warns, "src/s1.brain.hdr") + warned + fill(c.reason, "src/s1.brain.img") +
                             "Unable to read src/s1.brain.hdr\n");
    EXPECT_FALSE(fs::exists(Root() + "/target"));
  }

  // The atlas form's atlas given as a pair with an extent 0.
  EditedPair("good.label", "bad.label", {{kZ, 0}});
  const ProcessResult atlas = RunMerged({"-a", "bad.label.img", "good.brain.hdr", "out.img"});
  EXPECT_EQ(atlas.status, 1);
  EXPECT_NE(atlas.out.find(warnings + "Can not read bad.label.img: its header's extents 16 x 16 x 0 hold no voxel\n"
                           "Cannot read the volume bad.label.img\n"),
            std::string::npos)
      << atlas.out;
  EXPECT_FALSE(fs::exists(Root() + "/out.img"));
}

TEST_F(AnalyzeHeaderRoads, ANegativeExtentReadsAsItsAbsoluteValue) {
  // Each extent stored as -16 in turn: the same voxels as the pair as written, and the
  // same labels on both segmentation roads, after the header's warnings.
  Shorts good;
  ASSERT_TRUE(ReadAnalyze(Root() + "/good.brain.img", good));
  ASSERT_EQ(Run({"-m", "model", "good.brain.hdr", "good_model.img"}).status, 0);
  ASSERT_EQ(Run({"-a", "atlas.3dm", "good.brain.hdr", "good_atlas.img"}).status, 0);
  for (int field : {kX, kY, kZ}) {
    SCOPED_TRACE(field);
    EditedPair("good.brain", "neg.brain", {{field, -kSide}});
    Shorts read;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ReadAnalyze(Root() + "/neg.brain.img", read));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "invalid dimensions less than or equal to zero in header file " + Root() +
                  "/neg.brain.hdr\nWARNING: Illegal dimension\nWARNING: Note illegal values\n");
    EXPECT_TRUE(SameVoxels(read, good));
    if (field != kX) continue;  // one field is enough for the program's roads
    for (const char* road : {"model", "atlas"}) {
      const std::string out = std::string("neg_") + road + ".img";
      const ProcessResult r = road == std::string("model")
                                  ? Run({"-m", "model", "neg.brain.hdr", out})
                                  : Run({"-a", "atlas.3dm", "neg.brain.hdr", out});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadFileBytes(Root() + "/" + out), ReadFileBytes(Root() + "/good_" + road + ".img")) << road;
    }
  }
}

// Every path under the folder, for "nothing was written".
std::set<std::string> TreeNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).string());
  return names;
}

// A header file that is not an Analyze 7.5 header, of any length, is named in one line on
// standard error that says what it is and what to do, with status 1, before any work: on
// the model road before the model loads (nothing on standard output), on the "-a" road
// for the source and the atlas, and in training for any subject's volume or labels before
// anything is read or written. Nothing is written on any road.
TEST_F(AnalyzeHeaderRoads, AHeaderFileOfAnotherKindIsNamedBeforeAnyWorkOnEveryRoad) {
  const std::vector<uint8_t> good = ReadFileBytes(Root() + "/good.brain.hdr");
  ASSERT_EQ(good.size(), 348u);
  // A NIfTI-2 pair's header as its layout gives it: sizeof_hdr 540, the magic "ni2\0"
  // and "\r\n\032\n", the rest left 0.
  std::vector<uint8_t> nifti2 = HexBytes("1c020000 6e693200 0d0a1a0a");
  nifti2.resize(540);
  // The subject's own header compressed by gzip (a few dozen bytes).
  const ProcessResult gzipped = RunProcess({"/bin/gzip", "-c", "-n", Root() + "/good.brain.hdr"});
  ASSERT_EQ(gzipped.status, 0);
  const std::vector<uint8_t> gzip(gzipped.out.begin(), gzipped.out.end());
  ASSERT_LT(gzip.size(), 348u);
  std::vector<uint8_t> longer = good;
  longer.resize(352);
  std::vector<uint8_t> zeroSize = good;
  std::fill(zeroSize.begin(), zeroSize.begin() + 4, 0);

  const std::string copyAgain = "copy the volume again from where it came";
  const std::string converting = "as \"Converting NIfTI\" under \"Your own data\" in README.md shows";
  const struct Case {
    const char* name;
    std::vector<uint8_t> header;
    std::string why;  // after "its header <h> "
  } cases[] = {
      {"NIfTI-2", nifti2, "is a NIfTI-2 header, not an Analyze 7.5 header; convert the volume " + converting},
      {"gzip-compressed", gzip,
       "is gzip-compressed; segmenter reads Analyze 7.5 pairs uncompressed: decompress it, or convert the volume " +
           converting},
      {"empty", {}, "is empty; " + copyAgain},
      {"short", {'n', 'o', 't', ' ', 'a', ' ', 'h', 'e', 'a', 'd', 'e', 'r'},
       "is shorter than an Analyze header (12 of 348 bytes); " + copyAgain},
      {"longer", longer, "is 352 bytes, not the 348 of an Analyze 7.5 header; " + copyAgain + ", or convert it " +
                             converting},
      {"348 bytes, sizeof_hdr 0", zeroSize,
       "is not an Analyze 7.5 header (its first four bytes, 00 00 00 00, are not the header size 348 in either byte "
       "order); " + copyAgain + ", or convert it " + converting},
  };
  // "<stem>.hdr" holding `header` beside a copy of "<from>.img" (`stem` may be `from`).
  auto spoiled = [](const std::string& from, const std::string& stem, const std::vector<uint8_t>& header) {
    WriteFileBytes(stem + ".hdr", header);
    if (stem != from) fs::copy_file(from + ".img", stem + ".img", fs::copy_options::overwrite_existing);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spoiled(Root() + "/good.brain", Root() + "/bad.brain", c.header);
    spoiled(Root() + "/good.label", Root() + "/bad.label", c.header);
    // Training subjects of their own, the second subject's volume or the first's labels spoiled.
    for (const char* subject : {"s1.brain", "s0.label"}) {
      const std::string study = Root() + "/train-" + subject;
      fs::remove_all(study);
      fs::create_directories(study + "/src");
      WriteSyntheticSubjects(study + "/src", {0, 1}, 1, 2);
      spoiled(study + "/src/" + subject, study + "/src/" + subject, c.header);
    }
    const struct Road {
      std::vector<std::string> args;
      std::string folder;  // the working folder, under Root()
      std::string line;
    } roads[] = {
        {{"-m", "model", "bad.brain.hdr", "out.img"}, "",
         "Cannot read the volume bad.brain.hdr: its header bad.brain.hdr "},
        {{"-a", "atlas.3dm", "bad.brain.img", "out.img"}, "",
         "Cannot read the volume bad.brain.img: its header bad.brain.hdr "},
        {{"-a", "bad.label.img", "good.brain.hdr", "out.img"}, "",
         "Cannot read the atlas bad.label.img: its header bad.label.hdr "},
        {{"-r", "1", "-n", "2", "-t", "1", "src", "target"}, "/train-s1.brain",
         "Cannot read the volume src/s1.brain.hdr: its header src/s1.brain.hdr "},
        {{"-r", "1", "-n", "2", "-t", "1", "src", "target"}, "/train-s0.label",
         "Cannot read the volume src/s0.label.img: its header src/s0.label.hdr "},
    };
    for (const Road& road : roads) {
      SCOPED_TRACE(road.line);
      const std::string folder = Root() + road.folder;
      const std::set<std::string> before = TreeNames(folder);
      std::vector<std::string> argv = {SEGMENTER_EXE};
      argv.insert(argv.end(), road.args.begin(), road.args.end());
      const ProcessResult r = RunProcess(argv, folder);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, road.line + c.why + "\n");
      EXPECT_EQ(r.out, "");  // no "setting file:", no "appearance models ok."
      EXPECT_EQ(TreeNames(folder), before);
    }
  }
}

}  // namespace
