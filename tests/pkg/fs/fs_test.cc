/*
 * Checks the path helpers, then the file system object from OSFS on real trees under /tmp: the
 * order of a walk, and the removal of trees that hold symbolic links. Calls that return an Error
 * convert to false on success, while Stat, Lstat and ReadDir convert to false on failure, so
 * EXPECT_FALSE around Stat or Lstat means that the path is gone.
 */
#include "pkg/fs/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace nerith::fs {
namespace {

// In a//b/../c/ the double slash collapses, the .. cancels b and the last slash is dropped, which
// gives a/c. A leading .. stays in ../a, where there is nothing to cancel, but vanishes at the
// root. Ext takes only the last suffix.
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
  // The root comes first, as an empty string. b/c/z was written before b/a, so the order is by
  // name and not by creation.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a.txt", "/b", "/b/a", "/b/c", "/b/c/z"}));
  auto missing = f.Stat(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotExist));
  EXPECT_FALSE(f.RemoveAll(root));
  EXPECT_FALSE(f.Stat(root));
}

// Links met while removing a tree go as links: what they point to stays,
// whether the link is the path given, one inside the tree, or named with a
// trailing slash.
TEST(OsFs, RemoveAllRemovesLinksAsLinks) {
  char tmpl[] = "/tmp/fs-test-XXXXXX";
  const std::string base = mkdtemp(tmpl);
  auto& f = OSFS();
  const std::string keep = base + "/keep";
  ASSERT_FALSE(f.MkdirAll(keep + "/sub", 0750));
  ASSERT_FALSE(f.WriteFile(keep + "/sub/file", "kept", 0644));
  ASSERT_FALSE(f.WriteFile(keep + "/top", "kept", 0644));
  struct Case {
    const char* name;
    std::string remove;  // the path handed to RemoveAll, below base
    std::vector<std::pair<std::string, std::string>> links;  // link path -> target
  } cases[] = {
      {"link inside the tree", "/t1", {{"/t1/a/to-dir", keep}, {"/t1/a/to-file", keep + "/top"}, {"/t1/to-sub", keep + "/sub"}}},
      {"the path itself", "/l2", {{"/l2", keep}}},
      {"the path with a trailing slash", "/l3/", {{"/l3", keep}}},
      {"a dangling link", "/t4", {{"/t4/gone", base + "/nowhere"}}},
  };
  for (const auto& c : cases) {
    for (const auto& [link, target] : c.links) {
      // symlink does not make parent folders. For /l2 the parent is base itself, so MkdirAll has
      // to accept a folder that exists.
      ASSERT_FALSE(f.MkdirAll(Dir(base + link), 0750)) << c.name;
      ASSERT_EQ(::symlink(target.c_str(), (base + link).c_str()), 0) << c.name;
    }
    EXPECT_FALSE(f.RemoveAll(base + c.remove)) << c.name;
    // For /l2, Stat would follow a link left behind to its target; Lstat reports the link itself.
    EXPECT_FALSE(f.Lstat(base + c.remove)) << c.name;
    EXPECT_EQ(f.ReadFile(keep + "/sub/file").value_or(""), "kept") << c.name;
    EXPECT_EQ(f.ReadFile(keep + "/top").value_or(""), "kept") << c.name;
  }
  EXPECT_FALSE(f.RemoveAll(base + "/missing")) << "a missing path is no error";

  // Clearing a directory by its handle keeps what the caller names and the
  // targets of links inside.
  const std::string dir = base + "/work";
  ASSERT_FALSE(f.MkdirAll(dir + "/packs", 0750));
  ASSERT_FALSE(f.WriteFile(dir + "/packs/p.tgz", "p", 0644));
  ASSERT_FALSE(f.WriteFile(dir + "/old", "o", 0644));
  ASSERT_EQ(::symlink(keep.c_str(), (dir + "/link").c_str()), 0);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The handle stays the caller's to close. Neither old nor link satisfies the function, so packs
  // is the one entry left, and its contents must survive with it.
  EXPECT_FALSE(RemoveContentsAt(fd, dir, [](const FileInfo& e) { return e.name == "packs" && e.IsDir(); }));
  ::close(fd);
  auto left = f.ReadDir(dir);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "packs");
  EXPECT_TRUE(f.Stat(dir + "/packs/p.tgz"));
  EXPECT_EQ(f.ReadFile(keep + "/top").value_or(""), "kept");
  EXPECT_FALSE(f.RemoveAll(base));
}

}  // namespace
}  // namespace nerith::fs
