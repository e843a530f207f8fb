#include "platform/FolderSnapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/BinaryReader.h"
#include "platform/ByteStream.h"

namespace fs = std::filesystem;

namespace {

// What a read finds of each kind of entry, and the limit a reader sets.
TEST(FolderSnapshotTest, ReadsEachEntryAsItIs) {
  TempFolder tmp;
  WriteFileText(tmp.file("a"), "bytes");
  WriteFileText(tmp.file("big"), std::string(100, 'x'));
  fs::create_directory(tmp.file("folder"));
  ASSERT_EQ(mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  fs::create_symlink("a", tmp.file("link"));
  fs::create_symlink("nothing", tmp.file("dangling"));
  FolderSnapshot folder(tmp.path());
  ASSERT_EQ(folder.FolderError(), 0);
  const struct {
    const char* name;
    int64_t limit;
    int error;
    std::string bytes;
  } cases[] = {
      {"a", FolderSnapshot::kWhole, 0, "bytes"},
      {"link", FolderSnapshot::kWhole, 0, "bytes"},
      {"big", 100, 0, std::string(100, 'x')},
      {"missing", FolderSnapshot::kWhole, ENOENT, ""},
      {"dangling", FolderSnapshot::kWhole, ENOENT, ""},
      {"folder", FolderSnapshot::kWhole, EISDIR, ""},
      {"pipe", FolderSnapshot::kWhole, ENODEV, ""},  // named without being opened: no wait
      {"../a", FolderSnapshot::kWhole, ENOENT, ""},
      {"a\\b", FolderSnapshot::kWhole, ENOENT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderSnapshot::File& file = folder.Read(c.name, c.limit);
    EXPECT_EQ(file.error, c.error);
    EXPECT_EQ(file.bytes, c.bytes);
    EXPECT_EQ(file.Missing(), c.error == ENOENT);
  }
  FolderSnapshot limited(tmp.path());
  EXPECT_EQ(limited.Read("big", 99).error, EFBIG);
  EXPECT_EQ(limited.Read("big", 99).bytes, "");
  EXPECT_EQ(folder.PathOf("a"), tmp.path() + "\\a");
}

TEST(FolderSnapshotTest, AFolderThatCannotBeSearchedIsNamedAtOnce) {
  TempFolder tmp;
  WriteFileText(tmp.file("file"), "x");
  EXPECT_EQ(FolderSnapshot(tmp.file("missing")).FolderError(), ENOENT);
  EXPECT_EQ(FolderSnapshot(tmp.file("file")).FolderError(), ENOTDIR);
  EXPECT_EQ(FolderSnapshot("").FolderError(), ENOENT);
  EXPECT_EQ(FolderSnapshot(tmp.file("missing")).Read("a").error, ENOENT);
  if (geteuid() == 0) GTEST_SKIP() << "root searches any folder";
  fs::create_directory(tmp.file("closed"));
  WriteFileText(tmp.file("closed/a"), "x");
  fs::permissions(tmp.file("closed"), fs::perms::owner_read);
  EXPECT_EQ(FolderSnapshot(tmp.file("closed")).FolderError(), EACCES);
  fs::permissions(tmp.file("closed"), fs::perms::owner_all);
}

// The snapshot keeps what it read, and reads what it has not read yet from the folder it
// opened, whatever has become of the folder's name: the ways a shared model folder is
// updated while runs use it.
TEST(FolderSnapshotTest, KeepsToTheFolderItOpenedWhateverHappensToItsName) {
  const struct {
    const char* name;
    std::function<void(const std::string& root)> update;  // "m" is the name the snapshot opened
    bool changed;  // ChangedFile names "a" afterwards
  } cases[] = {
      {"renamed away, another renamed into its place",
       [](const std::string& root) {
         fs::rename(root + "/m", root + "/m.old");
         fs::rename(root + "/new", root + "/m");
       },
       false},
      {"a link switched to another folder",
       [](const std::string& root) {
         fs::create_directory_symlink("new", root + "/m.tmp");
         fs::rename(root + "/m.tmp", root + "/m");
       },
       false},
      {"written over in place",
       // Another size: a write within the clock's tick of the first one leaves the same
       // modification time.
       [](const std::string& root) {
         WriteFileText(root + "/v1/a", "newer a");
         WriteFileText(root + "/v1/b", "newer b");
       },
       true},
      {"replaced by new files",
       [](const std::string& root) {
         WriteFileText(root + "/v1/a.tmp", "new a");
         fs::rename(root + "/v1/a.tmp", root + "/v1/a");
         WriteFileText(root + "/v1/b.tmp", "new b");
         fs::rename(root + "/v1/b.tmp", root + "/v1/b");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string root = tmp.path();
    fs::create_directory(root + "/v1");
    fs::create_directory(root + "/new");
    WriteFileText(root + "/v1/a", "old a");
    WriteFileText(root + "/v1/b", "old b");
    WriteFileText(root + "/new/a", "new a");
    WriteFileText(root + "/new/b", "new b");
    // The folder is named through a link, so that a case can switch it.
    fs::create_directory_symlink("v1", root + "/m");
    FolderSnapshot folder(root + "/m");
    ASSERT_EQ(folder.Read("a").bytes, "old a");
    EXPECT_EQ(folder.ChangedFile(), "");
    c.update(root);
    EXPECT_EQ(folder.Read("a").bytes, "old a");  // read once
    if (c.changed) {
      EXPECT_EQ(folder.ChangedFile(), "a");
    } else {
      EXPECT_EQ(folder.Read("b").bytes, "old b");  // from the folder it opened
      EXPECT_EQ(folder.ChangedFile(), "");
    }
  }
}

TEST(FolderSnapshotTest, TextPassesOverAByteOrderMarkAndNamesUtf16) {
  TempFolder tmp;
  WriteFileText(tmp.file("bom"), "\xEF\xBB\xBF" "ModelType: 3\r\n");
  WriteFileText(tmp.file("plain"), "ModelType: 3\n");
  WriteFileText(tmp.file("partial"), "\xEF\xBB" "a");
  WriteFileBytes(tmp.file("utf16"), {0xFF, 0xFE, 'M', 0, 'o', 0});
  FolderSnapshot folder(tmp.path());
  EXPECT_EQ(folder.ReadText("bom", 100).bytes, "ModelType: 3\r\n");
  EXPECT_EQ(folder.ReadText("bom", 100).bytes, "ModelType: 3\r\n");  // the mark is taken off once
  EXPECT_EQ(folder.ReadText("plain", 100).bytes, "ModelType: 3\n");
  EXPECT_EQ(folder.ReadText("plain", 100).textFault, "");
  EXPECT_EQ(folder.ReadText("partial", 100).bytes, "\xEF\xBB" "a");  // not a whole mark: kept
  EXPECT_EQ(folder.ReadText("utf16", 100).textFault,
            "it is UTF-16 text, as Windows PowerShell saves text; save it as UTF-8 or ASCII text");
}

// A run drops a file's bytes once it has built what it needs of them: the memory goes.
TEST(FolderSnapshotTest, ReleaseGivesTheBytesBack) {
  TempFolder tmp;
  WriteFileText(tmp.file("tree"), std::string(1 << 20, 't'));
  FolderSnapshot folder(tmp.path());
  ASSERT_EQ(folder.Read("tree").size, 1 << 20);
  folder.Release("tree");
  const FolderSnapshot::File& file = folder.Read("tree");
  EXPECT_TRUE(file.released);
  EXPECT_EQ(file.error, 0);
  EXPECT_EQ(file.bytes, "");
  EXPECT_LT(file.bytes.capacity(), 1000u);
}

// A reader over the bytes in memory measures what remains, as over a file.
TEST(ByteStreamTest, ReadsAndSeeksInPlace) {
  const std::string bytes("\x01\x00\x02\x00\x00\x00tail", 10);
  ByteStream in(bytes);
  BinaryReader reader(in);
  EXPECT_EQ(reader.remaining(), 10);
  int16_t a = 0;
  int32_t b = 0;
  ASSERT_TRUE(reader.i16(a));
  ASSERT_TRUE(reader.i32(b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(reader.remaining(), 4);
  char tail[5] = {};
  EXPECT_FALSE(reader.bytes(tail, 5));  // more than remains
  ByteStream again(bytes);
  again.seekg(6);
  std::string rest;
  again >> rest;
  EXPECT_EQ(rest, "tail");
  again.clear();
  again.seekg(-2, std::ios::end);
  EXPECT_EQ(again.get(), 'i');
  again.seekg(11);
  EXPECT_TRUE(again.fail());
}

}  // namespace
