/*
 * Runs whole command lines through Execute in this process and checks status, output, log text and
 * the log level in force when a command runs. A probe command hung under the real root does the
 * observing, since it runs after the root has dealt with its persistent flags. The root command,
 * the probe, the standard logger and HOME are shared by the whole process, so the fixture sets
 * level and HOME anew for each test.
 */
#include "pkg/services/tarvo-cli/cmd/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/constants.h"
#include "platform/logging/logger.h"
#include "tests/support/support.h"

namespace nerith::cmd {
namespace {

// The run callback captures this, so a Probe must stay at the address where it was built. It
// stores the logger's level at the moment it runs, which shows what the flags did.
struct Probe {
  cli::Command cmd{"probe"};
  int runs = 0;
  logging::Level level = logging::Level::Info;
  Probe() {
    cmd.run = [this](cli::Command&, const cli::Args&) {
      ++runs;
      level = logging::StandardLogger().GetLevel();
      logging::Info("probe ran");
    };
  }
};

// The first call sets up the commands and attaches the probe; later calls return the same object,
// so nothing is registered twice. It is never deleted, which keeps the pointer held by the
// callback valid.
Probe& probe() {
  static Probe* p = [] {
    InitCommands();
    auto* pr = new Probe();
    RootCmd().AddCommand(pr->cmd);
    return pr;
  }();
  return *p;
}

// Points HOME at an empty temporary folder, so a config file of the person running the tests is
// not picked up, and restores it afterwards.
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe();
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    logging::StandardLogger().SetLevel(logging::Level::Info);
    const char* home = std::getenv("HOME");
    // The value is copied because the setenv that follows may invalidate the pointer from getenv.
    old_home_ = home ? home : "";
    ::setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
  }
  struct Run {
    int status;
    std::string out, err;
  };
  Run Exec(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = Execute(args, out, err);
    return {status, out.str(), err.str()};
  }
  testsupport::TempDir tmp_{"root-test"};
  std::string dir_, old_home_;
  testsupport::LogCapture capture_;
};

TEST_F(RootTest, DebugAndTraceFlagsSetTheLevel) {
  struct Case {
    std::vector<std::string> flags;
    logging::Level level;
  };
  // With both flags on, trace wins over debug.
  const Case cases[] = {
      {{"--debug=false", "--trace=false"}, logging::Level::Info},
      {{"--debug", "--trace=false"}, logging::Level::Debug},
      {{"--debug=false", "--trace"}, logging::Level::Trace},
      {{"--debug", "--trace"}, logging::Level::Trace},
  };
  for (const auto& c : cases) {
    // Without this reset, a level left by the previous case could pass for the result of this one.
    logging::StandardLogger().SetLevel(logging::Level::Info);
    auto args = c.flags;
    args.push_back("probe");
    auto r = Exec(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe().level, c.level) << ::testing::PrintToString(c.flags);
  }
}

TEST_F(RootTest, ConfigFileInHomeIsReportedAndChangesNothing) {
  // The file and the environment variable both ask for debug, yet the probe still sees Info: the
  // file is found and logged, but its values do not take effect.
  std::ofstream(dir_ + "/.nerith-edge-cli.yaml") << "debug: true\nlogfile: /nonexistent/x.log\n";
  ::setenv("TARVO_EDGE_DEBUG", "true", 1);
  auto r = Exec({"--debug=false", "--trace=false", "probe"});
  ::unsetenv("TARVO_EDGE_DEBUG");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(capture_.text().find("Using config file: " + dir_ + "/.nerith-edge-cli.yaml"), std::string::npos)
      << capture_.text();
  EXPECT_EQ(probe().level, logging::Level::Info);

  // --config names the file exactly; an unreadable one is silently skipped.
  capture_.Clear();
  // With a missing file named by --config, the file still present in HOME is not used instead, so
  // no "Using config file" line appears.
  EXPECT_EQ(Exec({"--config", dir_ + "/missing.yaml", "probe"}).status, 0);
  EXPECT_EQ(capture_.text().find("Using config file"), std::string::npos);
}

TEST_F(RootTest, UnknownHomeWithoutConfigFailsBeforeAnyStep) {
  ::unsetenv("HOME");
  // The counter runs on across tests, so it is compared with its earlier value and not with zero.
  int before = probe().runs;
  // The empty --config leaves only the default location, which needs HOME.
  auto r = Exec({"--config=", "probe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: $HOME is not defined\n");
  EXPECT_EQ(probe().runs, before);
  // The bare root and --version never run the configuration reader.
  EXPECT_EQ(Exec({}).status, 0);
  EXPECT_EQ(Exec({"--version"}).out, "nerith-edge version v4.6.21\n");
}

TEST_F(RootTest, RootHelpListsThePersistentFlags) {
  auto r = Exec({"--help"});
  EXPECT_EQ(r.status, 0);
  // The padding is part of the match, so a longer flag name that shifts the columns breaks these
  // lines.
  for (const char* line : {"      --config string    config file (default is $HOME/.nerith-edge-cli.yaml)",
                           "      --debug            set to enable debug logging [default: false]",
                           "      --logfile string   log file name",
                           "      --trace            set to enable trace logging [default: false]",
                           "  -v, --version          version for nerith-edge"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// Needs neither commands nor HOME, hence no fixture. A key gone from a table makes at() throw,
// which fails the test.
TEST(ConstantsTest, TablesAreKeyedByName) {
  EXPECT_EQ(OsFlavor().at("ubuntu-22").DisplayName, "Ubuntu 22.4 LTS");
  EXPECT_EQ(K8SFlavor().at("kubeadm").Versions, "1.26.4,1.25.2,1.24.6,1.23.12,1.22.15");
  EXPECT_EQ(K8SProviderVersion().at("rke2"), "v2.3.0-alpha1");
}

}  // namespace
}  // namespace nerith::cmd
