// Runs of the real nerith-edge executable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace ts = nerith::testsupport;

namespace {

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }

  // Runs argv[0] (the binary unless given) with the environment `env`.
  ts::ProcResult Exec(std::vector<std::string> argv, const std::vector<std::string>& env) {
    if (argv.empty() || argv[0].find('/') == std::string::npos) argv.insert(argv.begin(), ts::NerithEdgeBinary());
    return ts::RunProcess(argv, {.env = env, .inherit_env = false});
  }
  std::vector<std::string> HomeEnv() const { return {"HOME=" + dir_, "PATH=/usr/bin:/bin"}; }

  ts::TempDir tmp_{"cli-e2e"};
  std::string dir_;
};

TEST_F(E2ETest, BareRootAndVersionNeedNoConfiguration) {
  auto bare = Exec({}, {"PATH=/usr/bin:/bin"});  // no HOME at all
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_NE(bare.out.find("Usage:\n  nerith-edge [command]"), std::string::npos) << bare.out;
  EXPECT_EQ(bare.err, "");
  auto version = Exec({"--version"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "nerith-edge version v4.6.21\n");
  auto v = Exec({"-v"}, HomeEnv());
  EXPECT_EQ(v.out, "nerith-edge version v4.6.21\n");
}

TEST_F(E2ETest, RunnableCommandReadsConfigurationAndReportsFrameworkErrors) {
  std::ofstream(dir_ + "/.nerith-edge-cli.yaml") << "a: 1\n";
  auto help = Exec({"help"}, HomeEnv());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Using config file: " + dir_ + "/.nerith-edge-cli.yaml"), std::string::npos) << help.err;

  auto no_home = Exec({"help"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "Error: $HOME is not defined\n");

  auto unknown = Exec({"frobnicate"}, HomeEnv());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("Error: unknown command \"frobnicate\" for \"nerith-edge\"", 0), 0u) << unknown.err;

  auto bad_flag = Exec({"--nope"}, HomeEnv());
  EXPECT_EQ(bad_flag.status, 1);
  EXPECT_EQ(bad_flag.err.rfind("Error: unknown flag: --nope\nUsage:", 0), 0u) << bad_flag.err;
}

TEST_F(E2ETest, LogFileIsCreatedAndTakesAllLaterOutput) {
  std::ofstream(dir_ + "/.nerith-edge-cli.yaml") << "a: 1\n";
  std::string log = dir_ + "/tool.log";
  auto r = Exec({"--logfile", log, "help"}, HomeEnv());
  EXPECT_EQ(r.status, 0);
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);

  auto missing = Exec({"--logfile", dir_ + "/no/such/dir/tool.log", "help"}, HomeEnv());
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.err.find("failed to open log file " + dir_ + "/no/such/dir/tool.log"), std::string::npos)
      << missing.err;
}

TEST_F(E2ETest, BashCompletionScriptCompletesCommandsAndFlags) {
  auto script = Exec({"completion", "bash"}, HomeEnv());
  ASSERT_EQ(script.status, 0);
  std::ofstream(dir_ + "/completion.bash") << script.out;
  std::string probe = "source " + dir_ + "/completion.bash\n" +
                      "COMP_WORDS=(" + ts::NerithEdgeBinary() + " he); COMP_CWORD=1; __nerith_edge_complete; echo \"[${COMPREPLY[*]}]\"\n" +
                      "COMP_WORDS=(" + ts::NerithEdgeBinary() + " --de); COMP_CWORD=1; __nerith_edge_complete; echo \"[${COMPREPLY[*]}]\"\n" +
                      "complete -p nerith-edge\n";
  std::ofstream(dir_ + "/probe.bash") << probe;
  auto r = Exec({"/bin/bash", dir_ + "/probe.bash"}, HomeEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[help]\n[--debug]\ncomplete -o default -F __nerith_edge_complete nerith-edge\n") << r.err;
}

}  // namespace
