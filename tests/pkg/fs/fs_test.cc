#include "pkg/fs/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nerith::fs {
namespace {

TEST(Path, CleanJoinBaseDir) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Clean("a/b"), "a/b"},         {Clean("./a/b"), "a/b"},     {Clean("a//b/../c/"), "a/c"},
      {Clean("/../x"), "/x"},        {Clean(""), "."},            {Clean("../a"), "../a"},
      {Join("/tmp", "cosign"), "/tmp/cosign"}, {Base("/a/b.tar/"), "b.tar"}, {Dir("/a/b"), "/a"},
      {Dir("b"), "."},               {Ext("x/core.tar.zst"), ".zst"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(OsFs, WalkIsLexicalDirectoryFirst) {
  char tmpl[] = "/tmp/fs-test-XXXXXX";
  std::string root = mkdtemp(tmpl);
  auto& f = OSFS();
  ASSERT_FALSE(f.MkdirAll(root + "/b/c", 0750));
  ASSERT_FALSE(f.WriteFile(root + "/a.txt", "x", 0644));
  ASSERT_FALSE(f.WriteFile(root + "/b/c/z", "", 0644));
  ASSERT_FALSE(f.WriteFile(root + "/b/a", "", 0644));
  std::vector<std::string> seen;
  ASSERT_FALSE(f.Walk(root, [&](const std::string& p, const FileInfo*, const Error& e) {
    if (e) return e;
    seen.push_back(p.substr(root.size()));
    return Error();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a.txt", "/b", "/b/a", "/b/c", "/b/c/z"}));
  auto missing = f.Stat(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotExist));
  EXPECT_FALSE(f.RemoveAll(root));
  EXPECT_FALSE(f.Stat(root));
}

}  // namespace
}  // namespace nerith::fs
