#include "platform/NativePath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

// A path splits at its last "/" or "\" into the folder that holds the file and the file's
// name.
TEST(NativePathTest, APathSplitsIntoItsFolderAndItsFileName) {
  const struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"a/b\\c.img", "a/b", "c.img"},  {"a\\b/c.img", "a\\b", "c.img"}, {"c.img", ".", "c.img"},
      {"/c.img", "/", "c.img"},        {"a/", "a", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldingFolder(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
  }
}

TEST(NativePathTest, SameFileFollowsEveryPathToIt) {
  TempFolder tmp;
  fs::create_directories(tmp.file("d"));
  WriteFileText(tmp.file("x.img"), "voxels");
  WriteFileText(tmp.file("copy.img"), "voxels");
  fs::create_hard_link(tmp.file("x.img"), tmp.file("hard.img"));
  fs::create_symlink(tmp.file("x.img"), tmp.file("soft.img"));
  fs::create_symlink(tmp.file("none.img"), tmp.file("dangling.img"));
  const struct Case {
    const char* name;
    std::string other;
    bool same;
  } cases[] = {
      {"the same spelling", tmp.file("x.img"), true},
      {"backslashes", tmp.path() + "\\x.img", true},
      {"through a folder and back", tmp.file("d/../x.img"), true},
      {"a hard link", tmp.file("hard.img"), true},
      {"a symbolic link", tmp.file("soft.img"), true},
      {"another file of the same bytes", tmp.file("copy.img"), false},
      {"a missing file", tmp.file("none.img"), false},
      {"a link to a missing file", tmp.file("dangling.img"), false},
      {"an empty path", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFile(tmp.file("x.img"), c.other), c.same) << c.name;
    EXPECT_EQ(IsSameFile(c.other, tmp.file("x.img")), c.same) << c.name;
  }
  EXPECT_FALSE(IsSameFile(tmp.file("none.img"), tmp.file("none.img")));
}

