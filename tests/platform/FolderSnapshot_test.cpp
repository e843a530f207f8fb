#include "platform/FolderSnapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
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
    EXPECT_EQ(folder.FirstChange().name, "");
    c.update(root);
    EXPECT_EQ(folder.Read("a").bytes, "old a");  // read once
    if (c.changed) {
      EXPECT_EQ(folder.FirstChange().name, "a");
    } else {
      EXPECT_EQ(folder.Read("b").bytes, "old b");  // from the folder it opened
      EXPECT_EQ(folder.FirstChange().name, "");
    }
  }
}

// What the snapshot first saw of a name (noted when the folder opened, looked at, or
// read) decides: a file written, replaced, removed or created after that is a change,
// also where the run read the new file, which it cannot tell apart by its bytes.
TEST(FolderSnapshotTest, AChangeAfterTheFirstSightIsSeenWhereverItFalls) {
  using Change = FolderSnapshot::Change;
  const struct {
    const char* name;
    std::function<void(FolderSnapshot& folder, const std::string& dir)> run;
    FolderSnapshot::EntryChange change;
  } cases[] = {
      {"nothing changes", [](FolderSnapshot& f, const std::string&) { f.Read("a"); f.Look("b"); }, {}},
      {"written over after the note, before the read",
       [](FolderSnapshot& f, const std::string& dir) {
         WriteFileText(dir + "/b", "new b");
         EXPECT_EQ(f.Read("b").bytes, "new b");
       },
       {"b", Change::kWritten}},
      {"mode and links moved after the note, before the read",  // no byte can have moved
       [](FolderSnapshot& f, const std::string& dir) {
         fs::permissions(dir + "/b", fs::perms::group_write, fs::perm_options::add);
         fs::create_hard_link(dir + "/b", dir + "/b.link");
         EXPECT_EQ(f.Read("b").bytes, "old b");
       },
       {}},
      {"written over after the note, before the read, its bytes vouched for",
       [](FolderSnapshot& f, const std::string& dir) {
         WriteFileText(dir + "/b", "new b");
         EXPECT_EQ(f.Read("b").bytes, "new b");
         f.Vouch("b");
       },
       {}},
      {"replaced after the read",
       [](FolderSnapshot& f, const std::string& dir) {
         f.Read("a");
         WriteFileText(dir + "/a.tmp", "new a");
         fs::rename(dir + "/a.tmp", dir + "/a");
       },
       {"a", Change::kWritten}},
      {"written in place with the same size and time",  // the change time still moves
       [](FolderSnapshot& f, const std::string& dir) {
         f.Read("a");
         const auto time = fs::last_write_time(dir + "/a");
         WriteFileText(dir + "/a", "AAAAA");
         fs::last_write_time(dir + "/a", time);
       },
       {"a", Change::kWritten}},
      {"removed after the note", [](FolderSnapshot&, const std::string& dir) { fs::remove(dir + "/b"); },
       {"b", Change::kRemoved}},
      {"created where the note found nothing",  // missing for the run, which read nothing of it
       [](FolderSnapshot& f, const std::string& dir) {
         WriteFileText(dir + "/c", "c");
         EXPECT_EQ(f.Read("c").error, ENOENT);
       },
       {"c", Change::kAppeared}},
      {"looked at, then created",
       [](FolderSnapshot& f, const std::string& dir) {
         EXPECT_EQ(f.Look("d"), ENOENT);
         WriteFileText(dir + "/d", "d");
       },
       {"d", Change::kAppeared}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFileText(tmp.file("a"), "old a");
    WriteFileText(tmp.file("b"), "old b");
    FolderSnapshot folder(tmp.path());
    folder.Note({"a", "b", "c"});
    c.run(folder, tmp.path());
    const FolderSnapshot::EntryChange change = folder.FirstChange();
    EXPECT_EQ(change.name, c.change.name);
    EXPECT_EQ(change.change, c.change.change);
  }
}

// A change is a change of bytes: a file the run read whose identity moved (a mode, a
// group, a time, a new inode) but whose bytes are those read is no change, and a look
// after it keeps the new identity. A file that was not read cannot be compared.
TEST(FolderSnapshotTest, AFileWhoseBytesStayIsNoChangeWhateverElseMoved) {
  using Change = FolderSnapshot::Change;
  const struct {
    const char* name;
    bool read;  // the run read "a" before the edit
    std::function<void(const std::string& dir)> edit;
    Change change;
  } cases[] = {
      {"its mode changed", true, [](const std::string& d) { fs::permissions(d + "/a", fs::perms::group_write, fs::perm_options::add); }, Change::kNone},
      {"its mode set as it was", true, [](const std::string& d) { fs::permissions(d + "/a", fs::perms::owner_read, fs::perm_options::add); }, Change::kNone},
      {"its time set", true, [](const std::string& d) { fs::last_write_time(d + "/a", fs::last_write_time(d + "/a") - std::chrono::hours(1)); }, Change::kNone},
      {"a hard link made", true, [](const std::string& d) { fs::create_hard_link(d + "/a", d + "/snap"); }, Change::kNone},
      {"its bytes written again", true, [](const std::string& d) { WriteFileText(d + "/a", "old a"); }, Change::kNone},
      {"replaced by a file of its bytes", true,
       [](const std::string& d) {
         WriteFileText(d + "/a.tmp", "old a");
         fs::rename(d + "/a.tmp", d + "/a");
       },
       Change::kNone},
      {"other bytes of its size", true, [](const std::string& d) { WriteFileText(d + "/a", "new a"); }, Change::kWritten},
      {"other bytes of another size", true, [](const std::string& d) { WriteFileText(d + "/a", "a"); }, Change::kWritten},
      {"not read, its mode changed", false, [](const std::string& d) { fs::permissions(d + "/a", fs::perms::group_write, fs::perm_options::add); }, Change::kWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFileText(tmp.file("a"), "old a");
    FolderSnapshot folder(tmp.path());
    folder.Note({"a"});
    if (c.read) {
      ASSERT_EQ(folder.Read("a").bytes, "old a");
      folder.Release("a");  // compared by the digest kept from the bytes read
    }
    c.edit(tmp.path());
    EXPECT_EQ(folder.FirstChange().change, c.change);
    EXPECT_EQ(folder.FirstChange().change, c.change);  // the second look as the first
  }
}

// Once the run's work depends on some of the files only, a change of the others is none
// of its business.
TEST(FolderSnapshotTest, WatchOnlyLeavesTheOtherNamesAlone) {
  TempFolder tmp;
  WriteFileText(tmp.file("a"), "a");
  WriteFileText(tmp.file("b"), "b");
  FolderSnapshot folder(tmp.path());
  folder.Note({"a", "b", "c"});
  folder.Read("a");
  folder.WatchOnly({"a", "c"});
  WriteFileText(tmp.file("b"), "bigger b");
  EXPECT_EQ(folder.FirstChange().name, "");
  WriteFileText(tmp.file("c"), "c");
  EXPECT_EQ(folder.FirstChange().name, "c");
  EXPECT_EQ(folder.FirstChange().change, FolderSnapshot::Change::kAppeared);
}

// What the note saw of each entry answers later questions without a look: the file of a
// device and inode, and the links that lead nowhere.
TEST(FolderSnapshotTest, TheNoteTellsFilesByIdentityAndLinksThatLeadNowhere) {
  TempFolder tmp;
  WriteFileText(tmp.file("a"), "a");
  fs::create_symlink("nothing", tmp.file("dangling"));
  fs::create_symlink("a", tmp.file("link"));
  FolderSnapshot folder(tmp.path());
  folder.Note({"a", "dangling", "link", "missing"});
  struct stat st {};
  ASSERT_EQ(stat(tmp.file("a").c_str(), &st), 0);
  EXPECT_EQ(folder.NameOfFile(st.st_dev, st.st_ino), "a");  // the first name seen of it
  EXPECT_EQ(folder.NameOfFile(st.st_dev, st.st_ino + 1000000), "");
  EXPECT_EQ(folder.DanglingNames(), std::vector<std::string>{"dangling"});
}

// A refusal watches the folder a moment: an entry written, created or removed meanwhile
// is named as soon as it is seen; a folder that stays as it is gives nothing once the
// moment is over.
TEST(FolderSnapshotTest, ChangeWithinNamesWhatAnUpdateWritesMeanwhile) {
  using Change = FolderSnapshot::Change;
  const struct {
    const char* name;
    std::function<void(const std::string& dir)> update;  // from another thread, after a moment
    FolderSnapshot::EntryChange change;
  } cases[] = {
      {"nothing", nullptr, {}},
      {"a file written", [](const std::string& d) { WriteFileText(d + "/b", "new b"); }, {"b", Change::kWritten}},
      {"a file created", [](const std::string& d) { WriteFileText(d + "/.b.part", "b"); }, {".b.part", Change::kAppeared}},
      {"a file removed", [](const std::string& d) { fs::remove(d + "/a"); }, {"a", Change::kRemoved}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFileText(tmp.file("a"), "a");
    WriteFileText(tmp.file("b"), "b");
    const FolderSnapshot folder(tmp.path());
    std::thread update([&] {
      if (!c.update) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.update(tmp.path());
    });
    // Long enough for the update however busy the machine: it ends the wait.
    const FolderSnapshot::EntryChange change = folder.ChangeWithin(c.update ? 600.0 : 0.2);
    update.join();
    EXPECT_EQ(change.name, c.change.name);
    EXPECT_EQ(change.change, c.change.change);
  }
}

// Whether the folder's path still leads to the folder that was opened.
TEST(FolderSnapshotTest, TellsWhatBecameOfTheFoldersPath) {
  using State = FolderSnapshot::FolderState;
  const struct {
    const char* name;
    std::function<void(const std::string& root)> update;  // "m" is the name opened, a link to "v1"
    State state;
  } cases[] = {
      {"as it was", [](const std::string&) {}, State::kAsOpened},
      {"a link switched",
       [](const std::string& root) {
         fs::create_directory_symlink("v2", root + "/m.tmp");
         fs::rename(root + "/m.tmp", root + "/m");
       },
       State::kElsewhere},
      {"a link switched and the old folder removed",
       [](const std::string& root) {
         fs::create_directory_symlink("v2", root + "/m.tmp");
         fs::rename(root + "/m.tmp", root + "/m");
         fs::remove_all(root + "/v1");
       },
       State::kElsewhere},
      {"the folder removed", [](const std::string& root) { fs::remove_all(root + "/v1"); }, State::kRemoved},
      {"the folder renamed away", [](const std::string& root) { fs::rename(root + "/v1", root + "/v0"); },
       State::kGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    fs::create_directory(tmp.file("v1"));
    fs::create_directory(tmp.file("v2"));
    fs::create_directory_symlink("v1", tmp.file("m"));
    FolderSnapshot folder(tmp.file("m"));
    c.update(tmp.path());
    EXPECT_EQ(folder.FolderNow(), c.state);
  }
}

// A file above its reader's limit is refused from its size, before any byte is read:
// a sparse file of 3 GiB costs neither the time nor the memory of reading it. Where the
// bytes do not fit in the memory the process may take, the read says so.
TEST(FolderSnapshotTest, AFileAboveItsLimitOrBeyondMemoryIsNotRead) {
  TempFolder tmp;
  constexpr int64_t kHuge = int64_t{3} << 30;
  { std::ofstream(tmp.file("huge")); }
  fs::resize_file(tmp.file("huge"), kHuge);
  FolderSnapshot folder(tmp.path());
  const auto start = std::chrono::steady_clock::now();
  const FolderSnapshot::File& file = folder.Read("huge", 1 << 20);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  EXPECT_EQ(file.error, EFBIG);
  EXPECT_EQ(file.size, kHuge);
  EXPECT_EQ(file.bytes.capacity() < 1000, true);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // both reserve far more address space
  const ProcessResult r = RunInChild([&] {
    const rlimit limit = {200 << 20, 200 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    FolderSnapshot child(tmp.path());
    const FolderSnapshot::File& read = child.Read("huge");
    _exit(read.error == ENOMEM && read.size == kHuge && read.bytes.empty() ? 0 : 4);
  });
  EXPECT_EQ(r.status, 0);
#endif
}

// A limit that the file's head sets: a volume is read no further than its head states.
TEST(FolderSnapshotTest, AFileLargerThanItsHeadStatesIsNotRead) {
  TempFolder tmp;
  WriteFileText(tmp.file("whole"), "3abc");
  WriteFileText(tmp.file("long"), "3abcd");
  WriteFileText(tmp.file("headless"), "xabc");
  FolderSnapshot::HeadLimit head;
  head.headBytes = 1;
  head.most = [](const std::string& bytes) -> int64_t {
    return bytes.size() == 1 && bytes[0] >= '0' && bytes[0] <= '9' ? 1 + (bytes[0] - '0') : -1;
  };
  FolderSnapshot folder(tmp.path());
  EXPECT_EQ(folder.Read("whole", FolderSnapshot::kWhole, &head).bytes, "3abc");
  const FolderSnapshot::File& longer = folder.Read("long", FolderSnapshot::kWhole, &head);
  EXPECT_EQ(longer.error, EFBIG);
  EXPECT_EQ(longer.size, 5);
  EXPECT_EQ(longer.stated, 4);
  EXPECT_EQ(longer.bytes, "3");  // the head, for the line that names it
  EXPECT_EQ(folder.Read("headless", FolderSnapshot::kWhole, &head).bytes, "xabc");  // its reader names it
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
