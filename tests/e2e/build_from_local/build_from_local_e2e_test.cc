// Runs of `nerith-edge build-from-local`, checked with zstd, tar and isoinfo.
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace ts = nerith::testsupport;

namespace {

using ts::ReadFile;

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

class BuildFromLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    Shell("mkdir -p " + dir_ + "/home " + dir_ + "/local/a/c " + dir_ + "/local/images");
    std::ofstream(dir_ + "/local/a/b.txt") << "bee";
    std::ofstream(dir_ + "/local/images/img-1.tar") << std::string(10000, 'i');
    std::ofstream(dir_ + "/local/content-metadata.json") << "{}";
    Shell("mkdir -p " + dir_ + "/scratch");
  }
  // No run leaves anything in the temporary folder, whatever its outcome.
  void TearDown() override { EXPECT_EQ(ts::ListDir(P("scratch")), std::vector<std::string>{}); }

  // Runs the tool in the scratch directory.
  ts::ProcResult Exec(std::vector<std::string> args, const std::string& path = "/usr/local/bin:/usr/bin:/bin") {
    return ts::RunProcess(Argv(std::move(args)), Options(path));
  }
  // The same under a file-size limit of `bytes`, as a full disk would stop
  // it. The image tool is put in place first, outside the limit.
  ts::ProcResult ExecLimited(uint64_t bytes, std::vector<std::string> args) {
    EXPECT_EQ(Exec({"--version"}).status, 0);
    auto argv = Argv(std::move(args));
    argv.insert(argv.begin(), {"prlimit", "--fsize=" + std::to_string(bytes)});
    return ts::RunProcess(argv, Options("/usr/local/bin:/usr/bin:/bin"));
  }
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    args.insert(args.begin(), ts::NerithEdgeBinary());
    return args;
  }
  ts::ProcOptions Options(const std::string& path) const {
    return {.env = {"PATH=" + path, "HOME=" + dir_ + "/home", "TMPDIR=" + dir_ + "/scratch"}, .inherit_env = false,
            .dir = dir_};
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  ts::TempDir tmp_{"nerith-bfl"};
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
  EXPECT_EQ(ReadFile(P("local/a/b.txt")), "bee");
  EXPECT_TRUE(Exists(P("local/images/img-1.tar")));
  EXPECT_EQ(Shell("zstd -q -t " + P("tarvo-content.zst")), "");
  // Unpacking recreates the directory's contents, not the directory itself.
  Shell("mkdir " + P("x") + " && zstd -q -d -c " + P("tarvo-content.zst") + " | tar -C " + P("x") + " -xf -");
  EXPECT_EQ(ReadFile(P("x/a/b.txt")), "bee");
  EXPECT_TRUE(Exists(P("x/a/c")));
  EXPECT_EQ(ReadFile(P("x/images/img-1.tar")).size(), 10000u);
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

// A write beyond the file-size limit, as on a full disk, leaves no cut file
// under the output's name nor under a temporary one.
TEST_F(BuildFromLocalTest, FullDiskLeavesNoPartialOutput) {
  std::string noise(400000, '\0');
  unsigned x = 7;
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  std::ofstream(P("local/noise.bin")) << noise;
  auto r = ExecLimited(300000, {"build-from-local", "--local-dir", P("local"), "--outfile", "out/x.tar"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
  EXPECT_EQ(ts::ListDir(P("out")), std::vector<std::string>{});
  EXPECT_TRUE(Exists(P("local/noise.bin")));
}

TEST_F(BuildFromLocalTest, IsoWithoutTheIsoToolFailsFirst) {
  Shell("mkdir -p " + P("bin") + " && ln -s /bin/sh " + P("bin/sh"));
  auto r = Exec({"build-from-local", "--local-dir", P("local"), "--iso"}, P("bin"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mkisofs not found in PATH"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(P("tarvo-content.zst")));
}

}  // namespace