// A path is missing only where the system says nothing is there; one that cannot be
// examined is not (where permissions bite: not when run as root).
TEST(NativePathTest, MissingPathIsOnlyWhatTheSystemSaysIsNotThere) {
  TempFolder tmp;
  fs::create_directories(tmp.file("d"));
  fs::create_directories(tmp.file("closed/inner"));
  WriteFileText(tmp.file("x.img"), "voxels");
  fs::create_symlink(tmp.file("none"), tmp.file("dangling"));
  fs::permissions(tmp.file("closed"), fs::perms::none);
  const bool permissionsBite = access(tmp.file("closed/inner").c_str(), F_OK) != 0;
  const struct Case {
    const char* name;
    std::string path;
    bool missing;
  } cases[] = {
      {"a folder", tmp.file("d"), false},
      {"a folder by backslashes", tmp.path() + "\\d", false},
      {"a file", tmp.file("x.img"), false},
      {"nothing", tmp.file("none"), true},
      {"a folder under nothing", tmp.file("none/d"), true},
      {"a folder under a file", tmp.file("x.img/d"), true},
      {"a link to nothing", tmp.file("dangling"), true},
      {"an empty path", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMissingPath(c.path), c.missing) << c.name;
  if (permissionsBite) {
    EXPECT_FALSE(IsMissingPath(tmp.file("closed/inner")));
  }
  fs::permissions(tmp.file("closed"), fs::perms::owner_all);
}

// A link to a file resolves to the file's own path, through a chain of links and
// backslashed spellings; a path that names nothing resolves to nothing.
TEST(NativePathTest, ResolvedPathIsWhereTheFileLies) {
  TempFolder tmp;
  fs::create_directories(tmp.file("d"));
  fs::create_directories(tmp.file("lk"));
  WriteFileText(tmp.file("d/x.img"), "voxels");
  fs::create_symlink("../d/x.img", tmp.file("lk/x.img"));
  fs::create_symlink("x.img", tmp.file("lk/y.img"));
  fs::create_directory_symlink("d", tmp.file("dl"));
  fs::create_symlink("../d/none.img", tmp.file("lk/dangling.img"));
  const std::string top = fs::canonical(tmp.path()).string();
  const struct Case {
    const char* name;
    std::string path;
    std::string resolved;
  } cases[] = {
      {"the file itself", tmp.file("d/x.img"), top + "/d/x.img"},
      {"a link to it", tmp.file("lk/x.img"), top + "/d/x.img"},
      {"a link to that link, backslashed", tmp.path() + "\\lk\\y.img", top + "/d/x.img"},
      {"through a linked folder and back", tmp.file("dl/../lk/x.img"), top + "/d/x.img"},
      {"a folder", tmp.file("dl"), top + "/d"},
      {"a missing file", tmp.file("d/none.img"), ""},
      {"a link to a missing file", tmp.file("lk/dangling.img"), ""},
      {"an empty path", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvedPath(c.path), c.resolved) << c.name;
}

// A folder holds a file where one of its entries is that file under any name (a hard
// link, or a symbolic link to it); a copy or a link to its folder is not the file.
TEST(NativePathTest, AFolderHoldsAFileUnderAnyOfItsNames) {
  TempFolder tmp;
  for (const char* folder : {"subj", "split", "soft", "copies", "out", "lone"})
    fs::create_directories(tmp.file(folder));
  WriteFileText(tmp.file("subj/x.img"), "voxels");
  WriteFileText(tmp.file("subj/y.img"), "other voxels");
  WriteFileText(tmp.file("lone/z.img"), "voxels of one name");
  fs::create_hard_link(tmp.file("subj/x.img"), tmp.file("split/renamed.img"));
  fs::create_symlink("../subj/y.img", tmp.file("soft/y.img"));
  fs::copy_file(tmp.file("subj/y.img"), tmp.file("copies/y.img"));
  fs::create_directory_symlink("subj", tmp.file("subj-link"));
  fs::create_symlink("lone/z.img", tmp.file("lone-link.img"));
  for (int n = 0; n < 50; ++n) WriteFileText(tmp.file("out/o" + std::to_string(n) + ".img"), "labels");
  const struct Case {
    const char* name;
    std::string folder;
    std::vector<std::string> files;
    bool holds;
  } cases[] = {
      {"the folder where it lies", tmp.file("subj"), {tmp.file("subj/x.img")}, true},
      {"a folder with a hard link to it", tmp.file("split"), {tmp.file("subj/x.img")}, true},
      {"the file named by its hard link", tmp.file("subj"), {tmp.file("split/renamed.img")}, true},
      {"the folder named through a link", tmp.file("subj-link"), {tmp.file("split/renamed.img")}, true},
      {"the second of two files", tmp.file("split"), {tmp.file("subj/y.img"), tmp.file("subj/x.img")}, true},
      {"a file of one name, named by a link", tmp.file("lone"), {tmp.path() + "\\lone-link.img"}, true},
      // Each file keeps its own identity when one before it is missing.
      {"a missing file, then a file of one name named by a link", tmp.file("lone"),
       {tmp.file("lone/none.img"), tmp.file("lone-link.img")}, true},
      {"a folder of other files", tmp.file("out"), {tmp.file("subj/x.img")}, false},
      {"a symbolic link to the file", tmp.file("soft"), {tmp.file("subj/y.img")}, true},
      {"a copy of the file", tmp.file("copies"), {tmp.file("subj/y.img")}, false},
      {"a file of one name elsewhere", tmp.file("subj"), {tmp.file("lone/z.img")}, false},
      {"a missing file", tmp.file("subj"), {tmp.file("subj/none.img")}, false},
      {"a missing folder", tmp.file("none"), {tmp.file("subj/x.img")}, false},
      {"a file as the folder", tmp.file("subj/x.img"), {tmp.file("subj/x.img")}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SearchFolderFor(c.folder, c.files) == FolderSearch::kHolds, c.holds) << c.name;
}

// A folder search also takes a symbolic link (or a chain of them) to a file as the file,
// under the file's own name or another; links that lead elsewhere or nowhere are not.
TEST(NativePathTest, AFolderSearchFindsAFileThroughALinkUnderAnyName) {
  TempFolder tmp;
  for (const char* folder : {"raw", "same-name", "other-name", "chain", "outputs"})
    fs::create_directories(tmp.file(folder));
  WriteFileText(tmp.file("raw/scan.img"), "voxels");
  WriteFileText(tmp.file("raw/other.img"), "other voxels");
  fs::create_symlink("../raw/scan.img", tmp.file("same-name/scan.img"));
  fs::create_symlink("../raw/scan.img", tmp.file("other-name/s.brain.img"));
  fs::create_symlink("b.img", tmp.file("chain/a.img"));
  fs::create_symlink("../raw/scan.img", tmp.file("chain/b.img"));
  for (int n = 0; n < 50; ++n) WriteFileText(tmp.file("outputs/o" + std::to_string(n) + ".img"), "labels");
  fs::create_symlink("../raw/other.img", tmp.file("outputs/other.img"));
  fs::create_symlink("none.img", tmp.file("outputs/dangling.img"));
  fs::create_symlink("loop.img", tmp.file("outputs/loop.img"));
  fs::create_directory_symlink("../raw", tmp.file("outputs/raw"));
  const struct Case {
    const char* name;
    std::string folder;
    std::vector<std::string> files;
    FolderSearch found;
  } cases[] = {
      {"a link under the file's name", tmp.file("same-name"), {tmp.file("raw/scan.img")}, FolderSearch::kHolds},
      {"a link under another name", tmp.file("other-name"), {tmp.file("raw/scan.img")}, FolderSearch::kHolds},
      {"a chain of links", tmp.file("chain"), {tmp.file("raw/none.img"), tmp.file("raw/scan.img")},
       FolderSearch::kHolds},
      {"links elsewhere, nowhere and to a folder", tmp.file("outputs"), {tmp.file("raw/scan.img")},
       FolderSearch::kHoldsNot},
      {"a missing file", tmp.file("other-name"), {tmp.file("raw/none.img")}, FolderSearch::kHoldsNot},
      {"a missing folder", tmp.file("none"), {tmp.file("raw/scan.img")}, FolderSearch::kHoldsNot},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchFolderFor(c.folder, c.files), c.found) << c.name;
}

// A link that leads to nothing names the place where writing through it creates a file,
// followed as the system follows it (each target read beside the folder where its link
// really lies); the same place by another spelling has the same entry path.
TEST(NativePathTest, ADanglingLinkEndsWhereWritingThroughItCreatesAFile) {
  TempFolder tmp;
  for (const char* folder : {"model/appearance", "shared/appearance", "far"}) fs::create_directories(tmp.file(folder));
  WriteFileText(tmp.file("far/there.3dm"), "voxels");
  fs::create_symlink("../../far/k.3dm", tmp.file("model/appearance/known.3dm"));
  fs::create_symlink("../../far/step", tmp.file("model/appearance/chain.3dm"));
  fs::create_symlink("e.3dm", tmp.file("far/step"));
  fs::create_symlink("../far/shared.3dm", tmp.file("shared/appearance/up.3dm"));  // ".." of the real folder
  fs::create_directory_symlink("../shared/appearance", tmp.file("model/linked"));
  fs::create_symlink("../../far/there.3dm", tmp.file("model/appearance/existing.3dm"));
  fs::create_symlink("loop-b", tmp.file("far/loop-a"));
  fs::create_symlink("loop-a", tmp.file("far/loop-b"));
  fs::create_directory_symlink("far", tmp.file("far-link"));
  // Chains of 40 and 41 links to a missing name: Linux follows at most 40 in one look-up.
  for (int length : {40, 41}) {
    const std::string chain = "far/chain" + std::to_string(length) + "-";
    for (int n = 1; n < length; ++n)
      fs::create_symlink("chain" + std::to_string(length) + "-" + std::to_string(n + 1),
                         tmp.file(chain + std::to_string(n)));
    fs::create_symlink("end" + std::to_string(length) + ".3dm", tmp.file(chain + std::to_string(length)));
  }
  const std::string top = fs::canonical(tmp.path()).string();
  const struct Case {
    const char* name;
    std::string path;
    std::string end;
  } cases[] = {
      {"a link to a missing file", tmp.file("model/appearance/known.3dm"), top + "/far/k.3dm"},
      {"a chain of two links", tmp.file("model/appearance/chain.3dm"), top + "/far/e.3dm"},
      {"a link in a linked folder", tmp.file("model/linked/up.3dm"), top + "/shared/far/shared.3dm"},
      {"backslashes", tmp.path() + "\\model\\appearance\\known.3dm", top + "/far/k.3dm"},
      {"a link to a file", tmp.file("model/appearance/existing.3dm"), ""},
      {"a file", tmp.file("far/there.3dm"), ""},
      {"a folder", tmp.file("far"), ""},
      {"a missing path", tmp.file("far/none.3dm"), ""},
      {"a loop of links", tmp.file("far/loop-a"), ""},
      {"a chain of 40 links", tmp.file("far/chain40-1"), top + "/far/end40.3dm"},
      {"a chain of 41 links", tmp.file("far/chain41-1"), ""},
      {"a chain of 40 links through a linked folder", tmp.file("far-link/chain40-1"), ""},
      {"an empty path", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DanglingLinkEnd(c.path), c.end) << c.name;
  // What the system does with the chains: it refuses 41 links, those of the folders on
  // the way included, and creates the end of 40.
  for (const char* refused : {"far/chain41-1", "far-link/chain40-1"}) {
    errno = 0;
    EXPECT_EQ(std::fopen(tmp.file(refused).c_str(), "w"), nullptr) << refused;
    EXPECT_EQ(errno, ELOOP) << refused;
  }
  EXPECT_FALSE(fs::exists(tmp.file("far/end41.3dm")));
  EXPECT_FALSE(fs::exists(tmp.file("far/end40.3dm")));
  std::FILE* written = std::fopen(tmp.file("far/chain40-1").c_str(), "w");
  ASSERT_NE(written, nullptr);
  std::fclose(written);
  EXPECT_TRUE(fs::is_regular_file(tmp.file("far/end40.3dm")));
  EXPECT_EQ(EntryPath(tmp.file("far-link/../far/./k.3dm")), top + "/far/k.3dm");
  EXPECT_EQ(EntryPath(tmp.file("far/missing/../k.3dm")), top + "/far/k.3dm");
  EXPECT_EQ(EntryPath(tmp.file("far/loop-a")), top + "/far/loop-a");  // the entry itself, not followed
  EXPECT_EQ(EntryPath(tmp.file("far/")), "");
}

TEST(NativePathTest, UniqueFilesAreNewAndNeverAnExistingOne) {
  TempFolder tmp;
  const std::string prefix = tmp.path() + "\\out.partial-";
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string name = CreateUniqueFile(tmp.path() + "\\out", ".partial-", ".img");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".img") << name;
    EXPECT_TRUE(fs::is_regular_file(NativePath(name))) << name;
    EXPECT_EQ(fs::file_size(NativePath(name)), 0u) << name;
    // A file that is there already is left alone: the next name is another one.
    WriteFileText(NativePath(name), "taken");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& name : names) EXPECT_EQ(ReadFileText(NativePath(name)), "taken");

  // Nowhere to create it: a missing folder, or a folder path under a regular file.
  EXPECT_EQ(CreateUniqueFile(tmp.file("missing/out"), ".", ".img"), "");
  WriteFileText(tmp.file("plain"), "x");
  EXPECT_EQ(CreateUniqueFile(tmp.file("plain/out"), ".", ".img"), "");
}

TEST(NativePathTest, FitFileNameCutsTheStemAtACharacterBoundary) {
  const struct Case {
    const char* name;
    std::string stem;
    std::string tail;
    size_t limit;
    std::string fitted;
  } cases[] = {
      {"fits", "out", ".partial-7-0.img", 255, "out.partial-7-0.img"},
      {"fits exactly", "abcdefghij", ".x", 12, "abcdefghij.x"},
      {"one byte over", "abcdefghij", ".x", 11, "abcdefghi.x"},
      {"cut after a whole character", "a\xC3\xA9" "b", ".t", 5, "a\xC3\xA9.t"},
      {"two-byte character at the cut", "abc\xC3\xA9", ".t", 6, "abc.t"},
      {"three-byte character at the cut", "a\xE2\x82\xAC" "b", "", 3, "a"},
      {"four-byte character at the cut", "x\xF0\x9F\x98\x80", "", 4, "x"},
      {"the stem goes whole", "abc", "12345", 5, "12345"},
      {"the tail alone is too long", "abc", "123456", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FitFileName(c.stem, c.tail, c.limit), c.fitted) << c.name;
}

TEST(NativePathTest, AUniqueFileBesideTheLongestNameFitsTheFolder) {
  // Beside an output name as long as the folder takes, the stem is cut so that the
  // whole file name fits; the mark, the unique part and the suffix stay.
  TempFolder tmp;
  const long limit = pathconf(tmp.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 20);
  const std::string stem(static_cast<size_t>(limit) - 4, 'n');
  const std::string tail = ".partial-" + std::to_string(getpid()) + "-0.hdr";
  const std::string name = CreateUniqueFile(tmp.path() + "\\" + stem, ".partial-", ".hdr");
  EXPECT_EQ(name, tmp.path() + "\\" + stem.substr(0, static_cast<size_t>(limit) - tail.size()) + tail);
  EXPECT_TRUE(fs::is_regular_file(NativePath(name)));
}
