// Runs of `nerith-edge build-from-local`, checked with zstd, tar and isoinfo.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Binary() { return std::string(NERITH_BINARY_DIR) + "/cmd/nerith-edge-cli/nerith-edge"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Shell(const std::string& line) {
  std::string out;
  FILE* p = ::popen((line + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  return out;
}

struct RunResult {
  int status = -1;
  std::string err;
};

class BuildFromLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/nerith-bfl-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    Shell("mkdir -p " + dir_ + "/home " + dir_ + "/local/a/c " + dir_ + "/local/images");
    std::ofstream(dir_ + "/local/a/b.txt") << "bee";
    std::ofstream(dir_ + "/local/images/img-1.tar") << std::string(10000, 'i');
    std::ofstream(dir_ + "/local/content-metadata.json") << "{}";
  }
  void TearDown() override { Shell("rm -rf " + dir_); }

  // Runs the tool in the scratch directory.
  RunResult Exec(std::vector<std::string> args, const std::string& path = "/usr/local/bin:/usr/bin:/bin") {
    args.insert(args.begin(), Binary());
    std::vector<std::string> env = {"PATH=" + path, "HOME=" + dir_ + "/home"};
    std::string err = dir_ + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadAll(err);
    return r;
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string dir_;
};

TEST_F(BuildFromLocalTest, WithoutFlagsFails) {
  auto r = Exec({"build-from-local"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("level=fatal msg=\"lstat : "), std::string::npos) << r.err;
}

TEST_F(BuildFromLocalTest, LocalDirBecomesCompressedArchiveAndStaysAsItWas) {
  auto r = Exec({"build-from-local", "--local-dir", P("local")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(P("tarvo-content.zst")));
  EXPECT_FALSE(Exists(P("tarvo-content")));
  EXPECT_EQ(ReadAll(P("local/a/b.txt")), "bee");
  EXPECT_TRUE(Exists(P("local/images/img-1.tar")));
  EXPECT_EQ(Shell("zstd -q -t " + P("tarvo-content.zst")), "");
  // Unpacking recreates the directory's contents, not the directory itself.
  Shell("mkdir " + P("x") + " && zstd -q -d -c " + P("tarvo-content.zst") + " | tar -C " + P("x") + " -xf -");
  EXPECT_EQ(ReadAll(P("x/a/b.txt")), "bee");
  EXPECT_TRUE(Exists(P("x/a/c")));
  EXPECT_EQ(ReadAll(P("x/images/img-1.tar")).size(), 10000u);
}

TEST_F(BuildFromLocalTest, UncompressedTarIsNamedExactlyAsOutfile) {
  auto r = Exec({"build-from-local", "--local-dir", P("local"), "--zst=false", "-o", "plain"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(P("plain.zst")));
  auto listing = Shell("tar -tf " + P("plain"));
  EXPECT_NE(listing.find("/a/b.txt\n"), std::string::npos) << listing;
}

TEST_F(BuildFromLocalTest, IsoReplacesTheExtension) {
  auto r = Exec({"build-from-local", "--local-dir", P("local"), "--outfile", "out/x.tar", "--iso"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(P("out/x.zst")));
  EXPECT_TRUE(Exists(P("out/x.iso")));
  EXPECT_FALSE(Exists(P("out/x.tar")));
  auto l = Shell("isoinfo -R -l -i " + P("out/x.iso"));
  EXPECT_NE(l.find("x.zst"), std::string::npos) << l;
  // The ISO tool's output reached the log.
  EXPECT_NE(r.err.find("ISO file created successfully"), std::string::npos) << r.err;
}

TEST_F(BuildFromLocalTest, IsoWithoutTheIsoToolFailsFirst) {
  Shell("mkdir -p " + P("bin") + " && ln -s /bin/sh " + P("bin/sh"));
  auto r = Exec({"build-from-local", "--local-dir", P("local"), "--iso"}, P("bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mkisofs not found in PATH"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(P("tarvo-content.zst")));
}

}  // namespace
