// A whole-file replacement that fails leaves the target as it was and no
// temporary file behind.
#include "platform/osfile/atomic.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace nerith::osfile {
namespace {

using testsupport::ListDir;

TEST(WriteFileAtomic, ReplacesWholeOrLeavesNothingBehind) {
  testsupport::TempDir tmp("atomic-test");
  const std::string dir = tmp.path();
  ASSERT_FALSE(WriteFileAtomic(dir + "/f", "old", 0600));
  ASSERT_FALSE(WriteFileAtomic(dir + "/f", "new", 0600));
  EXPECT_EQ(testsupport::ReadFile(dir + "/f"), "new");

  // The rename fails: the target is a directory that holds a file.
  testsupport::WriteFile(dir + "/d/inner", "x");
  Error e = WriteFileAtomic(dir + "/d", "bytes", 0600);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("rename " + dir + "/d: ")) << e.Message();
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"d", "f"}));

  // The write fails: the process may not write files that large.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Error w = WriteFileAtomic(dir + "/f", "longer than four bytes", 0600);
    std::_Exit(w && w.Message().starts_with("write ") ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as expected";
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"d", "f"}));
  EXPECT_EQ(testsupport::ReadFile(dir + "/f"), "new");
}

}  // namespace
}  // namespace nerith::osfile
