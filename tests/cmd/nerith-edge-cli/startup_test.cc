/*
 * Checks how start-up puts the embedded tool on disk and what it does when it cannot.
 * ensureBinaryExists takes the embedded files and writes the tool into a per-user directory, under
 * a name that carries part of its MD5 digest; Main turns a failure there into exit status 1. The
 * fixture points the process-wide base directory at a fresh temporary one and captures the log, so
 * a case can compare files, modes and messages. An error result converts to true, so ASSERT_FALSE
 * around a call means that it succeeded.
 */
#include "cmd/nerith-edge-cli/startup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "pkg/service-handler/cosign/cosign.h"
#include "pkg/utils/image_tool_path.h"
#include "platform/logging/logger.h"
#include "tests/support/support.h"

namespace nerith::entry {
namespace {

using testsupport::ReadFile;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.path();
    ASSERT_FALSE(base_.empty());
    // Target() and ImageToolDir() build on this setting, so it has to come before either is used.
    // The fixed umask keeps the modes of files planted by the tests independent of the caller's
    // shell.
    utils::SetImageToolBaseDir(base_);
    ::umask(022);
  }
  // Both settings outlive the fixture object. The next test needs them reset, since the first one
  // expects an empty ImageToolPath before anything is written.
  void TearDown() override {
    utils::SetImageToolBaseDir("/tmp");
    utils::SetImageToolDigest("");
  }
  // Named after the first 16 digits of the MD5 digest of tool_.
  std::string Target() const { return utils::ImageToolDir() + "/cosign-17f791b0fbd1cbb5"; }

  // The digest in Target() belongs to exactly these bytes; a change here needs a new name there
  // and in the directory listing of OtherBuildsToolsAreLeftAlone.
  const std::string tool_ = "#!/bin/sh\necho embedded tool\n";
  const EmbeddedFile files_[1] = {{"binary/cosign", tool_}};
  testsupport::TempDir tmp_{"startup-test"};
  std::string base_;
  testsupport::LogCapture capture_;
};

