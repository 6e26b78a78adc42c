/*
 * Tests the helm handler's login and pull against two kinds of source: an OCI registry filled by a
 * plain HTTP client, and a small chart repository with an index file. Pulled charts land in a
 * temporary directory, where the tests compare their bytes with what was served. Credentials and
 * the storage driver are steered through environment variables. A second HTTP server notes the
 * Authorization headers it receives, which shows whether credentials leave the repository's own
 * host.
 */
#include "pkg/service-handler/helm/helm.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/http_server.h"
#include <nlohmann/json.hpp>

#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;
namespace helm = nerith::helm;

namespace {

// Pushes one blob with a plain HTTP client (monolithic upload).
void PushBlob(httplib::Client& cli, const std::string& repo, const std::string& data) {
  // The upload takes two requests: POST opens a session and answers 202 with its Location, then
  // PUT sends the bytes with their digest and answers 201. A failed ASSERT leaves this helper but
  // not its caller.
  auto post = cli.Post(("/v2/" + repo + "/blobs/uploads/").c_str(), "", "application/octet-stream");
  ASSERT_TRUE(post);
  ASSERT_EQ(post->status, 202);
  std::string loc = post->get_header_value("Location");
  if (auto p = loc.find("://"); p != std::string::npos) loc = loc.substr(loc.find('/', p + 3));
  // The session's Location may already carry a query, in which case the digest is added with "&"
  // instead of "?".
  loc += (loc.find('?') == std::string::npos ? "?" : "&") + std::string("digest=") + ts::Sha256Digest(data);
  auto put = cli.Put(loc.c_str(), data, "application/octet-stream");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 201);
}

// A chart as a registry holds it, pushed by an independent client.
std::string PushChart(int port, const std::string& user, const std::string& pass, const std::string& repo,
                      const std::string& tag, const std::string& chart_bytes) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_basic_auth(user.c_str(), pass.c_str());
  std::string config = R"({"name":"mychart","version":"0.1.0","apiVersion":"v2"})";
  // Both blobs go up before the manifest that refers to them, since a registry may refuse a
  // manifest whose blobs it does not hold.
  PushBlob(cli, repo, config);
  PushBlob(cli, repo, chart_bytes);
  nlohmann::json m = {
      {"schemaVersion", 2},
      {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
      {"config",
       {{"mediaType", "application/vnd.cncf.helm.config.v1+json"}, {"digest", ts::Sha256Digest(config)}, {"size", config.size()}}},
      {"layers",
       {{{"mediaType", "application/vnd.cncf.helm.chart.content.v1.tar+gzip"},
         {"digest", ts::Sha256Digest(chart_bytes)},
         {"size", chart_bytes.size()}}}}};
  auto put = cli.Put(("/v2/" + repo + "/manifests/" + tag).c_str(), m.dump(), "application/vnd.oci.image.manifest.v1+json");
  // EXPECT is used because ASSERT cannot return from a function with a result.
  EXPECT_TRUE(put && put->status == 201);
  return ts::Sha256Digest(m.dump());
}

class HelmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Login writes its credentials to this file, so the setting keeps them in the temporary
    // directory and lets a test look for the file.
    setenv("HELM_REGISTRY_CONFIG", (tmp_.path() + "/helm/registry.json").c_str(), 1);
    unsetenv("HELM_DRIVER");
    dest_ = tmp_.path() + "/charts";
    std::filesystem::create_directories(dest_);
  }
  ts::TempDir tmp_;
  std::string dest_;
  // The handler is built before SetUp runs, so the variables set there and in the tests take
  // effect only when it reads them during a call.
  std::unique_ptr<helm::HelmHandler> h_ = helm::NewHelmHandler();
};

