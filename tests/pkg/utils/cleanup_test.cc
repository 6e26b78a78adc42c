// The run's way out: every abnormal end ends the run's children (with what
// they started) and removes what is still registered, with its own status.
#include "pkg/utils/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/utils/process.h"
#include "tests/support/support.h"

namespace nerith::utils {
namespace {

namespace ts = nerith::testsupport;

// True once the process is gone or only waits to be reaped.
bool Gone(const std::string& pidText) {
  for (int i = 0; i < 100; ++i) {
    std::string stat = ts::ReadFile("/proc/" + pidText + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void WaitForFile(const std::string& path) {
  while (ts::ReadFile(path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(RunCleanupDeathTest, EveryWayOutEndsTheChildrenAndRemovesWhatIsRegistered) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int status;
  } cases[] = {
      {"fatal log entry", [] { logging::Fatal("the run cannot go on"); }, 1},
      {"SIGINT", [] { ::kill(::getpid(), SIGINT); for (;;) ::pause(); }, 130},
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); for (;;) ::pause(); }, 143},
  };
  for (const auto& c : cases) {
    ts::TempDir tmp("nerith-cleanup");
    const std::string tree = tmp.path() + "/work", kept = tmp.path() + "/kept", scoped = tmp.path() + "/scoped";
    const std::string pid = tmp.path() + "/pid", grandchild = tmp.path() + "/grandchild";
    ts::WriteFile(tree + "/a/b.txt", "x");
    ts::WriteFile(kept + "/k.txt", "k");
    std::filesystem::create_directories(scoped);
    EXPECT_EXIT(
        {
          InstallExitHandling();
          RemoveOnExit(tree);
          ForgetRemoval(RemoveOnExit(kept));
          ScopedRemoval inScope(scoped, true);
          // A child that starts one of its own and would outlive the run.
          std::thread([&] {
            RunCommand("test", "/bin/sh",
                       {"-c", "sleep 60 & echo $! > " + grandchild + "; echo $$ > " + pid + "; wait"});
          }).detach();
          WaitForFile(pid);
          WaitForFile(grandchild);
          c.end();
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(tree)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(scoped)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(kept + "/k.txt")) << c.name;
    for (const auto& f : {pid, grandchild}) {
      std::string id = ts::ReadFile(f);
      while (!id.empty() && id.back() == '\n') id.pop_back();
      ASSERT_FALSE(id.empty()) << c.name;
      EXPECT_TRUE(Gone(id)) << c.name << ": process " << id << " is still running";
    }
  }
}

}  // namespace
}  // namespace nerith::utils
