// The command line as an operator meets it: what a run says when flags are
// missing, secrets given through the environment, a platform behind a private
// certificate authority, a platform that refuses, and one that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/servers/platform/platform_server.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;
using nerith::testing::PlatformServer;
using nerith::testing::ServerOptions;
using nerith::testing::Step;

namespace {

using ts::LastLine;

const std::string kVersionPath = "/v1/services/zorvik/version";

class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() + "/home";
    ts::WriteFile(home_ + "/.keep", "");
    profile_ = "operator-e2e-" + std::to_string(::getpid());
  }
  void TearDown() override { ts::Run({"sh", "-c", "rm -rf /tmp/xqc-" + profile_ + "*"}); }

  // nerith-edge with only these variables (and HOME and PATH) set.
  ts::ProcResult Edge(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.insert(env.end(), {"HOME=" + home_, "PATH=/usr/bin:/bin"});
    return ts::RunNerithEdge(std::move(args), {.env = env, .inherit_env = false});
  }
  ts::ProcResult Build(const std::string& endpoint, std::vector<std::string> extra, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {"build", "--project-id", "project-1", "--nerith-endpoint", endpoint,
                                     "--cluster-profile-ids", profile_, "--metadata-only"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Edge(args, env);
  }

  ts::TempDir tmp_{"operator-e2e"};
  std::string home_, profile_;
};

// A missing required flag is named, and the usage follows as lines of their
// own, not inside the log entry.
TEST_F(OperatorTest, MissingRequiredFlagsAreNamed) {
  struct Case {
    std::vector<std::string> args, env;
    std::string missing;
  } cases[] = {
      {{}, {}, "--api-key, --project-id, --nerith-endpoint"},
      {{"--api-key", "k"}, {}, "--project-id, --nerith-endpoint"},
      {{"--project-id", "p"}, {"TARVO_EDGE_API_KEY=k"}, "--nerith-endpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    std::vector<std::string> args = {"build"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Edge(args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nUsage:\n  nerith-edge build [flags]\n\nFlags:\n"), std::string::npos) << r.err;
    std::string last = LastLine(r.err);
    EXPECT_NE(last.find("level=fatal msg=\"required arguments missing: " + c.missing + "\""), std::string::npos) << last;
    EXPECT_EQ(last.find("\\n"), std::string::npos) << last;
  }
  // Each secret flag says where else its value may come from.
  auto build = Edge({"build", "--help"});
  EXPECT_NE(build.out.find("build-from-metadata (read from TARVO_EDGE_API_KEY when the flag is not given)"),
            std::string::npos)
      << build.out;
  auto deploy = Edge({"deploy", "--help"});
  EXPECT_NE(deploy.out.find("password (read from TARVO_EDGE_PASSWORD when the flag is not given)"), std::string::npos)
      << deploy.out;
}