TEST_F(HelmTest, OciChartLoginThenPull) {
  ts::RegistryServer reg({.tls = false, .user = "carol", .password = "chart-pw"});
  ASSERT_TRUE(reg.ok());
  std::string chart = "fake chart archive bytes";
  PushChart(reg.Port(), "carol", "chart-pw", "charts/mychart", "0.1.0", chart);
  std::string repo = "oci://" + reg.Host() + "/charts";

  auto pulled = h_->Pull(repo + "/mychart", {.Version = "0.1.0", .DestDir = dest_});
  EXPECT_TRUE(pulled.err) << "no credentials yet";

  auto login = h_->Login(repo, {.Username = "carol", .Password = "wrong"});
  ASSERT_TRUE(login.err);
  EXPECT_EQ(login.err.Message().find("wrong"), std::string::npos);
  // A refused login must leave no credential file behind.
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/helm/registry.json"));

  login = h_->Login(repo, {.Username = "carol", .Password = "chart-pw"});
  ASSERT_FALSE(login.err) << login.err.Message();
  pulled = h_->Pull(repo + "/mychart", {.RepoURL = repo, .Version = "0.1.0", .DestDir = dest_});
  ASSERT_FALSE(pulled.err) << pulled.err.Message();
  // The file name is made of the chart name and the version, as in mychart-0.1.0.tgz.
  EXPECT_EQ(ts::ReadFile(dest_ + "/mychart-0.1.0.tgz"), chart);
  EXPECT_NE(pulled.text.find("Pulled: "), std::string::npos);

  // Without a version the highest tag is taken.
  PushChart(reg.Port(), "carol", "chart-pw", "charts/mychart", "0.10.0", "newer");
  // The registry now holds 0.1.0 and 0.10.0. Their contents differ, so the bytes also show which
  // one was fetched.
  pulled = h_->Pull(repo + "/mychart", {.DestDir = dest_});
  ASSERT_FALSE(pulled.err) << pulled.err.Message();
  EXPECT_EQ(ts::ReadFile(dest_ + "/mychart-0.10.0.tgz"), "newer");

  pulled = h_->Pull(repo + "/absent", {.Version = "1.0.0", .DestDir = dest_});
  EXPECT_TRUE(pulled.err);
}

TEST_F(HelmTest, UnknownStorageDriverFailsBeforeNetwork) {
  setenv("HELM_DRIVER", "tape", 1);
  auto out = h_->Pull("oci://127.0.0.1:1/x/y", {.Version = "1", .DestDir = dest_});
  ASSERT_TRUE(out.err);
  // Naming the driver in the error shows that the check came first; otherwise the message would be
  // about the connection to port 1.
  EXPECT_NE(out.err.Message().find("\"tape\""), std::string::npos) << out.err.Message();
  out = h_->Login("127.0.0.1:1", {});
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err.Message().find("\"tape\""), std::string::npos);
  for (const char* ok : {"secret", "configmap", "memory"}) {
    setenv("HELM_DRIVER", ok, 1);
    // These names pass the driver check. Whether the login itself succeeds is left open; its
    // message just must not mention the driver.
    EXPECT_EQ(h_->Login("127.0.0.1:1", {}).err.Message().find("driver"), std::string::npos) << ok;
  }
  unsetenv("HELM_DRIVER");
}

