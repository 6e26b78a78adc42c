#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "pkg/fs/fs.h"

namespace nerith::fs {
namespace {

// Scratch directories carry the prefix and then a wholly random suffix (no
// literal pattern characters), mode 0700, each one fresh.
TEST(MkdirTemp, FreshPrivateDirectoriesWithWhollyRandomNames) {
  char base_tmpl[] = "/tmp/fs-temp-test-XXXXXX";
  ASSERT_NE(::mkdtemp(base_tmpl), nullptr);
  const std::string base = base_tmpl;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  ::umask(022);
  std::set<std::string> names, first4;
  std::string drawn;  // every suffix character, for the alphabet
  for (int i = 0; i < 20; ++i) {
    auto d = MkdirTemp("nerith-export-");
    ASSERT_TRUE(d) << d.error().Message();
    ASSERT_EQ(Dir(*d), base);
    std::string name = Base(*d);
    ASSERT_TRUE(name.starts_with("nerith-export-")) << name;
    std::string suffix = name.substr(14);
    EXPECT_EQ(suffix.size(), 10u) << name;
    // Every position varies: the first four differ across the twenty names.
    first4.insert(suffix.substr(0, 4));
    drawn += suffix;
    struct stat st{};
    ASSERT_EQ(::stat(d->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    names.insert(suffix);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_GT(first4.size(), 1u) << "the start of the suffix is a fixed pattern";
  // Digits and lower-case letters, both drawn: 200 characters of 36 without
  // a single letter would come once in 10^111 runs.
  EXPECT_EQ(drawn.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find_first_of("0123456789"), std::string::npos) << drawn;
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  (void)OSFS().RemoveAll(base);
}

}  // namespace
}  // namespace nerith::fs