// A platform whose certificate a private authority signed: refused without
// trust (once, with how to trust it), reached with SSL_CERT_FILE or
// SSL_CERT_DIR. Its refusal of the key then reads "<status> <code>:
// <message>", and the key it saw is the flag's, else the environment's.
TEST_F(OperatorTest, PrivateAuthorityIsTrustedThroughTheEnvironment) {
  const std::string ca = tmp_.path() + "/ca";
  ts::WriteFile(ca + "/ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  for (const std::string& step : {
           "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
           "-days 2 -subj '/CN=Operator Test CA' -addext basicConstraints=critical,CA:TRUE "
           "-addext keyUsage=critical,keyCertSign,cRLSign",
           "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
           "-subj /CN=127.0.0.1",
           "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 -extfile ext.cnf "
           "-out server.pem",
           "mkdir certs && cp ca.pem certs/ && openssl rehash certs",
       }) {
    auto r = ts::Run({"sh", "-c", "cd " + ca + " && " + step});
    ASSERT_EQ(r.status, 0) << step << ": " << r.err;
  }
  PlatformServer platform(ServerOptions{.cert_file = ca + "/server.pem", .key_file = ca + "/server.key"});
  ASSERT_TRUE(platform.Start()) << platform.StartError();
  platform.Always(kVersionPath, Step{.status = 401, .body = R"({"code":"UnauthorizedAccess","message":"invalid api key"})"});

  auto untrusted = Build(platform.BaseUrl(), {"--api-key", "k"});
  EXPECT_EQ(untrusted.status, 1);
  std::string last = LastLine(untrusted.err);
  EXPECT_NE(last.find("https://" + platform.HostPort() + kVersionPath), std::string::npos) << last;
  EXPECT_NE(last.find("certificate"), std::string::npos) << last;
  EXPECT_NE(last.find("set SSL_CERT_FILE to its PEM file or SSL_CERT_DIR"), std::string::npos) << last;
  EXPECT_EQ(untrusted.out.find("retrying"), std::string::npos) << untrusted.out;

  struct Case {
    std::vector<std::string> flags, env;
    std::string key_seen;
  } cases[] = {
      {{"--api-key", "key-from-flag"}, {"SSL_CERT_FILE=" + ca + "/ca.pem"}, "key-from-flag"},
      {{}, {"SSL_CERT_DIR=" + ca + "/certs", "TARVO_EDGE_API_KEY=key-from-env"}, "key-from-env"},
      {{"--api-key", "key-from-flag"}, {"SSL_CERT_FILE=" + ca + "/ca.pem", "TARVO_EDGE_API_KEY=key-from-env"},
       "key-from-flag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0]);
    platform.ClearRequests();
    auto r = Build(platform.BaseUrl(), c.flags, c.env);
    EXPECT_EQ(r.status, 1);
    auto reqs = platform.RequestsFor(kVersionPath);
    ASSERT_EQ(reqs.size(), 1u) << r.err;
    EXPECT_EQ(reqs[0].Header("ApiKey"), c.key_seen);
    EXPECT_NE(LastLine(r.err).find("401 UnauthorizedAccess: invalid api key"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("&{"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.key_seen), std::string::npos) << "the key is not logged";
  }
}

// An image pull from a registry whose certificate is not trusted: tried
// once, and the final line carries the image tool's own account of it.
TEST_F(OperatorTest, FailedPullEndsWithTheImageToolsReason) {
  ts::RegistryServer reg({.tls = true});
  ASSERT_TRUE(reg.ok());
  const std::string image = reg.Host() + "/edge/app:1";
  ts::WriteFile(tmp_.path() + "/metadata.json",
                R"({"metadata":{"name":")" + profile_ + R"("},"spec":{"clusterProfiles":[{"name":"p","content":)"
                R"({"images":[{"image":")" + image + R"(","layer":"core"}]}}]}})");
  auto r = Edge({"build", "--build-from-metadata", "--metadata-file", tmp_.path() + "/metadata.json", "-o",
                 tmp_.path() + "/out/content"});
  EXPECT_EQ(r.status, 1);
  std::string last = LastLine(r.err);
  EXPECT_NE(last.find("level=fatal msg=\"exit status 2: save " + image + ": "), std::string::npos) << last;
  EXPECT_NE(last.find("https://" + reg.Host() + "/v2/"), std::string::npos) << last;
  EXPECT_NE(last.find("set SSL_CERT_FILE to its PEM file or SSL_CERT_DIR"), std::string::npos) << last;
  size_t saves = 0;
  for (size_t at = r.err.find("saving image " + image); at != std::string::npos; at = r.err.find("saving image " + image, at + 1)) {
    ++saves;
  }
  EXPECT_EQ(saves, 1u) << r.err;
}

// Nothing listens: every notice and the final line name the request as sent,
// and the final line its target and cause.
TEST_F(OperatorTest, ClosedPortNamesTheTargetAndTheCause) {
  const std::string host = "127.0.0.1:" + std::to_string(ts::FreePort());
  auto r = Build("https://" + host, {"--api-key", "k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("retrying (1/3): Request [GET]" + kVersionPath), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("{serviceName}"), std::string::npos) << r.out;
  std::string last = LastLine(r.err);
  EXPECT_NE(last.find("Get https://" + host + kVersionPath), std::string::npos) << last;
  EXPECT_NE(last.find("connect: connection refused"), std::string::npos) << last;
}

}  // namespace
