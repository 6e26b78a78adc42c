// The run's way out: every abnormal end ends the run's children (with what
// they started) and removes what is still registered, with its own status.
#include "pkg/utils/cleanup.h"

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/fs/fs.h"
#include "pkg/utils/file_utils.h"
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
      {"SIGHUP", [] { ::kill(::getpid(), SIGHUP); for (;;) ::pause(); }, 129},
      {"SIGINT", [] { ::kill(::getpid(), SIGINT); for (;;) ::pause(); }, 130},
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); for (;;) ::pause(); }, 143},
      {"a write to a pipe nobody reads",
       [] {
         int p[2];
         if (::pipe(p) != 0) std::_Exit(3);
         ::close(p[0]);
         if (::write(p[1], "x", 1) != -1) std::_Exit(4);
         for (;;) ::pause();
       },
       141},
      // The thread whose log line met the closed pipe goes no further: it
      // ends the run itself, and its clean-up does not stop at the failed
      // writes of its own log lines.
      {"a log line to a standard error nobody reads",
       [] {
         int p[2];
         if (::pipe(p) != 0) std::_Exit(3);
         ::close(p[0]);
         ::dup2(p[1], STDERR_FILENO);
         logging::Error("the reader of the log has gone");
         std::_Exit(5);
       },
       141},
  };
  for (const auto& c : cases) {
    ts::TempDir tmp("nerith-cleanup");
    const std::string tree = tmp.path() + "/work", kept = tmp.path() + "/kept", scoped = tmp.path() + "/scoped";
    const std::string pid = tmp.path() + "/pid", grandchild = tmp.path() + "/grandchild";
    const std::string termed = tmp.path() + "/grandchild-got-sigterm";
    ts::WriteFile(tree + "/a/b.txt", "x");
    ts::WriteFile(kept + "/k.txt", "k");
    std::filesystem::create_directories(scoped);
    EXPECT_EXIT(
        {
          // A run started with the default actions.
          for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM}) ::signal(sig, SIG_DFL);
          InstallExitHandling();
          RemoveOnExit(tree);
          ForgetRemoval(RemoveOnExit(kept));
          ScopedRemoval inScope(scoped, true);
          // A child that starts one of its own and would outlive the run.
          // The grandchild notes a SIGTERM; the child waits for it on its
          // own, so only a SIGTERM to the whole group lets the note be
          // written before the SIGKILL.
          std::thread([&] {
            RunCommand("test", "/bin/sh",
                       {"-c", "sh -c 'trap \"echo yes > " + termed + "; exit 0\" TERM; echo $$ > " + grandchild +
                                  "; while :; do sleep 1; done' & trap 'wait; exit 0' TERM; echo $$ > " + pid +
                                  "; wait"});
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
    EXPECT_EQ(ts::ReadFile(termed), "yes\n") << c.name << ": the grandchild got no SIGTERM";
  }
}

// Registered paths go the latest first: the folder made for an archive after
// the temporary file inside it (rmdir only takes an empty folder), the
// working directory's lock after the directory (another run cannot take the
// lock while the directory still goes).
TEST(RunCleanupDeathTest, RegisteredPathsGoTheLatestFirst) {
  ts::TempDir tmp("nerith-cleanup");
  const std::string work = tmp.path() + "/xqc-edge", out = tmp.path() + "/out";
  const std::string content = out + "/content-1234abcd";
  ts::WriteFile(work + "/artifacts/tool.bin", "x");
  std::filesystem::create_directories(content);
  // What goes, in order, as the inotify queue of the three folders shows it.
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  std::map<int, std::string> watched;
  for (const auto& dir : {tmp.path(), out, content}) {
    int wd = ::inotify_add_watch(in, dir.c_str(), IN_DELETE);
    ASSERT_GE(wd, 0) << dir;
    watched[wd] = dir.substr(tmp.path().size());
  }
  EXPECT_EXIT(
      {
        ::signal(SIGINT, SIG_DFL);
        InstallExitHandling();
        // As a build registers them: the lock, the working directory, the
        // archive folder it made, then the archive under its temporary name.
        if (LockDirectory(work)) std::_Exit(3);
        RemoveOnExit(work);
        RemoveOnExit(content, true);
        auto tar = PartialOutput::Create(fs::OSFS(), content + "/core-c-1234abcd.tar");
        if (!tar) std::_Exit(4);
        ::kill(::getpid(), SIGINT);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(130), "");
  std::vector<std::string> gone;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if ((ev->mask & IN_DELETE) && ev->len > 0) {
        std::string name = ev->name;
        if (name.find(".partial-") != std::string::npos) name = name.substr(0, name.find(".partial-") + 9) + "*";
        gone.push_back(watched[ev->wd] + "/" + name);
      }
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(in);
  EXPECT_EQ(gone, (std::vector<std::string>{"/out/content-1234abcd/core-c-1234abcd.tar.partial-*",
                                            "/out/content-1234abcd", "/xqc-edge", "/xqc-edge.lock"}));
  EXPECT_EQ(ts::ListDir(tmp.path()), std::vector<std::string>{"out"});
}

// A signal that was ignored when the run started stays ignored: a run under
// nohup, or a background job of a shell without job control, goes on.
TEST(RunCleanupDeathTest, SignalsIgnoredAtTheStartStayIgnored) {
  struct Case {
    const char* name;
    int sig;
  } cases[] = {{"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGPIPE", SIGPIPE}, {"SIGTERM", SIGTERM}};
  for (const auto& c : cases) {
    ts::TempDir tmp("nerith-cleanup");
    const std::string tree = tmp.path() + "/work";
    ts::WriteFile(tree + "/a.txt", "x");
    EXPECT_EXIT(
        {
          ::signal(c.sig, SIG_IGN);
          InstallExitHandling();
          RemoveOnExit(tree);
          ::raise(c.sig);
          struct sigaction now {};
          ::sigaction(c.sig, nullptr, &now);
          std::_Exit(now.sa_handler == SIG_IGN ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    EXPECT_TRUE(std::filesystem::exists(tree + "/a.txt")) << c.name << ": the run did not go on";
  }
}

// A child of the run has the default action for every signal that ends the
// run (they are caught here, not ignored), and for SIGXFSZ.
TEST(RunCleanupDeathTest, ChildrenGetTheDefaultActions) {
  ts::TempDir tmp("nerith-cleanup");
  const std::string status = tmp.path() + "/status";
  EXPECT_EXIT(
      {
        for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ}) ::signal(sig, SIG_DFL);
        InstallExitHandling();
        if (RunCommand("test", "/bin/sh", {"-c", "exec cat /proc/self/status > " + status})) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = ts::ReadFile(status);
  for (const char* field : {"SigIgn:", "SigCgt:"}) {
    auto at = text.find(field);
    ASSERT_NE(at, std::string::npos) << text;
    const uint64_t mask = std::stoull(text.substr(at + std::strlen(field)), nullptr, 16);
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ})
      EXPECT_EQ(mask & (uint64_t{1} << (sig - 1)), 0u) << field << " signal " << sig;
  }
}

}  // namespace
}  // namespace nerith::utils
