/*
 * Runs the cosign adapters first against a shell script that records how it was called, then
 * against the image-tool binary and a local registry. The script learns its output path and exit
 * status from environment variables that the child process inherits, and the tests read its record
 * files after the call. The tool path and the environment are process-wide, so the fixture sets
 * them again before each of its tests.
 */
#include "pkg/service-handler/cosign/cosign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "pkg/utils/retry.h"
#include "platform/logging/logger.h"
#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;
namespace cosign = nerith::cosign;
namespace logging = nerith::logging;

namespace {

// A stand-in tool that records its arguments, HOME and standard input, writes
// to standard error and exits with the status in FAKE_STATUS.
std::string FakeTool(const std::string& dir) {
  std::string path = dir + "/fake-tool";
  // Brackets keep empty arguments and arguments with spaces apart: "-u" and "" become [-u][]. The
  // first redirection truncates the file, so the record describes the latest run and not the ones
  // before it.
  ts::WriteFile(path,
                "#!/bin/sh\n"
                "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$FAKE_OUT\"\n"
                "printf '\\nHOME=%s' \"$HOME\" >> \"$FAKE_OUT\"\n"
                "cat > \"$FAKE_OUT.stdin\"\n"
                "echo 'tool says no' >&2\n"
                "exit ${FAKE_STATUS:-0}\n");
  chmod(path.c_str(), 0755);
  return path;
}

class CosignAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cosign::SetCosignPath(FakeTool(tmp_.path()));
    out_ = tmp_.path() + "/args";
    setenv("FAKE_OUT", out_.c_str(), 1);
    setenv("HOME", "/nonexistent-home", 1);
    unsetenv("FAKE_STATUS");
  }
  // The arguments are the first line of the record, because the script starts its HOME text with a
  // newline.
  std::string Args() {
    std::string s = ts::ReadFile(out_);
    return s.substr(0, s.find('\n'));
  }
  // HOME is written last and without a trailing newline, so the rest of the file is exactly its
  // value.
  std::string Home() {
    std::string s = ts::ReadFile(out_);
    return s.substr(s.find("HOME=") + 5);
  }
  std::string Stdin() { return ts::ReadFile(out_ + ".stdin"); }
  ts::TempDir tmp_;
  std::string out_;
  ts::LogCapture capture_;
};

TEST_F(CosignAdapterTest, PassesTheToolItsArguments) {
  // The password reaches the tool on standard input only.
  struct Case {
    std::function<nerith::Error()> call;
    std::string args, stdin_text;
  } cases[] = {
      {[] { return cosign::CosignRegistryLogin("reg:5000/some/path", "u", "s3cret p"); },
       "[login][reg:5000][-u][u][--password-stdin]", "s3cret p"},
      // User information before the host is no part of the login's host.
      {[] { return cosign::CosignRegistryLogin("bob:pw@reg:5000/some/path", "u", "p"); },
       "[login][reg:5000][-u][u][--password-stdin]", "p"},
      {[] { return cosign::CosignRegistryLogin("https://reg/x", "", ""); }, "[login][https:][-u][][--password-stdin]", ""},
      {[] { return cosign::CosignSaveImage("", "", "", "", false, "nginx:1", "/d"); }, "[save][nginx:1][--dir][/d]", ""},
      {[] { return cosign::CosignSaveImage("", "", "", "arm64", true, "nginx:1", "/d"); },
       "[save][nginx:1][--dir][/d][--allow-insecure-registry=true][--platform][linux/arm64]", ""},
      {[] { return cosign::CosignLoadImage("reg:5000/m", "", "", "/d", true); },
       "[load][--dir][/d][--registry][reg:5000/m][--allow-insecure-registry=true]", ""},
      {[] { return cosign::CosignLoadImage("reg:5000/m", "", "", "/d", false); }, "[load][--dir][/d][--registry][reg:5000/m]",
       ""},
  };
  for (const auto& c : cases) {
    // An Error converts to true when it holds a failure, so a successful call must give false
    // here.
    EXPECT_FALSE(c.call()) << c.args;
    EXPECT_EQ(Args(), c.args);
    EXPECT_EQ(Stdin(), c.stdin_text) << c.args;
    EXPECT_EQ(Home(), "/nonexistent-home") << "HOME comes from the environment";
  }
  EXPECT_NE(capture_.text().find("Cosign successfull login for reg:5000"), std::string::npos);
  EXPECT_NE(capture_.text().find("Successfully pushed image to target registry: reg:5000/m"), std::string::npos);
}

