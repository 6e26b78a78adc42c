// Builds whose working directory holds what a walk with a handle per level
// cannot remove, or a file system mounted in it or on it. The metadata
// documents list nothing, so the builds need no server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/build/slow_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/support.h"

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;

namespace {

using ts::LastLine;

// Makes a chain of `depth` folders named "d" in the folder `dir`, a file at
// the bottom, one handle at a time.
bool MakeChain(const std::string& dir, int depth) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    int next = ::mkdirat(fd, "d", 0750) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  int f = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  if (f < 0) return false;
  ::close(f);
  return true;
}

using nerith::testing_support::Mount;
using nerith::testing_support::PrivateMounts;

class BuildRemovalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = tmp_.path();
    ASSERT_FALSE(work_.empty());
    fsys::create_directories(work_ + "/scratch");
  }
  // Nothing of a run stays in the temporary folder.
  void TearDown() override { EXPECT_EQ(ts::ListDir(work_ + "/scratch"), std::vector<std::string>{}); }

  // A build from a metadata document named `name` that lists nothing, with
  // its archive in work/<out> and `extra` arguments; `limit` goes before the
  // program (prlimit ...).
  ts::ProcResult Build(const std::string& name, const std::string& out, const std::vector<std::string>& extra = {},
                       std::vector<std::string> limit = {}) {
    ts::WriteFile(work_ + "/md.json", R"({"metadata":{"name":")" + name + R"("},"spec":{}})");
    std::vector<std::string> argv = std::move(limit);
    argv.insert(argv.end(), {ts::NerithEdgeBinary(), "build", "--build-from-metadata", "--metadata-file",
                             work_ + "/md.json", "--zst=false", "--outfile", work_ + "/" + out + "/c"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ts::RunProcess(argv, {.env = Env(), .dir = work_});
  }

  std::vector<std::string> Env() const {
    return {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json", "TMPDIR=" + work_ + "/scratch"};
  }

  // The names the archive of a build into work/<out> holds.
  std::string Listing(const std::string& name, const std::string& out) {
    const std::string s = name.size() > 8 ? name.substr(name.size() - 8) : name;
    return ts::Run({"tar", "-tf", work_ + "/" + out + "/content-" + s + "/core-c-" + s + ".tar"}).out;
  }

  ts::TempDir tmp_{"build-removal"};
  std::string work_;
};

// An earlier run left a chain of folders deeper than the open-file limit in
// the working directory: a build under that limit clears it, ends with
// status 0 and removes the directory, so the next build of that name runs.
TEST_F(BuildRemovalE2E, DeepLeftoversGoUnderTheOpenFileLimit) {
  const std::string name = "e2e-rm-deep-" + std::to_string(::getpid());
  const std::string dir = "/tmp/xqc-" + name;
  fsys::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
  ASSERT_TRUE(MakeChain(dir, 1200));
  const std::vector<std::string> limit = {"prlimit", "--nofile=1024:"};
  auto r = Build(name, "one", {}, limit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fsys::exists(dir));
  EXPECT_EQ(Listing(name, "one").find("bottom"), std::string::npos);

  // The same chain brought in as local content goes with the directory too.
  fsys::create_directories(work_ + "/local");
  ASSERT_TRUE(MakeChain(work_ + "/local", 1100));
  r = Build(name, "two", {"--local-dir", work_ + "/local"}, limit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Listing(name, "two").find("/d/bottom\n"), std::string::npos);
  EXPECT_FALSE(fsys::exists(dir));
  EXPECT_FALSE(fsys::exists(dir + ".lock"));
}

// Every file below `dir` with its bytes ("<path below dir>=<bytes>"), sorted.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fsys::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().string().substr(dir.size()) + "=" + ts::ReadFile(it->path()));
  std::sort(out.begin(), out.end());
  return out;
}

// A file system mounted inside the working directory is not gone into, kept
// folder or not, and however deep in it: the build ends with status 1 naming
// the mount point before anything is archived, and what is on it stays. A
// bind mount of a folder of the working directory's own file system is a
// mount point as much as a tmpfs is.
TEST_F(BuildRemovalE2E, MountInsideTheWorkingDirectoryIsLeftAlone) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  struct Case {
    const char* at;
    bool bind;  // a bind mount of a folder beside the working directory, else a tmpfs
  } cases[] = {
      {"scratch", false}, {"images", false},  {"packs", false},    {"packs", true},
      {"packs/x", false}, {"packs/x", true}, {"packs/a/b", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + (c.bind ? ", a bind mount" : ", a tmpfs"));
    const std::string name = "e2e-rm-mount-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    const std::string dir = "/tmp/xqc-" + name, mounted = dir + "/" + c.at, source = dir + "-source";
    const std::string top = fsys::path(c.at).begin()->string();
    const bool belowPacks = top != c.at && top == "packs";
    fsys::remove_all(dir);
    fsys::remove_all(source);
    fsys::create_directories(mounted);
    ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
    ts::WriteFile(dir + "/stale.bin", "left by an earlier run");
    if (belowPacks) ts::WriteFile(dir + "/packs/kept.tgz", "a pack of a metadata-only run");
    auto fill = [](const std::string& d) {
      for (const char* f : {"precious", "p1.tgz", "p2.tgz", "sub/p3.tgz", "sub/p4.tgz", "sub/deeper/p5.tgz"})
        ts::WriteFile(d + "/" + f, std::string("keep ") + f);
    };
    if (c.bind) {
      fsys::create_directories(source);
      fill(source);
    }
    {
      Mount m(mounted, c.bind ? source : "");
      ASSERT_TRUE(m.ok_) << m.why_;
      if (c.bind) {
        struct stat on {}, beside {};
        ASSERT_EQ(::stat(mounted.c_str(), &on), 0);
        ASSERT_EQ(::stat(dir.c_str(), &beside), 0);
        ASSERT_EQ(on.st_dev, beside.st_dev) << "the bind mount is of a folder of the working directory's file system";
      } else {
        fill(mounted);
      }
      const std::vector<std::string> onMount = Files(mounted);
      ASSERT_EQ(onMount.size(), 6u);
      auto r = Build(name, "out");
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string cause = "unlinkat " + mounted + ": it is a mount point of another file system";
      EXPECT_NE(LastLine(r.err).find(" level=fatal msg=\"cannot clear the working directory " + dir + ": " + cause + "\""),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("cannot remove"), std::string::npos) << r.err;
      EXPECT_EQ(Files(mounted), onMount);
      EXPECT_EQ(ts::ListDir(dir), std::vector<std::string>{top});
      if (belowPacks) EXPECT_EQ(ts::ReadFile(dir + "/packs/kept.tgz"), "a pack of a metadata-only run");
      EXPECT_FALSE(fsys::exists(work_ + "/out")) << "nothing is built";
      EXPECT_FALSE(fsys::exists(dir + ".lock"));
    }
    if (c.bind) EXPECT_EQ(Files(source).size(), 6u);
    fsys::remove_all(dir);
    fsys::remove_all(source);
  }
}

