// Runs of the real nerith-edge executable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// Each build runs the image tool it embeds. Start-up writes the tool under
// the name of its digest and leaves other builds' tools alone, whether named
// after another digest or by the fixed name of earlier releases; so a run
// whose tool is in place writes nothing at its start, whatever other build
// ran in between, and a damaged file of its own name is replaced. The runs
// see a /tmp of the test's own in a private mount namespace: the machine's
// folder, which every run on it shares, stays out of it.
TEST_F(E2ETest, EachBuildRunsTheImageToolItEmbeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  if (ts::Run({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "unshare -m not permitted";
  const std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  auto inPrivateTmp = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"unshare", "-m", "--propagation", "private", "sh", "-c",
                               "mount --bind \"$0\" /tmp || exit 90; exec \"$@\"", tmp});
    return ts::RunProcess(argv, {.env = {"PATH=/usr/bin:/bin"}, .inherit_env = false});
  };
  auto md5Name = [&](const std::string& bytes) {
    ts::WriteFile(dir_ + "/digested", bytes);
    auto r = ts::Run({"md5sum", dir_ + "/digested"});
    EXPECT_EQ(r.status, 0) << r.err;
    return "cosign-" + r.out.substr(0, 16);
  };
  // This build, as a copy inside the private /tmp: the build folder may lie
  // below the machine's /tmp, which the runs do not see. The other build:
  // this one with a byte of its embedded tool changed.
  const std::string tool = ts::ReadFile(std::string(NERITH_BINARY_DIR) + "/cmd/image-tool/image-tool");
  std::string other = ts::ReadFile(ts::NerithEdgeBinary());
  ts::WriteFile(tmp + "/this-build", other);
  ASSERT_EQ(::chmod((tmp + "/this-build").c_str(), 0755), 0);
  const std::string self = "/tmp/this-build";
  const size_t at = other.find(tool);
  ASSERT_NE(at, std::string::npos) << "the image tool is embedded unchanged";
  other[at + tool.size() - 1] ^= 1;
  const std::string otherTool = other.substr(at, tool.size());
  ts::WriteFile(tmp + "/other-build", other);
  ASSERT_EQ(::chmod((tmp + "/other-build").c_str(), 0755), 0);
  other.clear();
  const std::string own = md5Name(tool), theirs = md5Name(otherTool);
  ASSERT_NE(own, theirs);
  // An earlier release's tool, at the fixed name.
  const std::string tools = tmp + "/nerith-edge-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(tools.c_str(), 0700), 0);
  ts::WriteFile(tools + "/cosign", "an earlier release's tool");
  const struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
  auto age = [&](const std::string& name) {
    EXPECT_EQ(::utimensat(AT_FDCWD, (tools + "/" + name).c_str(), old, 0), 0) << name;
    struct stat st{};
    EXPECT_EQ(::stat((tools + "/" + name).c_str(), &st), 0) << name;
    return st.st_ino;
  };
  auto untouched = [&](const std::string& name, ino_t ino, const std::string& bytes) {
    SCOPED_TRACE(name);
    struct stat st{};
    ASSERT_EQ(::stat((tools + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, ino);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
    EXPECT_TRUE(ts::ReadFile(tools + "/" + name) == bytes);
  };
  const ino_t earlier = age("cosign");
  const std::string version = "nerith-edge version v4.6.21\n";

  auto r = inPrivateTmp({self, "--version"});
  if (r.status == 90) GTEST_SKIP() << "no private /tmp could be mounted: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ts::ListDir(tools), (std::vector<std::string>{"cosign", own}));
  EXPECT_TRUE(ts::ReadFile(tools + "/" + own) == tool);
  struct stat st{};
  ASSERT_EQ(::stat((tools + "/" + own).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  untouched("cosign", earlier, "an earlier release's tool");
  const ino_t ours = age(own);

  r = inPrivateTmp({"/tmp/other-build", "--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, version);
  std::vector<std::string> all = {"cosign", own, theirs};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(ts::ListDir(tools), all);
  EXPECT_TRUE(ts::ReadFile(tools + "/" + theirs) == otherTool);
  untouched(own, ours, tool);
  const ino_t others = age(theirs);

  // With its tool in place, a run writes nothing at its start: under a
  // file-size limit far below the tool's size it starts as well.
  r = inPrivateTmp({"prlimit", "--fsize=4096", self, "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, version);
  untouched(own, ours, tool);

  // A file of its own name is checked, not trusted for its name.
  ts::WriteFile(tools + "/" + own, "damaged");
  r = inPrivateTmp({self, "--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ts::ReadFile(tools + "/" + own) == tool);
  EXPECT_EQ(ts::ListDir(tools), all);
  untouched(theirs, others, otherTool);
  untouched("cosign", earlier, "an earlier release's tool");
}

// Standard output on a full disk: whatever the command was to print, the run
// fails with one line on standard error that names standard output and the
// cause, and writes nothing else anywhere.
TEST_F(E2ETest, OutputThatCannotBeWrittenFailsTheRun) {
  const std::string work = dir_ + "/work";
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  std::ofstream(work + "/user-data.yaml") << "#cloud-config\nzorvik: {}\n";
  const std::string full = "Error: cannot write standard output: no space left on device\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // all of standard error
  } cases[] = {
      {{"--version"}, 1, full},
      {{"--help"}, 1, full},
      {{}, 1, full},  // the bare root prints its help
      {{"help", "show"}, 1, full},
      {{"show", "--help"}, 1, full},
      {{"validate", "--help"}, 1, full},
      {{"completion", "bash"}, 1, full},
      {{"show"}, 1, "Error: Unable to render data: cannot write standard output: no space left on device\n"},
      {{"show", "user-data-schema"}, 1, full},
      {{"show", "user-data-template"}, 1, full},
      // validate reports on standard error only: a full standard output does
      // not touch it.
      {{"validate", "-f", "user-data.yaml"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", ts::NerithEdgeBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = ts::RunProcess(argv, {.env = HomeEnv(), .inherit_env = false, .dir = work});
    std::string name;
    for (const auto& a : c.args) name += " " + a;
    EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.err.find("msg=\"user data validated successfully\""), std::string::npos) << name << "\n" << r.err;
      EXPECT_EQ(r.err.find("Error"), std::string::npos) << name << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << name;
    }
    // Neither the template nor a piece of it was written.
    EXPECT_EQ(ts::ListDir(work), std::vector<std::string>{"user-data.yaml"}) << name;
  }
}

// A pipe without a reader is the normal end of a pipeline: the run ends as
// SIGPIPE does, with status 141 and without a word (one debug line with
// --debug), also when it started with SIGPIPE ignored and only the failed
// write tells it.
TEST_F(E2ETest, OutputIntoAPipeWithoutReaderEndsTheRun) {
  const std::string sigpipe =
      "level=debug msg=\"received SIGPIPE: ending the run and removing what it has written so far\"\n";
  struct Case {
    bool ignored;
    std::vector<std::string> args;
    int status;
    std::string err;  // the end of standard error, which holds this one line or nothing
  } cases[] = {
      {false, {"show", "user-data-schema"}, 141, ""},
      {false, {"--help"}, 141, ""},
      {true, {"show", "user-data-schema"}, 141, ""},
      {true, {"--version"}, 141, ""},
      {true, {"show", "user-data-schema", "--debug"}, 141, sigpipe},
  };
  for (const auto& c : cases) {
    std::string name = c.ignored ? "ignored:" : "caught:";
    for (const auto& a : c.args) name += " " + a;
    // Standard output is a pipe whose reading end is closed before the run
    // starts, so every write to it fails.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    const std::string errPath = dir_ + "/stderr";
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string(c.ignored ? "trap '' PIPE; " : "") + "exec \"$0\" \"$@\"",
                                     ts::NerithEdgeBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = HomeEnv();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = ts::Spawn(argv, env, &fa);
    ASSERT_GT(pid, 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    int ws = 0;
    ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << name << ": ended by signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), c.status) << name;
    const std::string err = ts::ReadFile(errPath);
    EXPECT_TRUE(err.ends_with(c.err)) << name << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.err.empty() ? 0 : 1) << name << "\n" << err;
  }
}

}  // namespace
