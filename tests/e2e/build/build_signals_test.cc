// How a run ends: a build that loses its session (SIGHUP), is interrupted,
// or loses the reader of its log (a pipe closed early, as
// `nerith-edge build ... 2>&1 | head` does) ends through the run's clean-up;
// a removal that fails at the end is named.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/build/slow_server.h"
#include "tests/support/support.h"

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;

namespace {

using ts::SlowServer;
using ts::WaitForSize;

class BuildSignalsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = tmp_.path();
    ASSERT_FALSE(work_.empty());
    fsys::create_directories(work_ + "/scratch");
  }
  // Nothing of the run stays in the temporary folder.
  void TearDown() override { EXPECT_EQ(ts::ListDir(work_ + "/scratch"), std::vector<std::string>{}); }

  std::vector<std::string> Env() const {
    return {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json", "TMPDIR=" + work_ + "/scratch"};
  }

  // A metadata document of one artifact at `url`; the build's arguments for
  // it. The working directory is /tmp/xqc-<name>.
  std::vector<std::string> Prepare(const std::string& name, const std::string& url) {
    doc_ = R"({"metadata":{"name":")" + name + R"("},"spec":{"clusterProfiles":[{"name":"p","content":{"artifacts":[{"source":")" +
           url + R"("}]}}]}})";
    ts::WriteFile(work_ + "/md.json", doc_);
    return {"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", "--outfile", work_ + "/out/c"};
  }

  // What the run leaves once ended: nothing but the operator's document.
  void ExpectNothingLeft(const std::string& name) {
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name));
    EXPECT_FALSE(fsys::exists("/tmp/xqc-" + name + ".lock"));
    EXPECT_EQ(ts::ListDir(work_ + "/out"), std::vector<std::string>{});
    EXPECT_EQ(ts::ReadFile(work_ + "/md.json"), doc_);
  }

  static constexpr uint64_t kSize = uint64_t{8} << 20, kHead = 256 << 10;
  ts::TempDir tmp_{"build-signals"};
  std::string work_, doc_;
};