// A file system mounted inside the working directory while the build runs
// is not gone into either: the archive meets it, the build ends with status
// 1 naming the mount point, and what is on it stays, with or without the
// archive compressed as it is written; what is the working directory's own
// goes.
TEST_F(BuildRemovalE2E, MountMadeDuringTheBuildKeepsItsFiles) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  int n = 0;
  for (const char* zst : {"--zst=false", "--zst=true"}) {
    SCOPED_TRACE(zst);
    const std::string name = "e2e-rm-midmount-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    const std::string dir = "/tmp/xqc-" + name;
    constexpr uint64_t kSize = 64 << 10, kHead = 16 << 10;
    ts::SlowServer held(kSize, kHead, false);
    ASSERT_TRUE(held.ok());
    const std::string doc = R"({"metadata":{"name":")" + name +
                            R"("},"spec":{"clusterProfiles":[{"name":"p","content":{"artifacts":[{"source":")" +
                            held.Url("/big.bin") + R"("}]}}]}})";
    ts::WriteFile(work_ + "/md.json", doc);
    const std::string out = work_ + "/out" + std::to_string(n);
    ts::Running run = ts::StartNerithEdge(
        {"build", "--build-from-metadata", "--metadata-file", work_ + "/md.json", zst, "--outfile", out + "/c"}, Env(),
        work_);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(ts::WaitForSize(dir + "/artifacts/big.bin", kHead)) << ts::ReadFile(run.err_path);
    fsys::create_directories(dir + "/packs");
    {
      Mount tmp(dir + "/packs");
      ASSERT_TRUE(tmp.ok_) << tmp.why_;
      ts::WriteFile(dir + "/packs/precious.tgz", "keep");
      held.Release();
      auto r = run.Wait();
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(LastLine(r.err).find(" level=fatal msg=\"archive " + dir +
                                     "/packs: it is a mount point of another file system\""),
                std::string::npos)
          << r.err;
      EXPECT_EQ(ts::ListDir(dir + "/packs"), std::vector<std::string>{"precious.tgz"}) << r.err;
      EXPECT_EQ(ts::ReadFile(dir + "/packs/precious.tgz"), "keep") << r.err;
      EXPECT_EQ(ts::ListDir(dir), std::vector<std::string>{"packs"}) << "what is the working directory's own goes";
      EXPECT_FALSE(fsys::exists(out)) << "no archive is left";
    }
    fsys::remove_all(dir);
    fsys::remove(dir + ".lock");
  }
}

// A working directory that is a mount point itself (of another file system,
// or a bind mount of a folder on the same one) is cleared and used as any
// other; what stays afterwards is the empty mount point.
TEST_F(BuildRemovalE2E, WorkingDirectoryThatIsAMountPointIsUsed) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  for (bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "a bind mount of a folder beside it" : "a tmpfs");
    const std::string name = "e2e-rm-onmount-" + std::to_string(::getpid()) + (bind ? "-bind" : "");
    const std::string dir = "/tmp/xqc-" + name, source = dir + "-source";
    fsys::remove_all(dir);
    fsys::remove_all(source);
    ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(source.c_str(), 0750), 0);
    {
      Mount mounted(dir, bind ? source : "");
      ASSERT_TRUE(mounted.ok_) << mounted.why_;
      if (bind) {
        struct stat on {}, beside {};
        ASSERT_EQ(::stat(dir.c_str(), &on), 0);
        ASSERT_EQ(::stat("/tmp", &beside), 0);
        ASSERT_EQ(on.st_dev, beside.st_dev) << "the bind mount is of a folder on the file system of its folder";
      }
      ts::WriteFile(dir + "/artifacts/stale.bin", "left by an earlier run");
      ts::WriteFile(dir + "/packs/kept.tgz", "a pack of a metadata-only run");
      auto r = Build(name, "out");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string list = Listing(name, "out");
      EXPECT_NE(list.find("/packs/kept.tgz\n"), std::string::npos) << list;
      EXPECT_EQ(list.find("stale.bin"), std::string::npos) << list;
      EXPECT_EQ(ts::ListDir(dir), std::vector<std::string>{});
      EXPECT_FALSE(fsys::exists(dir + ".lock"));
      // The emptied mount point staying is the expected end, not a failure.
      EXPECT_EQ(r.err.find("cannot remove"), std::string::npos) << r.err;
    }
    fsys::remove_all(dir);
    fsys::remove_all(source);
    fsys::remove_all(work_ + "/out");
  }
}

}  // namespace
