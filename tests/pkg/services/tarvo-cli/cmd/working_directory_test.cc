// The working directory's claim, on a directory under a folder of the test:
// the folder it lies in must keep other users from replacing it.
#include "pkg/services/tarvo-cli/cmd/working_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/utils/cleanup.h"
#include "tests/support/support.h"

namespace nerith::cmd {
namespace {

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;

TEST(WorkingDirectory, FolderThatLetsOthersReplaceItIsRefused) {
  ts::TempDir tmp("wd-folder");
  ASSERT_FALSE(tmp.path().empty());
  // Giving a folder to another user takes root, so those cases are added only then.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool refused;
  };
  // Write permission for group or others is enough to refuse, as in 0703, where others hold the
  // write bit. The sticky bit lifts this, because then only an entry's owner, the folder's owner
  // or root can rename or remove it.
  std::vector<Case> cases = {
      {"the user's own folder", 0755, ::geteuid(), false},
      {"a folder that everyone can write", 0777, ::geteuid(), true},
      {"a folder that its group can write", 0770, ::geteuid(), true},
      {"a folder that only others can write", 0703, ::geteuid(), true},
      {"a sticky folder that everyone can write", 01777, ::geteuid(), false},
  };
  if (root) {
    // The folder's owner can replace entries even under the sticky bit, so a foreign owner is
    // refused in both modes.
    cases.push_back({"another user's folder", 0755, 65534, true});
    cases.push_back({"another user's sticky folder", 01777, 65534, true});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = tmp.path() + "/f" + std::to_string(n++);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask; chmod sets the exact bits.
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != ::geteuid()) ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    const std::string dir = folder + "/xqc-wd";
    Error err = claimWorkingDirectory(dir, false);
    if (c.refused) {
      EXPECT_EQ(err.Message(), "refusing working directory " + dir + ": its folder " + folder +
                                   " lets other users replace it");
      EXPECT_FALSE(fsys::exists(dir)) << "nothing is made in a folder that is refused";
    } else {
      ASSERT_FALSE(err) << err.Message();
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask keeps the setuid, setgid and sticky bits in the comparison, so none of them may
      // be set.
      EXPECT_EQ(st.st_mode & 07777, 0750u);
      // Releasing with true removes the directory itself.
      releaseWorkingDirectory(true);
      EXPECT_FALSE(fsys::exists(dir));
    }
    // After unlocking, no lock file may remain, whether the claim was refused or granted.
    utils::UnlockDirectories();
    EXPECT_FALSE(fsys::exists(dir + ".lock"));
  }
}

}  // namespace
}  // namespace nerith::cmd