// How a run ends, and what it says about it: a signal other than SIGPIPE
// ends it with an error line; SIGPIPE, or a reader of its log or of its
// output that has gone, is the normal end of a pipeline (`| head`,
// `| grep -q`) and ends it with status 141 and no error line, at most a
// debug line. Whatever ends it, nothing of the run stays.
TEST_F(BuildSignalsE2E, EndsBySignalOrByAReaderThatHasGone) {
  enum class End {
    Signal,            // the signal `sig` in the middle of a download
    LogReaderGoes,     // the reader of standard error goes in the middle of a download
    OutputReaderGoes,  // `show user-data-schema | head -1`
  };
  struct Case {
    const char* what;
    End end;
    int sig;
    bool debug;
    int status;
    std::string line;  // the run's line about its end, "" for none
  };
  auto said = [](const std::string& level, const std::string& sig) {
    return "level=" + level + " msg=\"received " + sig + ": ending the run and removing what it has written so far\"";
  };
  const Case cases[] = {
      {"SIGHUP", End::Signal, SIGHUP, false, 129, said("error", "SIGHUP")},
      {"SIGINT", End::Signal, SIGINT, false, 130, said("error", "SIGINT")},
      {"SIGTERM", End::Signal, SIGTERM, false, 143, said("error", "SIGTERM")},
      {"SIGPIPE", End::Signal, SIGPIPE, false, 141, ""},
      {"SIGPIPE, --debug", End::Signal, SIGPIPE, true, 141, said("debug", "SIGPIPE")},
      {"log reader goes", End::LogReaderGoes, 0, false, 141, ""},
      {"log reader goes, --debug", End::LogReaderGoes, 0, true, 141, ""},
      {"output reader goes", End::OutputReaderGoes, 0, false, 141, ""},
      {"output reader goes, --debug", End::OutputReaderGoes, 0, true, 141, said("debug", "SIGPIPE")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "e2e-end-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    SlowServer server(kSize, kHead, false);
    ASSERT_TRUE(server.ok());
    std::vector<std::string> args;
    if (c.end == End::OutputReaderGoes) args = {"show", "user-data-schema"};
    else args = Prepare(name, server.Url("/big.bin"));
    if (c.debug) args.push_back("--debug");
    const std::string partial = "/tmp/xqc-" + name + "/artifacts/big.bin";
    ts::ProcResult r;
    if (c.end == End::Signal) {
      ts::Running run = ts::StartNerithEdge(args, Env(), work_);
      ASSERT_GT(run.pid, 0);
      ASSERT_TRUE(WaitForSize(partial, kHead)) << ts::ReadFile(run.err_path);
      ::kill(run.pid, c.sig);
      r = run.Wait();
    } else {
      // The pipe's reader is the test: it reads the first line (the output)
      // or the log until the download is under way (the log), then goes.
      const bool toLog = c.end == End::LogReaderGoes;
      std::vector<std::string> argv = {ts::NerithEdgeBinary()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<std::string> env;
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      for (auto& e : Env()) env.push_back(e);
      int p[2];
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      // The output fills the smallest pipe many times over, so the run is
      // still writing when its reader goes.
      if (!toLog) ASSERT_GE(::fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
      const std::string errPath = work_ + "/stderr-" + std::to_string(n);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      if (toLog) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
      } else {
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      posix_spawn_file_actions_addchdir_np(&fa, work_.c_str());
      const pid_t pid = ts::Spawn(argv, env, &fa);
      posix_spawn_file_actions_destroy(&fa);
      ::close(p[1]);
      ASSERT_GT(pid, 0);
      std::string seen;
      bool ready = false;
      for (int i = 0; i < 600 && !ready; ++i) {
        pollfd pf{p[0], POLLIN, 0};
        if (::poll(&pf, 1, 100) == 1) {
          char buf[4096];
          ssize_t got = ::read(p[0], buf, toLog ? sizeof buf : 1);
          if (got > 0) seen.append(buf, static_cast<size_t>(got));
          if (got == 0) break;
        }
        std::error_code ec;
        ready = toLog ? fsys::file_size(partial, ec) >= kHead && !ec : seen.ends_with("\n");
      }
      ::close(p[0]);
      // The download goes on to its end; the build's next line meets the
      // closed pipe.
      server.Release();
      int ws = 0;
      ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
      ASSERT_TRUE(ready) << seen;
      ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << WTERMSIG(ws);
      r.status = WEXITSTATUS(ws);
      // What the log's reader saw before it went, or the whole of standard
      // error beside the output.
      r.err = toLog ? seen : ts::ReadFile(errPath);
      if (!toLog) EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    // The one line about the end, or none at all; no error line when a
    // reader went.
    const size_t about = r.err.find("msg=\"received SIG");
    if (c.line.empty()) {
      EXPECT_EQ(about, std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("msg=\"received SIG", about + 1), std::string::npos) << r.err;
    }
    if (c.status == 141) EXPECT_EQ(r.err.find("level=error"), std::string::npos) << r.err;
    if (c.end != End::OutputReaderGoes) ExpectNothingLeft(name);
  }
}

// A working directory that cannot be removed when the run ends is named, with
// the cause, in one warning, and the run's status stays its own: on a normal
// end and on the way out of a signal. A file of the packs, which the claim
// keeps, is one that nobody may remove.
TEST_F(BuildSignalsE2E, WorkingDirectoryThatCannotBeRemovedIsNamed) {
  struct Case {
    const char* what;
    int sig;  // 0: the run goes to its end
    int status;
  } cases[] = {{"normal end", 0, 0}, {"SIGTERM", SIGTERM, 143}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "e2e-stays-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    const std::string dir = "/tmp/xqc-" + name, keep = dir + "/packs/keep";
    ts::WriteFile(keep, "pack");
    struct Unpin {
      std::string dir, file;
      ~Unpin() {
        ts::Run({"chattr", "-i", file});
        fsys::remove_all(dir);
      }
    } unpin{dir, keep};
    if (ts::Run({"chattr", "+i", keep}).status != 0) GTEST_SKIP() << "no immutable files on /tmp here";
    SlowServer server(kSize, kHead, false);
    if (c.sig == 0) server.Release();
    ts::Running run = ts::StartNerithEdge(Prepare(name, server.Url("/big.bin")), Env(), work_);
    ASSERT_GT(run.pid, 0);
    if (c.sig != 0) {
      ASSERT_TRUE(WaitForSize(dir + "/artifacts/big.bin", kHead)) << ts::ReadFile(run.err_path);
      ::kill(run.pid, c.sig);
    }
    auto r = run.Wait();
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string warning =
        "level=warning msg=\"cannot remove " + dir + ": unlinkat " + keep + ": operation not permitted\"\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    size_t warnings = 0;
    for (size_t at = 0; (at = r.err.find("cannot remove", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err;
    // The rest of the clean-up goes on.
    EXPECT_FALSE(fsys::exists(dir + ".lock"));
    EXPECT_EQ(ts::ReadFile(keep), "pack");
  }
}

}  // namespace
