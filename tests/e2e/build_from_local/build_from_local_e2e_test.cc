// Runs of `nerith-edge build-from-local`, checked with zstd, tar and isoinfo.
#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_dev.h"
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

// An output that is not a file of its own (a device, a FIFO, this run's
// standard output or error) is never read back, removed or given a file
// beside it: with --zst=false alone the tar is written into it, and the
// compressed or ISO roads, which read the tar back, refuse it before the tar
// starts. An output named through a link to a regular file elsewhere is a
// file of the run's: the link is replaced and the file elsewhere stays.
// Every run is made as root in a fresh /dev of its own.
TEST_F(BuildFromLocalTest, OutputThatIsNotAFileIsNeverReadBackNorRemoved) {
  if (auto why = ts::PrivateDevUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const bool iso = Shell("command -v mkisofs") != "";
  // The tar each written-into output must hold, byte for byte.
  ASSERT_EQ(Exec({"build-from-local", "--local-dir", P("local"), "--zst=false", "-o", "ref.tar"}).status, 0);
  const std::string tar = ReadFile(P("ref.tar"));
  ASSERT_FALSE(tar.empty());
  const std::string operators = "the operator's archive";
  std::ofstream(P("operators.tar")) << operators;
  auto refused = [](const std::string& path) {
    return "output " + path + " is not a regular file: only --zst=false without --iso writes the tar into it";
  };
  enum Holds { kNothing, kStdout, kFile, kFifo, kLink };
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string out;  // -o
    std::string to;   // the run's stream sent to the file "sent" in the case folder
    int status;
    std::string fatal;  // "" for none
    Holds holds;        // where the tar is to be
    std::vector<std::string> tree;
  } cases[] = {
      {"/dev/null, compressed", {}, "/dev/null", "", 1, refused("/dev/null"), kNothing, {}},
      {"/dev/full, compressed", {}, "/dev/full", "", 1, refused("/dev/full"), kNothing, {}},
      {"/dev/stdout into a file, compressed", {}, "/dev/stdout", "stdout", 1, refused("/dev/stdout"), kNothing, {"sent"}},
      {"/dev/stdout into a pipe, compressed", {}, "/dev/stdout", "", 1, refused("/dev/stdout"), kNothing, {}},
      {"/dev/stderr into a file, compressed", {}, "/dev/stderr", "stderr", 1, refused("/dev/stderr"), kNothing, {"sent"}},
      {"a FIFO, compressed", {}, "fifo", "", 1, refused("fifo"), kNothing, {"fifo"}},
      {"/dev/null, --iso", {"--zst=false", "--iso"}, "/dev/null", "", 1, refused("/dev/null"), kNothing, {}},
      {"/dev/null, --zst=false", {"--zst=false"}, "/dev/null", "", 0, "", kNothing, {}},
      {"/dev/full, --zst=false", {"--zst=false"}, "/dev/full", "", 1, "write /dev/full: no space left on device",
       kNothing, {}},
      {"/dev/stdout into a file, --zst=false", {"--zst=false"}, "/dev/stdout", "stdout", 0, "", kFile, {"sent"}},
      {"/dev/stdout into a pipe, --zst=false", {"--zst=false"}, "/dev/stdout", "", 0, "", kStdout, {}},
      {"/dev/stderr into a file, --zst=false", {"--zst=false"}, "/dev/stderr", "stderr", 0, "", kFile, {"sent"}},
      {"a FIFO, --zst=false", {"--zst=false"}, "fifo", "", 0, "", kFifo, {"fifo"}},
      {"a link to a file elsewhere, --zst=false", {"--zst=false"}, "out.link", "", 0, "", kLink, {"out.link"}},
      {"a link to a file elsewhere, compressed", {}, "out.link", "", 0, "", kNothing, {"out.zst"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!iso && std::find(c.flags.begin(), c.flags.end(), "--iso") != c.flags.end()) continue;
    const std::string dir = P("case-" + std::to_string(n++));
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    if (c.out == "fifo") ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    if (c.out == "out.link") ASSERT_EQ(::symlink(P("operators.tar").c_str(), (dir + "/out.link").c_str()), 0);
    std::string fromFifo;
    std::thread reader;
    if (c.holds == kFifo) reader = std::thread([&] { fromFifo = ReadFile(dir + "/fifo"); });
    auto args = Argv({"build-from-local", "--local-dir", P("local"), "-o", c.out});
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto options = Options("/usr/local/bin:/usr/bin:/bin");
    options.dir = dir;
    options.timeout_seconds = 300;  // a run that waits on its own output is ended
    auto run = ts::RunInPrivateDev(args, options, c.to, c.to.empty() ? "" : "sent");
    if (reader.joinable()) {
      ts::ReleaseFifoReader(dir + "/fifo");
      reader.join();
    }
    if (run.r.status == 90) GTEST_SKIP() << "no private /dev could be mounted: " << run.r.err;
    const std::string err = c.to == "stderr" ? run.outFile : run.r.err;
    EXPECT_EQ(run.r.status, c.status) << err;
    if (c.fatal.empty()) EXPECT_EQ(err.find("level=fatal"), std::string::npos) << err;
    else EXPECT_EQ(ts::FatalMessage(err), ts::Quoted(c.fatal)) << err;
    EXPECT_EQ(run.dev, ts::kFreshDev);
    EXPECT_EQ(ts::ListDir(dir), c.tree);
    EXPECT_EQ(ReadFile(P("operators.tar")), operators);
    // Compared whole, without printing the archive.
    auto same = [&](const std::string& got) { return got == tar ? "the tar" : std::to_string(got.size()) + " other bytes"; };
    switch (c.holds) {
      case kStdout: EXPECT_EQ(same(run.r.out), "the tar"); break;
      case kFile:
        if (c.to == "stdout") EXPECT_EQ(same(run.outFile), "the tar");
        else EXPECT_NE(run.outFile.find(tar), std::string::npos) << "the tar is among the log's lines";
        break;
      case kFifo: EXPECT_EQ(same(fromFifo), "the tar"); break;
      case kLink: EXPECT_EQ(same(ReadFile(dir + "/out.link")), "the tar"); break;
      case kNothing:
        if (c.to == "stdout") EXPECT_EQ(run.outFile, "");
        if (c.to.empty()) EXPECT_EQ(run.r.out, "");
        break;
    }
    struct stat st {};
    if (c.holds == kLink) {
      ASSERT_EQ(::lstat((dir + "/out.link").c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    if (c.out == "fifo") {
      ASSERT_EQ(::lstat((dir + "/fifo").c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
  }
}

}  // namespace
