// A deploy whose session drops (SIGHUP) ends the push and removes the whole
// unpacked archive, like an interrupted one.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;

namespace {

TEST(DeploySignalsTest, HangUpEndsThePushAndRemovesTheScratch) {
  ts::TempDir tmp("deploy-signals");
  const std::string d = tmp.path();
  // One provider image, as an image archive of a content archive.
  ts::WriteFixture(d + "/layout", 48 * 1024, 7);
  ts::WriteFile(d + "/content/content-metadata.json",
                R"({"metadata":{"name":"edge-profile-1234abcd"},"spec":{"clusterProfiles":[{"name":"p","content":{)"
                R"("providerImage":{"image":"127.0.0.1:1/edge/provider:1"}}}]}})");
  ts::WriteFile(d + "/content/images/provider/.keep", "");
  ASSERT_EQ(ts::Run({"tar", "-C", d + "/layout", "-cf", d + "/content/images/provider/provider.tar", "."}).status, 0);
  ASSERT_EQ(ts::Run({"tar", "-C", d + "/content", "-cf", d + "/content.tar", "."}).status, 0);
  ts::WriteFile(d + "/home/.keep", "");
  ts::WriteFile(d + "/tmp/.keep", "");

  // A registry that takes connections and never answers.
  int port = 0;
  int ls = ts::ListenOnLoopback(16, &port);
  ASSERT_GE(ls, 0);
  ts::Running run = ts::StartNerithEdge(
      {"deploy", "-e", d + "/content.tar", "-r", "127.0.0.1:" + std::to_string(port) + "/mirror", "--insecure"},
      {"HOME=" + d + "/home", "DOCKER_CONFIG=" + d + "/home/.docker", "TMPDIR=" + d + "/tmp"}, d);
  ASSERT_GT(run.pid, 0);
  // The push has reached the registry: the archive is unpacked and the image
  // tool is running.
  pollfd pf{ls, POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 120000), 1) << ts::ReadFile(run.err_path);
  int conn = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  EXPECT_NE(ts::ListDir(d + "/tmp"), std::vector<std::string>{".keep"}) << "the archive is unpacked";

  ::kill(run.pid, SIGHUP);
  auto r = run.Wait();
  EXPECT_EQ(r.status, 129) << r.err;
  EXPECT_NE(r.err.find("level=error msg=\"received SIGHUP: ending the run and removing what it has written so far\""),
            std::string::npos)
      << r.err;
  // The image tool was ended too: its connection is closed.
  char buf[4096];
  pollfd cf{conn, POLLIN, 0};
  bool closed = false;
  while (!closed && ::poll(&cf, 1, 10000) == 1) closed = ::read(conn, buf, sizeof buf) <= 0;
  EXPECT_TRUE(closed) << "the image tool still holds its connection";
  EXPECT_EQ(ts::ListDir(d + "/tmp"), std::vector<std::string>{".keep"});
  ::close(conn);
  ::close(ls);
}

}  // namespace
