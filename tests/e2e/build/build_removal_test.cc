// Builds whose working directory holds what a walk with a handle per level
// cannot remove, or a file system mounted in it or on it. The metadata
// documents list nothing, so the builds need no server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// A tmpfs on the folder `at` while in scope, seen only in this process's
// private mount namespace and by the runs it starts.
struct Tmpfs {
  explicit Tmpfs(std::string at) : at_(std::move(at)) {
    ok_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "mode=0750") == 0;
    if (!ok_) why_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  std::string at_, why_;
  bool ok_ = false;
};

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
    return ts::RunProcess(argv, {.env = {"HELM_REGISTRY_CONFIG=" + work_ + "/helm/registry.json",
                                         "TMPDIR=" + work_ + "/scratch"},
                                 .dir = work_});
  }

  // The names the archive of a build into work/<out> holds.
  std::string Listing(const std::string& name, const std::string& out) {
    const std::string s = name.size() > 8 ? name.substr(name.size() - 8) : name;
    return ts::Run({"tar", "-tf", work_ + "/" + out + "/content-" + s + "/core-c-" + s + ".tar"}).out;
  }

  // A private mount namespace for this process, so that what the test
  // mounts is seen by it and the runs it starts only, and goes with it at
  // the latest.
  static bool PrivateMounts(std::string* why) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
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

// A file system mounted inside the working directory is not gone into: the
// build ends with status 1 naming the mount point, and what is on it stays.
TEST_F(BuildRemovalE2E, MountInsideTheWorkingDirectoryIsLeftAlone) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  const std::string name = "e2e-rm-mount-" + std::to_string(::getpid());
  const std::string dir = "/tmp/xqc-" + name;
  fsys::remove_all(dir);
  fsys::create_directories(dir + "/scratch");
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  ts::WriteFile(dir + "/stale.bin", "left by an earlier run");
  {
    Tmpfs tmp(dir + "/scratch");
    ASSERT_TRUE(tmp.ok_) << tmp.why_;
    ts::WriteFile(dir + "/scratch/precious", "keep");
    auto r = Build(name, "out");
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string cause = "unlinkat " + dir + "/scratch: it is a mount point of another file system";
    EXPECT_NE(LastLine(r.err).find(" level=fatal msg=\"cannot clear the working directory " + dir + ": " + cause + "\""),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("cannot remove"), std::string::npos) << r.err;
    EXPECT_EQ(ts::ReadFile(dir + "/scratch/precious"), "keep");
    EXPECT_EQ(ts::ListDir(dir), std::vector<std::string>{"scratch"});
    EXPECT_FALSE(fsys::exists(work_ + "/out/c")) << "nothing is built";
    EXPECT_FALSE(fsys::exists(dir + ".lock"));
  }
  fsys::remove_all(dir);
}

// A working directory that is a mount point itself is cleared and used as
// any other; what stays afterwards is the empty mount point.
TEST_F(BuildRemovalE2E, WorkingDirectoryThatIsAMountPointIsUsed) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  const std::string name = "e2e-rm-onmount-" + std::to_string(::getpid());
  const std::string dir = "/tmp/xqc-" + name;
  fsys::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
  {
    Tmpfs tmp(dir);
    ASSERT_TRUE(tmp.ok_) << tmp.why_;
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
}

}  // namespace