TEST_F(CosignAdapterTest, FailureIsReturnedAndLoggedWithStandardError) {
  setenv("FAKE_STATUS", "3", 1);
  nerith::Error err = cosign::CosignSaveImage("", "", "", "", false, "nginx:1", "/d");
  ASSERT_TRUE(err);
  // The message joins the exit status and the tool's standard error, without the newline that echo
  // adds.
  EXPECT_EQ(err.Message(), "exit status 3: tool says no");
  EXPECT_FALSE(err.Is(nerith::utils::kFinal));
  EXPECT_NE(capture_.text().find("from CosignSaveImage due to tool says no"), std::string::npos) << capture_.text();
  EXPECT_NE(capture_.text().find("cosign save failed source nginx:1 target /d: exit status 3: tool says no"),
            std::string::npos)
      << capture_.text();

  // A peer whose certificate is not trusted: no retry can help.
  setenv("FAKE_STATUS", "2", 1);
  err = cosign::CosignLoadImage("reg:5000/m", "", "", "/d", false);
  // Status 2 marks the error with kFinal, while status 3 above leaves it unmarked. The original
  // exit status stays readable through Code.
  EXPECT_TRUE(err.Is(nerith::utils::kFinal)) << err.Message();
  EXPECT_EQ(err.Code(), 2);
  setenv("FAKE_STATUS", "3", 1);

  // A login that fails stops the save before it runs.
  capture_.Clear();
  err = cosign::CosignSaveImage("reg:5000", "user", "pw", "", false, "nginx:1", "/d");
  ASSERT_TRUE(err);
  // The record holds the last run, so finding [login] here proves that the save did not start: its
  // own run would have overwritten the file.
  EXPECT_NE(Args().find("[login]"), std::string::npos);
  EXPECT_NE(capture_.text().find("Failed to cosign login"), std::string::npos);
  EXPECT_EQ(capture_.text().find("pw"), std::string::npos) << "no password in the log";
  EXPECT_EQ(Args().find("pw"), std::string::npos) << "no password among the arguments";

  // A tool that cannot be started must also come back as an error.
  cosign::SetCosignPath(tmp_.path() + "/missing-tool");
  EXPECT_TRUE(cosign::CosignLoadImage("reg:5000", "", "", "/d", false));
}

// The adapters with the real image tool: login, save and load.
TEST(CosignWithImageTool, LoginSaveLoadAgainstRegistry) {
  ts::RegistryServer reg({.tls = false, .user = "bob", .password = "pw-123"});
  ASSERT_TRUE(reg.ok());
  ts::TempDir tmp;
  ts::Fixture fx = ts::WriteFixture(tmp.path() + "/fx", 8 * 1024, 3);
  ASSERT_EQ(ts::SkopeoPush(fx.dir, "multi", "docker://" + reg.Host() + "/app/multi:1", {"--dest-creds", "bob:pw-123"}).status, 0);
  // Keeps the stored credentials inside the temporary directory. The save and load below pass
  // empty credentials and so depend on the login before them.
  setenv("DOCKER_CONFIG", (tmp.path() + "/docker").c_str(), 1);
  cosign::SetCosignPath(std::string(NERITH_BINARY_DIR) + "/cmd/image-tool/image-tool");
  ASSERT_FALSE(cosign::CosignRegistryLogin(reg.Host() + "/app", "bob", "pw-123"));
  // Asking for arm64 picks one platform out of the multi-platform image, which is why the final
  // digest is compared with fx.arm64.
  ASSERT_FALSE(cosign::CosignSaveImage("", "", "", "arm64", false, reg.Host() + "/app/multi:1", tmp.path() + "/out"));
  // The load keeps the repository path below the given target: /app/multi:1 arrives as
  // /copy/app/multi:1.
  ASSERT_FALSE(cosign::CosignLoadImage(reg.Host() + "/copy", "", "", tmp.path() + "/out", false));
  auto r = ts::Run({"skopeo", "inspect", "--raw", "--tls-verify=false", "--creds", "bob:pw-123",
                    "docker://" + reg.Host() + "/copy/app/multi:1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With --raw skopeo prints the manifest bytes unchanged, so their hash is the digest of the
  // manifest.
  EXPECT_EQ(ts::Sha256Digest(r.out), fx.arm64);
  unsetenv("DOCKER_CONFIG");
}

}  // namespace
