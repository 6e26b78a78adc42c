#include "pkg/utils/file_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/logger.h"
#include "tests/pkg/utils/archive_fixture.h"
#include "tests/support/support.h"

namespace nerith::utils {
namespace {

class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    logging::StandardLogger().SetLevel(logging::Level::Debug);
  }
  void TearDown() override {
    logging::StandardLogger().SetLevel(logging::Level::Info);
  }
  std::string P(std::string_view rel) const { return fs::Join(dir_, rel); }
  std::string Read(std::string_view rel) const {
    auto r = fs::OSFS().ReadFile(P(rel));
    return r ? *r : "<missing>";
  }
  void Write(std::string_view rel, std::string_view bytes) {
    ASSERT_FALSE(fs::OSFS().MkdirAll(fs::Dir(P(rel)), 0755));
    ASSERT_FALSE(fs::OSFS().WriteFile(P(rel), bytes, 0644));
  }
  static uint32_t Mode(const std::string& path) {
    auto info = fs::OSFS().Stat(path);
    return info ? info->mode : 0;
  }

  testsupport::TempDir tmp_{"nerith-utils"};
  std::string dir_;
  testsupport::LogCapture log_;
};

// Delegates to the operating system but refuses every removal.
class NoRemoveFs : public testing_support::DelegatingFs {
 public:
  Error Remove(const std::string& p) override { return fs::PathError("remove", p, EACCES); }
  Error RemoveAll(const std::string& p) override { return Remove(p); }
  // A source directory that refuses unlinking refuses renames out of it too.
  Error Rename(const std::string& a, const std::string&) override { return fs::PathError("rename", a, EACCES); }
};

TEST_F(FileUtilsTest, CreateFileReplacesAndCreatesDirectory) {
  auto& f = fs::OSFS();
  ASSERT_FALSE(CreateFile(f, P("a/b"), "out.json", "first"));
  EXPECT_EQ(Mode(P("a")), 0750u);
  EXPECT_EQ(Mode(P("a/b")), 0750u);
  ASSERT_FALSE(CreateFile(f, P("a/b"), "out.json", "2"));
  EXPECT_EQ(Read("a/b/out.json"), "2");
}

TEST_F(FileUtilsTest, CreateFileInCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Error err = CreateFile(fs::OSFS(), ".", "user-data.template", "#cloud-config\n");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Read("user-data.template"), "#cloud-config\n");
}

TEST_F(FileUtilsTest, CreateFileNeedsInnerDirectoriesOfTheName) {
  Error err = CreateFile(fs::OSFS(), P("d"), "x/y", "z");
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to create file y with error "), std::string::npos) << log_.text();
}

TEST_F(FileUtilsTest, CopyFileSamePathCopiesNothing) {
  Write("a/b", "keep");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Error copyErr = CopyFile(fs::OSFS(), "a/b", "./a/b");
  Error moveErr = MoveFile(fs::OSFS(), "a/b", "./a/b");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_FALSE(copyErr);
  EXPECT_FALSE(moveErr);
  EXPECT_EQ(Read("a/b"), "keep");
  EXPECT_NE(log_.text().find("Source and destination are same a/b"), std::string::npos) << log_.text();
}

TEST_F(FileUtilsTest, CopyFileCreatesDestinationChain) {
  Write("src", std::string(200000, 'x'));
  ASSERT_FALSE(CopyFile(fs::OSFS(), P("src"), P("x/y/z/dst")));
  EXPECT_EQ(Read("x/y/z/dst"), std::string(200000, 'x'));
  for (auto d : {"x", "x/y", "x/y/z"}) EXPECT_EQ(Mode(P(d)), 0750u) << d;
  EXPECT_EQ(Read("src"), std::string(200000, 'x'));
}

