// A build that loses its session (SIGHUP) or the reader of its log (a pipe
// closed early, as `nerith-edge build ... 2>&1 | head` does) ends through
// the run's clean-up, like an interrupted one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
    ASSERT_TRUE(server_.ok());
  }
  // Nothing of the run stays in the temporary folder.
  void TearDown() override { EXPECT_EQ(ts::ListDir(work_ + "/scratch"), std::vector<std::string>{}); }

  std::vector<std::string> Env() const {
    return {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json", "TMPDIR=" + work_ + "/scratch"};
  }

  // A metadata document of one artifact from the held server; the build's
  // arguments for it. The working directory is /tmp/xqc-<name>.
  std::vector<std::string> Prepare(const std::string& name) {
    doc_ = R"({"metadata":{"name":")" + name + R"("},"spec":{"clusterProfiles":[{"name":"p","content":{"artifacts":[{"source":")" +
           server_.Url("/big.bin") + R"("}]}}]}})";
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
  SlowServer server_{kSize, kHead, false};
  std::string work_, doc_;
};

// The session of the build drops in the middle of a download.
TEST_F(BuildSignalsE2E, HangUpLeavesNothingBehind) {
  const std::string name = "e2e-hup-" + std::to_string(::getpid());
  ts::Running run = ts::StartNerithEdge(Prepare(name), Env(), work_);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(WaitForSize("/tmp/xqc-" + name + "/artifacts/big.bin", kHead)) << ts::ReadFile(run.err_path);
  ::kill(run.pid, SIGHUP);
  auto r = run.Wait();
  EXPECT_EQ(r.status, 129) << r.err;
  EXPECT_NE(r.err.find("level=error msg=\"received SIGHUP: ending the run and removing what it has written so far\""),
            std::string::npos)
      << r.err;
  ExpectNothingLeft(name);
}

// The reader of the build's standard error goes away in the middle of a
// download; the build's next line meets the closed pipe and ends the run
// as SIGPIPE does, with status 141.
TEST_F(BuildSignalsE2E, LogReaderThatGoesAwayLeavesNothingBehind) {
  const std::string name = "e2e-pipe-" + std::to_string(::getpid());
  std::vector<std::string> argv = {ts::NerithEdgeBinary()};
  for (auto& a : Prepare(name)) argv.push_back(a);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& e : Env()) env.push_back(e);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, work_.c_str());
  const pid_t pid = ts::Spawn(argv, env, &fa);
  ASSERT_GT(pid, 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  // The log so far is read, as a pager would, until the download is under
  // way; then the reader goes and the download goes on to its end.
  std::string seen;
  const std::string partial = "/tmp/xqc-" + name + "/artifacts/big.bin";
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    pollfd pf{p[0], POLLIN, 0};
    if (::poll(&pf, 1, 100) == 1) {
      char buf[4096];
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    std::error_code ec;
    started = fsys::file_size(partial, ec) >= kHead && !ec;
  }
  ::close(p[0]);
  server_.Release();
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(started) << seen;
  ASSERT_TRUE(WIFEXITED(ws)) << "ended by signal " << WTERMSIG(ws);
  EXPECT_EQ(WEXITSTATUS(ws), 141) << seen;
  ExpectNothingLeft(name);
}

}  // namespace