// A chart repository over HTTP with Basic authentication, and a second
// server that must never see the repository's credentials.
class ChartRepo {
 public:
  // Both ports are bound before the threads start, so the index can name the second server's port
  // and clients can connect at once.
  ChartRepo() {
    ts::BindExclusively(other_);
    other_port_ = other_.bind_to_any_port("127.0.0.1");
    other_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Headers are appended, so one leaked header stays visible whatever requests follow. The
      // lock is needed because the handler runs on a server thread while the test reads the text.
      other_auth_ += req.get_header_value("Authorization");
      res.set_content("elsewhere chart", "application/gzip");
    });
    ts::BindExclusively(repo_);
    port_ = repo_.bind_to_any_port("127.0.0.1");
    repo_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The check covers the index as well as the charts, so a wrong password already fails at the
      // index.
      if (req.get_header_value("Authorization") != std::string("Basic ZGF2ZTpyZXBvLXB3")) {
        res.status = 401;
        return;
      }
      if (req.path == "/repo/index.yaml") {
        // The index offers one relative URL, one absolute URL on the other server and one that
        // climbs upwards with "..".
        res.set_content(
            "apiVersion: v1\nentries:\n"
            "  mychart:\n"
            "  - name: mychart\n    version: 1.2.0\n    urls:\n    - charts/mychart-1.2.0.tgz\n"
            "  - name: mychart\n    version: 1.10.0\n    urls:\n    - http://127.0.0.1:" +
                std::to_string(other_port_) + "/dl/mychart-1.10.0.tgz?token=1\n"
                "  evil:\n  - name: evil\n    version: 0.1.0\n    urls:\n    - ../../../evil-0.1.0.tgz\n",
            "text/yaml");
      } else if (req.path == "/repo/charts/mychart-1.2.0.tgz") {
        res.set_content("chart one two", "application/gzip");
      } else if (req.path == "/evil-0.1.0.tgz") {
        // Resolved against /repo/, "../../../evil-0.1.0.tgz" stops at the root and becomes this
        // path.
        res.set_content("evil bytes", "application/gzip");
      } else {
        res.status = 404;
      }
    });
    // Closing the connection after one response keeps idle clients from holding a server thread
    // during shutdown.
    repo_.set_keep_alive_max_count(1);
    other_.set_keep_alive_max_count(1);
    // Both sockets listen already; connections wait until the loops accept.
    t1_ = std::thread([this] { repo_.listen_after_bind(); });
    t2_ = std::thread([this] { other_.listen_after_bind(); });
  }
  // The servers must stop before the joins, because listen_after_bind returns only then.
  ~ChartRepo() {
    repo_.stop();
    other_.stop();
    t1_.join();
    t2_.join();
  }
  // The closing slash matters for relative URLs: "charts/x.tgz" resolves below /repo/ rather than
  // beside it.
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo/"; }
  std::string OtherAuth() {
    std::lock_guard lock(mu_);
    return other_auth_;
  }

 private:
  httplib::Server repo_, other_;
  int port_, other_port_;
  std::thread t1_, t2_;
  std::mutex mu_;
  std::string other_auth_;
};

TEST_F(HelmTest, HttpRepositoryPull) {
  ChartRepo repo;
  helm::PullOpts opts{.RepoURL = repo.URL(), .Version = "1.2.0", .DestDir = dest_, .Username = "dave", .Password = "repo-pw"};
  auto out = h_->Pull("mychart", opts);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(ts::ReadFile(dest_ + "/mychart-1.2.0.tgz"), "chart one two");

  // An absolute URL on another host gets no credentials.
  opts.Version = "1.10.0";
  out = h_->Pull("mychart", opts);
  ASSERT_FALSE(out.err) << out.err.Message();
  // The query "?token=1" in the index URL is not part of the file name.
  EXPECT_EQ(ts::ReadFile(dest_ + "/mychart-1.10.0.tgz"), "elsewhere chart");
  EXPECT_EQ(repo.OtherAuth(), "");

  // A file name from the index stays inside the destination.
  opts.Version = "0.1.0";
  out = h_->Pull("evil", opts);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_TRUE(std::filesystem::exists(dest_ + "/evil-0.1.0.tgz"));
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() + "/evil-0.1.0.tgz"));

  opts.Version = "9.9.9";
  out = h_->Pull("mychart", opts);
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err.Message().find("9.9.9"), std::string::npos);

  opts.Version = "1.2.0";
  opts.Password = "bad-pw";
  out = h_->Pull("mychart", opts);
  ASSERT_TRUE(out.err);
  EXPECT_NE(out.err.Message().find("401"), std::string::npos) << out.err.Message();
  EXPECT_EQ(out.err.Message().find("bad-pw"), std::string::npos);
}

}  // namespace