TEST_F(FileUtilsTest, CopyFileMissingSource) {
  Error err = CopyFile(fs::OSFS(), P("none"), P("dst"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(fs::kNotExist));
  EXPECT_NE(log_.text().find("Failed to open file: open " + P("none") + ": no such file or directory"), std::string::npos) << log_.text();
  EXPECT_FALSE(FileExists(fs::OSFS(), P("dst")));
}

TEST_F(FileUtilsTest, MoveFile) {
  Write("src", "data");
  ASSERT_FALSE(MoveFile(fs::OSFS(), P("src"), P("out/dst")));
  EXPECT_EQ(Read("out/dst"), "data");
  EXPECT_FALSE(FileExists(fs::OSFS(), P("src")));

  // The copy succeeds, the removal fails: both files remain, the removal's
  // error is returned.
  Write("src2", "more");
  NoRemoveFs noRemove;
  Error err = MoveFile(noRemove, P("src2"), P("out/dst2"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("remove "), std::string::npos) << err.Message();
  EXPECT_EQ(Read("out/dst2"), "more");
  EXPECT_EQ(Read("src2"), "more");

  // A failed copy leaves the source.
  Write("blocker", "file");
  EXPECT_TRUE(MoveFile(fs::OSFS(), P("src2"), P("blocker/dst")));
  EXPECT_EQ(Read("src2"), "more");
}

TEST_F(FileUtilsTest, FileExistsTable) {
  Write("file", "x");
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("dir"), 0755));
  ASSERT_EQ(::symlink(P("file").c_str(), P("link").c_str()), 0);
  ASSERT_EQ(::symlink(P("none").c_str(), P("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(P("dir").c_str(), P("dirlink").c_str()), 0);
  struct Case {
    const char* rel;
    bool want;
  } cases[] = {
      {"file", true}, {"link", true},      {"dir", false},     {"dirlink", false},
      {"none", false}, {"dangling", false}, {"file/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(fs::OSFS(), P(c.rel)), c.want) << c.rel;
}

TEST_F(FileUtilsTest, CopyLocalContentToTargetDir) {
  Write("src/a.txt", "A");
  Write("src/sub/deep/b.txt", "B");
  ASSERT_EQ(::symlink(P("src/a.txt").c_str(), P("src/link").c_str()), 0);
  Write("dst/a.txt", "old");
  Write("dst/other.txt", "stays");
  ASSERT_FALSE(CopyLocalContentToTargetDir(fs::OSFS(), P("src"), P("dst")));
  EXPECT_EQ(Read("dst/a.txt"), "A");
  EXPECT_EQ(Read("dst/sub/deep/b.txt"), "B");
  EXPECT_EQ(Read("dst/other.txt"), "stays");
  auto link = fs::OSFS().Lstat(P("dst/link"));
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsRegular());
  EXPECT_EQ(Read("dst/link"), "A");
  EXPECT_EQ(Mode(P("dst/sub/deep")), 0750u);

  Error err = CopyLocalContentToTargetDir(fs::OSFS(), P("missing"), P("dst2"));
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to read directory"), std::string::npos);
}

TEST_F(FileUtilsTest, PrintDirContentLogsTreeInOrder) {
  Write("t/b/x", "");
  Write("t/a", "");
  log_.Clear();
  ASSERT_FALSE(PrintDirContent(fs::OSFS(), P("t")));
  std::string want;
  for (auto rel : {"t", "t/a", "t/b", "t/b/x"}) want += "msg=" + P(rel) + "\n";
  std::string got;
  for (size_t pos = 0; (pos = log_.text().find("msg=", pos)) != std::string::npos;) {
    size_t end = log_.text().find('\n', pos);
    got += log_.text().substr(pos, end + 1 - pos);
    pos = end;
  }
  EXPECT_EQ(got, want);

  Error err = PrintDirContent(fs::OSFS(), P("gone"));
  ASSERT_TRUE(err);
  EXPECT_NE(log_.text().find("Failed to print directory content"), std::string::npos);
}

// The folders made for an output go again when the run fails, the deepest
// first, as far as they are empty; a folder that was there before, or that
// holds something, stays.
TEST(OutputFolderDeathTest, FoldersMadeForAFailedRunGoAgainWhenEmpty) {
  testsupport::TempDir tmp("nerith-out-folder");
  const std::string base = tmp.path() + "/have";
  testsupport::WriteFile(base + "/kept.txt", "x");
  EXPECT_EXIT(
      {
        auto made = MakeOutputFolder(fs::OSFS(), base + "/a/b/c");
        if (!made || *made != std::vector<std::string>{base + "/a", base + "/a/b", base + "/a/b/c"}) std::_Exit(3);
        // There now: nothing more is made, and nothing is registered twice.
        auto again = MakeOutputFolder(fs::OSFS(), base + "/a/b");
        if (!again || !again->empty()) std::_Exit(4);
        auto filled = MakeOutputFolder(fs::OSFS(), base + "/x/y");
        if (!filled || filled->size() != 2) std::_Exit(5);
        if (fs::OSFS().WriteFile(base + "/x/y/out.bin", "o", 0644)) std::_Exit(6);
        Exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(testsupport::ListDir(base), (std::vector<std::string>{"kept.txt", "x"}));
  EXPECT_EQ(testsupport::ReadFile(base + "/x/y/out.bin"), "o");

  // A file in the way fails as MkdirAll does, and nothing is made.
  auto blocked = MakeOutputFolder(fs::OSFS(), base + "/kept.txt/sub/deeper");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().Message(), "mkdir " + base + "/kept.txt: not a directory");
  EXPECT_EQ(blocked.error().Message(), fs::OSFS().MkdirAll(base + "/kept.txt/sub/deeper", 0750).Message());
}

}  // namespace
}  // namespace nerith::utils