TEST_F(StartupTest, WritesToolIntoPrivateDirectory) {
  EXPECT_EQ(utils::ImageToolPath(), "");
  ASSERT_FALSE(ensureBinaryExists(files_));
  EXPECT_EQ(utils::ImageToolPath(), Target());
  EXPECT_EQ(cosign::CosignPath(), Target()) << "the run calls the tool it wrote";
  struct stat dir{}, file{};
  // lstat reports on the path itself, so a symbolic link in place of the directory would not pass
  // with its target's mode.
  ASSERT_EQ(::lstat(utils::ImageToolDir().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(utils::ImageToolDir(), base_ + "/nerith-edge-" + std::to_string(::geteuid()));
  ASSERT_EQ(::stat(Target().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(Target()), tool_);
}

TEST_F(StartupTest, ChecksumIsLowercaseHexMD5) {
  std::string path = base_ + "/abc";
  // The unnamed stream closes at the end of the statement, so the three bytes are on disk before
  // they are read back. No newline is written, as it would change the digest.
  std::ofstream(path) << "abc";
  EXPECT_EQ(*getMD5Checksum(path), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(getMD5Checksum(base_ + "/missing"));
}

TEST_F(StartupTest, SameDigestLeavesFileUntouchedAndDifferentOneIsRewritten) {
  ASSERT_FALSE(utils::EnsureImageToolDir());
  {
    std::ofstream(Target()) << tool_;
  }
  // Mode 0700 and a time stamp of 1000000 seconds are values a fresh write would not leave, so a
  // rewrite or a mere chmod would show below. An equal inode also rules out replacement by rename.
  ASSERT_EQ(::chmod(Target().c_str(), 0700), 0);
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), times, 0), 0);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(Target().c_str(), &before), 0);
  ASSERT_FALSE(ensureBinaryExists(files_));
  ASSERT_EQ(::stat(Target().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(after.st_ino, before.st_ino);

  {
    // Reopening truncates the file but keeps its mode of 0700, so the 0755 seen afterwards comes
    // from the rewrite.
    std::ofstream(Target()) << "something else";
  }
  ASSERT_FALSE(ensureBinaryExists(files_));
  ASSERT_EQ(::stat(Target().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(Target()), tool_);
  EXPECT_TRUE(capture_.text().empty()) << capture_.text();
}

// Another build's tool, under its own digest name or under the fixed name of
// earlier releases, stands beside this build's and is neither read for the
// decision nor written.
TEST_F(StartupTest, OtherBuildsToolsAreLeftAlone) {
  ASSERT_FALSE(utils::EnsureImageToolDir());
  const std::string dir = utils::ImageToolDir();
  const std::vector<std::string> others = {dir + "/cosign", dir + "/cosign-0123456789abcdef"};
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  std::vector<struct stat> before(others.size());
  for (size_t i = 0; i < others.size(); ++i) {
    testsupport::WriteFile(others[i], "another build's tool " + std::to_string(i));
    ASSERT_EQ(::chmod(others[i].c_str(), 0755), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, others[i].c_str(), times, 0), 0);
    ASSERT_EQ(::stat(others[i].c_str(), &before[i]), 0);
  }
  ASSERT_FALSE(ensureBinaryExists(files_));
  EXPECT_EQ(ReadFile(Target()), tool_);
  for (size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(others[i]);
    struct stat after{};
    ASSERT_EQ(::stat(others[i].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before[i].st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(ReadFile(others[i]), "another build's tool " + std::to_string(i));
  }
  // The complete listing also shows that no temporary file is left beside the tools.
  EXPECT_EQ(testsupport::ListDir(dir),
            (std::vector<std::string>{"cosign", "cosign-0123456789abcdef", "cosign-17f791b0fbd1cbb5"}));
  EXPECT_TRUE(capture_.text().empty()) << capture_.text();
}

TEST_F(StartupTest, DirectoryAtTargetEndsStartUpWithStatusOne) {
  ASSERT_FALSE(utils::EnsureImageToolDir());
  ASSERT_EQ(::mkdir(Target().c_str(), 0755), 0);
  // Even a plain --version call ends with 1 when the tool cannot be put in place. The directory
  // can be neither read for its checksum nor replaced, so both messages are logged, and it is
  // still there afterwards.
  EXPECT_EQ(Main({"--version"}, files_), 1);
  EXPECT_NE(capture_.text().find("Error getting checksum for tmp binary"), std::string::npos) << capture_.text();
  EXPECT_NE(capture_.text().find("Failed to write cosign binary at path " + Target()), std::string::npos)
      << capture_.text();
  struct stat st{};
  ASSERT_EQ(::lstat(Target().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(StartupTest, MissingEmbeddedFileIsReported) {
  const EmbeddedFile none[1] = {{"binary/other", "x"}};
  auto e = ensureBinaryExists(none);
  ASSERT_TRUE(e);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(e.Message().rfind("error: ", 0), 0u);
  EXPECT_NE(capture_.text().find("Failed to find cosign binary"), std::string::npos);
}

TEST_F(StartupTest, UnsafePrivateDirectoryIsRefused) {
  std::string dir = utils::ImageToolDir();
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  std::string elsewhere = base_ + "/elsewhere";
  // The open directory gets its mode from chmod, which ignores the umask; mkdir with 0777 under
  // umask 022 would give only 0755.
  const Case cases[] = {
      {"symlink", [&] { ::mkdir(elsewhere.c_str(), 0700); ::symlink(elsewhere.c_str(), dir.c_str()); },
       "is a symbolic link"},
      {"open to others", [&] { ::mkdir(dir.c_str(), 0700); ::chmod(dir.c_str(), 0777); }, "lets other users in"},
      {"a plain file", [&] { std::ofstream(dir) << "x"; }, "is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing dir when it is a link takes away the link and not its target, so elsewhere is named
    // too.
    std::system(("rm -rf " + dir + " " + elsewhere).c_str());
    c.plant();
    capture_.Clear();
    auto e = ensureBinaryExists(files_);
    ASSERT_TRUE(e);
    EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    EXPECT_NE(capture_.text().find("level=error"), std::string::npos);
    EXPECT_EQ(Main({"--version"}, files_), 1);
    // Only the symlink case creates elsewhere; for the other two this relies on ListDir giving an
    // empty list for a missing directory.
    EXPECT_EQ(testsupport::ListDir(elsewhere), std::vector<std::string>{}) << "nothing is written through the link";
  }
}

TEST_F(StartupTest, ForeignOwnedPrivateDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  std::string dir = utils::ImageToolDir();
  // Mode 0700 is what the check wants, so the owner is the only ground left for refusal.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  auto e = ensureBinaryExists(files_);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("owned by uid 4242"), std::string::npos) << e.Message();
  EXPECT_EQ(testsupport::ListDir(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace nerith::entry
