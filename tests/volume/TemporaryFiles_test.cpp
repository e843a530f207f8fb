#include "volume/TemporaryFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/Fatal.h"
#include "platform/InterruptWatch.h"
#include "platform/NativePath.h"

namespace fs = std::filesystem;

// A temporary that took its final name is no longer the write's to remove: a file that
// another process makes under the temporary's name afterwards stays, whether the write
// ends on its own or the run ends on the fatal path. A temporary that was not renamed goes.
TEST(TemporaryFilesTest, ARenamedTemporaryIsNoLongerRemoved) {
  for (const bool fatal : {false, true}) {
    SCOPED_TRACE(fatal ? "fatal end" : "the write ends");
    TempFolder tmp;
    const std::string output = tmp.path() + "\\out.img";
    const auto write = [&] {
      auto temps = std::make_unique<TemporaryFiles>();
      const std::string renamed = temps->Make(output, ".img");
      const std::string left = temps->Make(output, ".hdr");
      const std::string partial = tmp.path() + "/out.partial-" + std::to_string(getpid());
      ASSERT_EQ(NativePath(renamed), partial + "-0.img");
      ASSERT_EQ(NativePath(left), partial + "-0.hdr");
      ASSERT_TRUE(temps->Rename(renamed, output));
      WriteFileText(partial + "-0.img", "another's");
      if (fatal) FatalExit(3, "");
      temps.reset();
    };
    if (fatal) {
      // The child's process id names its temporaries.
      const ProcessResult r = RunInChild(write);
      EXPECT_EQ(r.status, 3);
    } else {
      write();
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(fs::exists(tmp.file("out.img")));
    for (const std::string& name : names) {
      if (name != "out.img") {
        EXPECT_EQ(ReadFileText(tmp.file(name)), "another's") << name;
      }
    }
  }
}

#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer refuses new threads after a fork
// An interrupt whose end does not wait for a step of another thread that makes a
// temporary (a second signal cuts the wait short) leaves no temporary: a step stuck inside
// its held step once the file is made had it listed before making it, so the end's
// cleanup removes it; a step that makes its file only after that cleanup has swept the
// list removes the file itself.
TEST(TemporaryFilesTest, AnEndThatCutsTheWaitForAStepLeavesNoTemporary) {
  const struct Case {
    const char* name;
    bool madeBeforeTheSweep;
  } cases[] = {
      {"the step stuck once the file is made", true},
      {"the step held until the sweep, then making the file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string output = tmp.path() + "\\out.img";
    const ProcessResult r = RunInChild([&] {
      StartInterruptWatch();
      std::atomic<bool> swept{false};
      std::atomic<bool> reached{false};
      std::atomic<bool> stepDone{false};
      // Registered first, so it runs after the temporaries' cleanup: it lets a step held
      // until the sweep go on, and waits (a few seconds at most) until that step is done.
      FatalCleanup after([&] {
        swept = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!c.madeBeforeTheSweep && !stepDone && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
      });
      WatchFileCreationForTesting([&](const std::string&, bool made) {
        if (made != c.madeBeforeTheSweep) return;
        reached = true;
        if (made) std::this_thread::sleep_for(std::chrono::seconds(60));
        while (!swept) std::this_thread::yield();
      });
      TemporaryFiles temps;
      std::thread([&] {
        temps.Make(output, ".img");
        stepDone = true;
        std::this_thread::sleep_for(std::chrono::seconds(30));
      }).detach();
      while (!reached) std::this_thread::yield();
      SignalSelfAndAgainOnceTheEndHasBegun(SIGINT, SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(30));
    });
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_LT(r.seconds, 4.0);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << fs::directory_iterator(tmp.path())->path();
  }
}
#endif

// A write that fails leaves errno its reason, and the caller's line names it once the
// object has gone. Removing the temporaries when it goes must not change errno, even when
// one of them cannot be removed as a file; the others still go.
TEST(TemporaryFilesTest, RemovingTheTemporariesKeepsTheFailedWritesReason) {
  const struct Case {
    const char* name;
    bool folder;  // the temporary's name now holds a folder; else it is gone
  } cases[] = {
      {"a temporary removed behind the object's back", false},
      {"a temporary replaced by a folder", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    auto temps = std::make_unique<TemporaryFiles>();
    const std::string odd = NativePath(temps->Make(tmp.path() + "\\out.img", ".img"));
    const std::string plain = NativePath(temps->Make(tmp.path() + "\\out.img", ".hdr"));
    ASSERT_TRUE(fs::remove(odd));
    if (c.folder) {
      ASSERT_TRUE(fs::create_directory(odd));
    }
    errno = EFBIG;
    temps.reset();
    const int reason = errno;
    EXPECT_EQ(reason, EFBIG) << std::strerror(reason);
    EXPECT_FALSE(fs::exists(plain));
  }
}
