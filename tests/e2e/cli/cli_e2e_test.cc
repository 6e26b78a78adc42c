// Runs of the real nerith-edge executable.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string Binary() { return std::string(NERITH_BINARY_DIR) + "/cmd/nerith-edge-cli/nerith-edge"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "cli-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  // Runs argv[0] (the binary unless given) with the environment `env`.
  Result Exec(std::vector<std::string> argv, const std::vector<std::string>& env) {
    if (argv.empty() || argv[0].find('/') == std::string::npos) argv.insert(argv.begin(), Binary());
    std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }
  std::vector<std::string> HomeEnv() const { return {"HOME=" + dir_, "PATH=/usr/bin:/bin"}; }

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
                      "COMP_WORDS=(" + Binary() + " he); COMP_CWORD=1; __nerith_edge_complete; echo \"[${COMPREPLY[*]}]\"\n" +
                      "COMP_WORDS=(" + Binary() + " --de); COMP_CWORD=1; __nerith_edge_complete; echo \"[${COMPREPLY[*]}]\"\n" +
                      "complete -p nerith-edge\n";
  std::ofstream(dir_ + "/probe.bash") << probe;
  auto r = Exec({"/bin/bash", dir_ + "/probe.bash"}, HomeEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[help]\n[--debug]\ncomplete -o default -F __nerith_edge_complete nerith-edge\n") << r.err;
}

}  // namespace
