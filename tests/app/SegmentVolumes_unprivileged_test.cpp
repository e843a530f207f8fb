// Segmentation run by a user who owns neither the subjects nor the model: folders that
// can be written and searched but not listed, files that exist but cannot be read, and
// outputs that the system would not let the run write. Run as root, the program runs as
// the user "nobody" (65534); otherwise as the user running the tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TrainedModelFixture.h"

namespace fs = std::filesystem;

namespace {

using UnprivilegedRoad = TrainedModelFixture;

// The user "nobody", whom the program runs as where the tests run as root.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// The permission that lets the other user search a folder with these owners.
mode_t SearchBit(const struct stat& st) {
  if (st.st_uid == kOtherUser) return S_IXUSR;
  if (st.st_gid == kOtherGroup) return S_IXGRP;
  return S_IXOTH;
}

// Why the user the program runs as cannot work in `base` (reach it through folders it may
// search, run programs there), or "" where it can. The user of the tests is not checked
// for search: making its folder there shows that it reaches it.
std::string WhyNotReachable(const fs::path& base, bool anotherUser) {
  struct stat st {};
  if (stat(base.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (anotherUser)
    for (fs::path folder = base;; folder = folder.parent_path()) {
      if (stat(folder.c_str(), &st) != 0) return folder.string() + ": " + std::strerror(errno);
      if ((st.st_mode & SearchBit(st)) == 0)
        return (folder == base ? "it" : folder.string()) + " cannot be searched by the user nobody";
      if (folder == folder.root_path()) break;
    }
  struct statvfs volume {};
  if (statvfs(base.c_str(), &volume) != 0) return std::strerror(errno);
  if ((volume.f_flag & ST_NOEXEC) != 0) return "mounted noexec: the program copy could not run there";
  return "";
}

// A folder of mode 0755 that the user the program runs as can reach and run the program
// copy in, made in the first of the build tree's test-tmp, /var/tmp, /tmp and /dev/shm
// where that holds (/tmp may be mounted noexec, the build tree may lie under a folder the
// other user cannot search). No mode but those of the folder's own contents is changed,
// so a test killed on the way leaves no folder opened to anybody. Its contents are given
// their modes explicitly, whatever the umask, and removed with the object (every mode
// opened again first). Where no candidate holds, path() is empty and why() names each
// candidate's cause.
class ReachableFolder {
 public:
  explicit ReachableFolder(bool forAnotherUser) {
    std::error_code ec;
    fs::create_directories(SEGMENTER_TEST_TMP, ec);
    for (const char* candidate : {SEGMENTER_TEST_TMP, "/var/tmp", "/tmp", "/dev/shm"}) {
      const fs::path base = fs::weakly_canonical(candidate, ec);
      std::string why = ec ? ec.message() : WhyNotReachable(base, forAnotherUser);
      std::string name = base.string() + "/unprivileged-XXXXXX";
      if (why.empty() && mkdtemp(name.data()) == nullptr) why = std::strerror(errno);
      if (!why.empty()) {
        why_ += std::string(why_.empty() ? "" : "; ") + candidate + ": " + why;
        continue;
      }
      path_ = name;
      chmod(path_.c_str(), 0755);
      return;
    }
  }
  ~ReachableFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory() && !it->is_symlink()) chmod(it->path().c_str(), 0755);
    fs::remove_all(path_, ec);
  }
  ReachableFolder(const ReachableFolder&) = delete;
  ReachableFolder& operator=(const ReachableFolder&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// Copies the tree `from` to `to` with folders of mode 0755 and files of 0644.
void CopyOpen(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  chmod(to.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(to))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

void CopyPair(const std::string& from, const std::string& to) {
  for (const char* ext : {".hdr", ".img"}) {
    fs::copy_file(from + ext, to + ext);
    chmod((to + ext).c_str(), 0644);
  }
}

// Makes the folder and any missing parents, each of mode `mode` whatever the umask.
void MakeFolder(const std::string& path, mode_t mode) {
  const fs::path folder(path);
  if (!fs::exists(folder.parent_path())) MakeFolder(folder.parent_path().string(), mode);
  fs::create_directory(folder);
  chmod(path.c_str(), mode);
}

// Each case, as the other user, on both roads where both apply: a refusal is one line
// with status 1 before any work, and every subject's file keeps its bytes; an accepted
// run writes its own pair, in place of another user's where the user may replace it.
// The study layouts: "subj" holds a subject's own files and hard links to them elsewhere;
// "data/lnk" holds a scan's symbolic links under a subject's name ("s019.brain.hdr ->
// ../raw/s.brain.hdr") beside the real labels; "study" the usual layout, scans under
// their own names in "raw" ("sub-023_T1w.hdr") linked in under the subjects' names. Each
// of these folders can be written and searched but not listed (mode 0333), so a link to
// the source under another name cannot be ruled out there. The program copy and the
// folders lie in a folder the user reaches and may run programs in; where there is none,
// or the copy cannot run, the test is skipped with the cause.
TEST_F(UnprivilegedRoad, FoldersAndFilesTheUserMayNotReadOrReplaceAreNamedBeforeAnyWork) {
  const bool root = geteuid() == 0;
  const ReachableFolder reachable(root);
  if (reachable.path().empty()) GTEST_SKIP() << "no folder to work in: " << reachable.why();
  const std::string work = reachable.path();
  const std::string subject = Root() + "/test/s2";
  // The program, so that the other user can run it whatever the build tree's modes.
  fs::copy_file(SEGMENTER_EXE, work + "/segmenter");
  chmod((work + "/segmenter").c_str(), 0755);
  const int exe = ::open((work + "/segmenter").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(exe, 0);
  // Runs the program copy in the work folder, as the other user where the tests run as root.
  constexpr int kCannotChangeUser = 123, kCannotReach = 122, kCannotRun = 124;
  const auto runAsTheUser = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "segmenter");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Names the cause on stderr, with calls that allocate nothing (the child of a fork).
    const auto fail = [](int status, const char* what) {
      const char* why = strerrordesc_np(errno);
      for (const char* text : {what, why}) {
        const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
        static_cast<void>(written);  // a cause left out still skips
      }
      _exit(status);
    };
    return RunInChild([&] {
      if (root && (setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0))
        fail(kCannotChangeUser, "cannot change to the user nobody: ");
      if (chdir(work.c_str()) != 0) fail(kCannotReach, "cannot reach the work folder: ");
      fexecve(exe, argv.data(), environ);
      fail(kCannotRun, "cannot run the program copy: ");
    });
  };
  // The usage text, with status 1, shows that the program runs there.
  const ProcessResult probe = runAsTheUser({});
  if (probe.status == kCannotChangeUser || probe.status == kCannotReach || probe.status == kCannotRun) {
    close(exe);
    GTEST_SKIP() << probe.err << " (" << work << ")";
  }
  ASSERT_EQ(probe.status, 1) << probe.out << probe.err;
  CopyOpen(Root() + "/model", work + "/model");
  fs::copy_file(Root() + "/atlas.3dm", work + "/atlas.3dm");
  chmod((work + "/atlas.3dm").c_str(), 0644);
  for (const char* folder :
       {"/raw", "/raw0", "/hl", "/hl-renamed", "/readonly", "/subj", "/data/lnk", "/study", "/out"})
    MakeFolder(work + folder, 0755);
  CopyPair(subject + ".brain", work + "/raw/s.brain");
  CopyPair(subject + ".brain", work + "/raw/sub-023_T1w");
  CopyPair(subject + ".brain", work + "/raw0/s.brain");
  for (const char* ext : {".hdr", ".img"}) chmod((work + "/raw0/s.brain" + ext).c_str(), 0);
  CopyPair(subject + ".brain", work + "/subj/s.brain");
  std::vector<std::string> subjectFiles;
  for (const char* folder : {"/subj/s", "/data/lnk/s019", "/study/s023"}) {
    CopyPair(subject + ".label", work + folder + ".label");
    for (const char* ext : {".hdr", ".img"}) subjectFiles.push_back(work + folder + ".label" + ext);
  }
  for (const char* ext : {".hdr", ".img"}) {
    subjectFiles.push_back(work + "/subj/s.brain" + ext);
    fs::create_hard_link(work + "/subj/s.brain" + ext, work + "/hl/s.brain" + ext);
    fs::create_hard_link(work + "/subj/s.brain" + ext, work + "/hl-renamed/t.brain" + ext);
    fs::create_symlink(std::string("../../raw/s.brain") + ext, work + "/data/lnk/s019.brain" + ext);
    fs::create_symlink(std::string("../raw/sub-023_T1w") + ext, work + "/study/s023.brain" + ext);
  }
  // Model folders: one whose "appearance" cannot be searched, one whose atlas no one may read.
  CopyOpen(Root() + "/model", work + "/m-closed");
  chmod((work + "/m-closed/appearance").c_str(), 0666);
  CopyOpen(Root() + "/model", work + "/m-atlas0");
  chmod((work + "/m-atlas0/appearance/atlas.3dm").c_str(), 0);
  fs::copy_file(Root() + "/model/appearance/atlas.3dm", work + "/al0.3dm");
  chmod((work + "/al0.3dm").c_str(), 0);
  // A folder on the way that the user may not search, and a sticky folder (as /tmp) that
  // holds another user's output.
  MakeFolder(work + "/closed/deep", 0755);
  chmod((work + "/closed").c_str(), 0700);
  MakeFolder(work + "/st", 01777);
  for (const char* ext : {".hdr", ".img"}) {
    WriteFileText(work + "/st/o" + ext, "another user's labels");
    chmod((work + "/st/o" + ext).c_str(), 0644);
  }
  // The same in a sticky folder of the user's own, where the folder's owner may replace it.
  MakeFolder(work + "/own-st", 01777);
  for (const char* ext : {".hdr", ".img"}) {
    WriteFileText(work + "/own-st/o" + ext, "another user's labels");
    chmod((work + "/own-st/o" + ext).c_str(), 0644);
  }
  if (root && chown((work + "/own-st").c_str(), kOtherUser, kOtherGroup) != 0) FAIL() << std::strerror(errno);
  for (const char* folder : {"/subj", "/data/lnk", "/study", "/out"}) chmod((work + folder).c_str(), 0333);
  // Without write permission for anyone, so that it cannot be written by the user of the
  // tests either, where that user runs the program.
  chmod((work + "/readonly").c_str(), 0555);

  std::vector<std::vector<uint8_t>> bytes;
  for (const std::string& file : subjectFiles) bytes.push_back(ReadFileBytes(file));
  const std::string named = " exists and is named as a subject's volume";
  const auto unlisted = [](const std::string& folder, const std::string& source) {
    return ": the folder " + folder + " cannot be listed (Permission denied) to rule out that it holds the source " +
           source + " under another name; name another output";
  };
  const std::string denied = "cannot be opened: Permission denied";
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // the one line of a refusal; empty: the run writes its output
    bool otherOwner = false;  // the case needs a file of another user: only where the run changes user
    std::string written = "out/s.seg";  // the pair an accepted run writes
  } cases[] = {
      {"a hard link of the same name", {"-m", "model", "hl/s.brain.hdr", "subj/s.label.img"},
       "Cannot write subj/s.label.img: subj/s.label.img" + named},
      {"the atlas road, a hard link of the same name",
       {"-a", "atlas.3dm", "hl/s.brain.img", "subj/s.label.hdr"},
       "Cannot write subj/s.label.hdr: subj/s.label.hdr" + named},
      {"a hard link of another name", {"-m", "model", "hl-renamed/t.brain.hdr", "subj/s.label.img"},
       "Cannot write subj/s.label.img" + unlisted("subj", "hl-renamed/t.brain.hdr")},
      {"the atlas road, a hard link of another name",
       {"-a", "atlas.3dm", "hl-renamed/t.brain.img", "subj/s.label.hdr"},
       "Cannot write subj/s.label.hdr" + unlisted("subj", "hl-renamed/t.brain.img")},
      {"the scan linked in under another name", {"-m", "model", "raw/s.brain.hdr", "data/lnk/s019.label.img"},
       "Cannot write data/lnk/s019.label.img" + unlisted("data/lnk", "raw/s.brain.hdr")},
      {"the atlas road, the scan linked in under another name",
       {"-a", "atlas.3dm", "raw/s.brain.hdr", "data/lnk/s019.label.img"},
       "Cannot write data/lnk/s019.label.img" + unlisted("data/lnk", "raw/s.brain.hdr")},
      {"the study layout", {"-m", "model", "raw/sub-023_T1w.hdr", "study/s023.label.img"},
       "Cannot write study/s023.label.img" + unlisted("study", "raw/sub-023_T1w.hdr")},
      {"the atlas road, the study layout",
       {"-a", "atlas.3dm", "raw/sub-023_T1w.img", "study/s023.label.hdr"},
       "Cannot write study/s023.label.hdr" + unlisted("study", "raw/sub-023_T1w.img")},
      // The README's loop into such a folder, and its rerun, which replaces what it wrote.
      {"an output of another name into an unlisted folder", {"-m", "model", "raw/s.brain.hdr", "out/s.seg.hdr"}, ""},
      {"the same output again", {"-m", "model", "raw/s.brain.hdr", "out/s.seg.hdr"}, ""},
      // Files that are there and cannot be read are not called missing.
      {"an atlas no one may read", {"-a", "al0.3dm", "raw/s.brain.hdr", "o.img"},
       "Cannot read the atlas al0.3dm: it " + denied},
      {"a model whose atlas no one may read", {"-m", "m-atlas0", "raw/s.brain.hdr", "o.img"},
       "Cannot read the model file m-atlas0/appearance/atlas.3dm: it " + denied},
      {"a model whose appearance cannot be searched", {"-m", "m-closed", "raw/s.brain.hdr", "o.img"},
       "Cannot read the model folder m-closed/appearance: Permission denied"},
      {"the atlas of such a model", {"-a", "m-closed/appearance/atlas.3dm", "raw/s.brain.hdr", "o.img"},
       "Cannot read the atlas m-closed/appearance/atlas.3dm: it " + denied},
      {"a source no one may read", {"-m", "model", "raw0/s.brain.hdr", "o.img"},
       "Cannot read the volume raw0/s.brain.hdr: its header raw0/s.brain.hdr " + denied},
      // Outputs the system would not let the run write.
      {"an output folder that cannot be written", {"-m", "model", "hl/s.brain.hdr", "readonly/o.img"},
       "Cannot write readonly/o.img: the folder readonly cannot be written: Permission denied"},
      {"the atlas road, an output folder that cannot be written",
       {"-a", "atlas.3dm", "hl/s.brain.img", "readonly/o.hdr"},
       "Cannot write readonly/o.hdr: the folder readonly cannot be written: Permission denied"},
      {"an output folder behind one that cannot be searched", {"-m", "model", "raw/s.brain.hdr", "closed/deep/o.img"},
       "Cannot write closed/deep/o.img: the folder closed/deep cannot be reached: Permission denied", true},
      {"another user's output in a sticky folder", {"-m", "model", "raw/s.brain.hdr", "st/o.img"},
       "Cannot write st/o.img: st/o.img belongs to another user in the sticky folder st: Operation not permitted", true},
      {"the atlas road, another user's output in a sticky folder",
       {"-a", "atlas.3dm", "raw/s.brain.hdr", "st/o.hdr"},
       "Cannot write st/o.hdr: st/o.img belongs to another user in the sticky folder st: Operation not permitted",
       true},
      {"another user's output in the user's own sticky folder",
       {"-m", "model", "raw/s.brain.hdr", "own-st/o.img"}, "", true, "own-st/o"},
  };
  const uid_t user = root ? kOtherUser : geteuid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && !root) continue;  // the user's own files and folders
    const ProcessResult r = runAsTheUser(c.args);
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // The run's own pair: a header of 348 bytes, both files made by the user.
      for (const char* ext : {".hdr", ".img"}) {
        struct stat st {};
        ASSERT_EQ(stat((work + "/" + c.written + ext).c_str(), &st), 0) << c.written << ext;
        EXPECT_EQ(st.st_uid, user) << c.written << ext;
      }
      EXPECT_EQ(ReadFileBytes(work + "/" + c.written + ".hdr").size(), 348u);
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, c.line + "\n");
      EXPECT_EQ(r.out, "");
    }
    for (size_t i = 0; i < subjectFiles.size(); ++i)
      EXPECT_TRUE(ReadFileBytes(subjectFiles[i]) == bytes[i]) << subjectFiles[i] << " changed";
  }
  close(exe);
  EXPECT_EQ(ReadFileText(work + "/st/o.img"), "another user's labels");
}

}  // namespace
