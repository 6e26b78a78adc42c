// Tree removal where a walk that holds a handle and a stack frame per level
// gives up: chains deeper than the open-file limit, file systems mounted in
// the tree, and folders swapped or moved while the removal is inside them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/fs/fs.h"
#include "tests/support/private_mounts.h"
#include "tests/support/small_stack.h"

namespace nerith::fs {
namespace {

std::string Scratch() {
  char tmpl[] = "/tmp/fs-removal-test-XXXXXX";
  return ::mkdtemp(tmpl) ? tmpl : "";
}

// A scratch folder in memory where the system has one: tens of thousands of
// folders go there in seconds, where a disk that discards every freed block
// takes minutes.
std::string MemoryScratch() {
  char tmpl[] = "/dev/shm/fs-removal-test-XXXXXX";
  return ::mkdtemp(tmpl) ? tmpl : Scratch();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto list = OSFS().ReadDir(dir);
  if (list)
    for (const auto& e : *list) out.push_back(e.name);
  return out;
}

std::string Text(const Error& e) { return e ? e.Message() : ""; }

// Makes a chain of `depth` folders named "d" in the folder `dir`, with a file
// beside every hundredth folder and one at the bottom. It is made one handle
// at a time: its path is far longer than the system takes.
bool MakeChain(const std::string& dir, int depth) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i <= depth; ++i) {
    if (i % 100 == 0 || i == depth) {
      int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (f < 0) break;
      ::close(f);
    }
    if (i == depth) {
      ::close(fd);
      return true;
    }
    int next = ::mkdirat(fd, "d", 0750) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  return false;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

// Runs `fn` in a forked child under an open-file limit of 1,024, on a thread
// with a stack of `stack` bytes and, unless AddressSanitizer reserves its
// shadow memory, with no more than 256 MiB of address space beyond what the
// process has mapped now. Gives fn's error text, "" on success, or how the
// child died.
std::string RunConfined(size_t stack, const std::function<Error()>& fn) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    struct rlimit files {1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(3);
    if (!kAsan) {
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
      struct rlimit as {now + (256u << 20), RLIM_INFINITY};
      if (pages == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(3);
    }
    std::string text;
    testing_support::RunOnStack(stack, [&] { text = Text(fn()); });
    (void)!::write(pipe[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return "fork failed";
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child could not set its limits (status " + std::to_string(WEXITSTATUS(status)) + ")";
  return text;
}

// Chains deeper than the open-file limit, and deeper than a recursion fits a
// small stack in, go whole in bounded memory; clearing a folder by its handle
// keeps what the caller keeps, and goes through a folder kept of such depth
// (for a mount point in it) under the same limits.
TEST(RemoveTree, DeepChainsGoUnderAFileLimitOnASmallStack) {
  const std::string base = MemoryScratch();
  ASSERT_FALSE(base.empty());
  struct Case {
    const char* what;
    int depth;
    size_t stack;
    bool clear;  // RemoveContentsAt of the folder, keeping "packs"; else RemoveAll
  } cases[] = {
      {"1,500 levels cleared by the folder's handle", 1500, 8 << 20, true},
      {"30,000 levels removed whole on a small stack", 30000, 128 << 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = base + "/root";
    ASSERT_FALSE(OSFS().MkdirAll(root + "/packs", 0750));
    ASSERT_FALSE(OSFS().WriteFile(root + "/packs/p.tgz", "p", 0644));
    ASSERT_TRUE(MakeChain(root, c.depth));
    if (c.clear) ASSERT_TRUE(MakeChain(root + "/packs", c.depth));
    std::string err = RunConfined(c.stack, [&] {
      if (!c.clear) return OSFS().RemoveAll(root);
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      Error e = RemoveContentsAt(fd, root, [](const FileInfo& i) { return i.name == "packs" && i.IsDir(); });
      ::close(fd);
      return e;
    });
    EXPECT_EQ(err, "");
    if (c.clear) {
      EXPECT_EQ(Names(root), std::vector<std::string>{"packs"});
      EXPECT_EQ(Names(root + "/packs"), (std::vector<std::string>{"d", "f", "p.tgz"}));
      EXPECT_EQ(OSFS().ReadFile(root + "/packs/p.tgz").value_or(""), "p");
    } else {
      EXPECT_FALSE(OSFS().Lstat(root));
    }
    // Whatever a failed case left goes here, without the limits.
    EXPECT_FALSE(OSFS().RemoveAll(root));
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

// Removals with a hook at one step of the walk; the hook is gone afterwards.
struct Hooked {
  explicit Hooked(RemovalHook h) { SetRemovalHookForTesting(std::move(h)); }
  ~Hooked() { SetRemovalHookForTesting({}); }
};

// A folder swapped for a link just before the removal opens it goes as a
// link, wherever it is in the tree: the link's target stays untouched, and
// the folder moved away is no longer the removal's.
TEST(RemoveTree, FolderSwappedForALinkGoesAsALink) {
  const std::string base = Scratch();
  ASSERT_FALSE(base.empty());
  const std::string root = base + "/root", victim = base + "/victim", parked = base + "/parked";
  struct Case {
    const char* what;
    std::string swapped;  // the folder that becomes a link
  } cases[] = {
      {"the folder named by the call", root},
      {"a folder at the top of the tree", root + "/a"},
      {"a folder deep down", root + "/a/b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(OSFS().MkdirAll(root + "/a/b/c/d", 0750));
    ASSERT_FALSE(OSFS().WriteFile(root + "/a/b/c/file", "mine", 0644));
    ASSERT_FALSE(OSFS().MkdirAll(victim + "/sub", 0750));
    ASSERT_FALSE(OSFS().WriteFile(victim + "/precious", "keep", 0644));
    ASSERT_FALSE(OSFS().WriteFile(victim + "/sub/precious", "keep", 0644));
    int swaps = 0;
    {
      Hooked hook([&](RemovalStep step, const std::string& path) {
        if (step != RemovalStep::kBeforeDescend || path != c.swapped || swaps++) return;
        ASSERT_EQ(::rename(c.swapped.c_str(), parked.c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), c.swapped.c_str()), 0);
      });
      EXPECT_EQ(Text(OSFS().RemoveAll(root)), "");
    }
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(OSFS().Lstat(root));
    EXPECT_EQ(OSFS().ReadFile(victim + "/precious").value_or(""), "keep");
    EXPECT_EQ(OSFS().ReadFile(victim + "/sub/precious").value_or(""), "keep");
    EXPECT_TRUE(OSFS().Lstat(parked)) << "what left the tree stays where it went";
    EXPECT_FALSE(OSFS().RemoveAll(parked));
    EXPECT_FALSE(OSFS().RemoveAll(victim));
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

// A folder moved out of the tree while the removal is inside it: the
// removal goes back up the way it came, by name, and leaves alone what is
// outside now, even entries whose names it still has to remove, and even
// when a link to the moved folder is left at its name.
TEST(RemoveTree, FolderMovedOutOfTheTreeLeavesTheOutsideAlone) {
  const std::string base = Scratch();
  ASSERT_FALSE(base.empty());
  const std::string root = base + "/root", out = base + "/out";
  struct Case {
    const char* what;
    std::string emptied;                                     // the folder whose way up changes
    std::vector<std::pair<std::string, std::string>> moves;  // made as it is emptied
    std::string link;                                        // then made at the first move's source
    std::vector<std::string> outside;                        // what `out` holds afterwards
    std::vector<std::string> kept;                           // and what stays below it
  } cases[] = {
      {"the emptied folder itself", root + "/a/b", {{root + "/a/b", out + "/b"}}, "", {"b", "c", "d"}, {}},
      {"the emptied folder and a folder above it",
       root + "/a/b/c",
       {{root + "/a/b/c", out + "/c2"}, {root + "/a", out + "/a2"}},
       "",
       {"a2", "c", "c2", "d"},
       {"a2/b/c2", "a2/b/d", "a2/c", "a2/d"}},
      {"the folder above, with a link to it left at its name",
       root + "/a/b/c",
       {{root + "/a", out + "/a2"}, {out + "/a2/b/c", out + "/c2"}},
       out + "/a2",
       {"a2", "c", "c2", "d"},
       {"a2/b/c2", "a2/b/d", "a2/c", "a2/d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(OSFS().MkdirAll(root + "/a/b/c", 0750));
    for (const char* f : {"/a/b/c/x", "/a/c", "/a/d", "/a/b/c2", "/a/b/d"})
      ASSERT_FALSE(OSFS().WriteFile(root + f, "mine", 0644));
    ASSERT_FALSE(OSFS().MkdirAll(out, 0750));
    for (const char* f : {"/c", "/d"}) ASSERT_FALSE(OSFS().WriteFile(out + f, "keep", 0644));
    int moved = 0;
    {
      Hooked hook([&](RemovalStep step, const std::string& path) {
        if (step != RemovalStep::kBeforeAscend || path != c.emptied || moved++) return;
        for (const auto& [from, to] : c.moves) ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
        if (!c.link.empty()) ASSERT_EQ(::symlink(c.link.c_str(), c.moves[0].first.c_str()), 0);
      });
      EXPECT_EQ(Text(OSFS().RemoveAll(root)), "");
    }
    EXPECT_EQ(moved, 1);
    EXPECT_FALSE(OSFS().Lstat(root));
    EXPECT_EQ(Names(out), c.outside);
    for (const char* f : {"/c", "/d"}) EXPECT_EQ(OSFS().ReadFile(out + f).value_or(""), "keep") << f;
    for (const auto& f : c.kept) EXPECT_EQ(OSFS().ReadFile(out + "/" + f).value_or(""), "mine") << f;
    EXPECT_FALSE(OSFS().RemoveAll(out));
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

// Entries that appear in a folder after it was emptied go on a further
// round, and so do entries that come into a folder being cleared; a folder
// that keeps filling up is given up after a few rounds, named by its path.
TEST(RemoveTree, EntriesAppearingMeanwhileGoOrAreReported) {
  const std::string base = Scratch();
  ASSERT_FALSE(base.empty());
  const std::string root = base + "/root";
  struct Case {
    const char* what;
    bool clear;            // RemoveContentsAt of root, keeping "packs"; else RemoveAll
    std::string filled;    // the folder new entries come into
    bool inEmptiedFolder;  // as the folder itself was emptied; else as one of its entries is gone into
    int rounds;            // how often they come
  } cases[] = {
      {"a folder of the tree, once", false, root + "/a/b", true, 1},
      {"a folder of the tree, again and again", false, root + "/a/b", true, 100},
      {"the folder cleared, once", true, root, false, 1},
      {"the folder cleared, again and again", true, root, false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(OSFS().MkdirAll(root + "/a/b/c", 0750));
    ASSERT_FALSE(OSFS().MkdirAll(root + "/packs", 0750));
    int fills = 0;
    Error err;
    {
      Hooked hook([&](RemovalStep step, const std::string& path) {
        if (fills >= c.rounds) return;
        if (c.inEmptiedFolder ? step != RemovalStep::kBeforeAscend || path != c.filled
                              : step != RemovalStep::kBeforeDescend || Dir(path) != c.filled)
          return;
        // A name of its own each time, so that it is no entry already being removed.
        const std::string made = c.filled + "/new" + std::to_string(++fills);
        ASSERT_FALSE(OSFS().MkdirAll(made + "/sub", 0750));
        ASSERT_FALSE(OSFS().WriteFile(made + "/sub/file", "", 0644));
      });
      if (c.clear) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = RemoveContentsAt(fd, root, [](const FileInfo& i) { return i.name == "packs" && i.IsDir(); });
        ::close(fd);
      } else {
        err = OSFS().RemoveAll(root);
      }
    }
    if (c.rounds == 1) {
      EXPECT_EQ(Text(err), "");
      EXPECT_EQ(fills, 1);
      if (c.clear) EXPECT_EQ(Names(root), std::vector<std::string>{"packs"});
      else EXPECT_FALSE(OSFS().Lstat(root));
    } else {
      EXPECT_EQ(Text(err), "unlinkat " + c.filled + ": directory not empty");
      EXPECT_EQ(fills, 8);
    }
    EXPECT_FALSE(OSFS().RemoveAll(root));
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

using testing_support::Mount;
using testing_support::PrivateMounts;

// Neither removal nor clearing goes into a file system mounted below the
// folder it was given, nor into a bind mount of the same one: the rest goes,
// the folders above a mount point stay, and the first mount point met is
// named, also when the clearing would keep it. A folder that is a mount
// point itself is cleared as any folder is.
TEST(RemoveTree, MountPointsBelowTheRootAreLeftAlone) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  const std::string base = Scratch();
  ASSERT_FALSE(base.empty());
  const std::string root = base + "/root", elsewhere = base + "/elsewhere";
  ASSERT_FALSE(OSFS().MkdirAll(elsewhere, 0750));
  ASSERT_FALSE(OSFS().WriteFile(elsewhere + "/precious", "keep", 0644));
  enum { kWhole, kCleared, kClearedKeepingIt } modes[] = {kWhole, kCleared, kClearedKeepingIt};
  for (auto mode : modes) {
    SCOPED_TRACE(mode == kWhole ? "removed whole" : mode == kCleared ? "cleared by its handle" : "cleared, keeping it");
    for (const char* d : {"/a", "/bound", "/deep/er/tmp", "/z"}) ASSERT_FALSE(OSFS().MkdirAll(root + d, 0750));
    for (const char* f : {"/a/file", "/deep/file", "/z/file"}) ASSERT_FALSE(OSFS().WriteFile(root + f, "", 0644));
    Mount bound(root + "/bound", elsewhere), tmp(root + "/deep/er/tmp");
    ASSERT_TRUE(bound.ok_ && tmp.ok_) << std::strerror(errno);
    ASSERT_FALSE(OSFS().WriteFile(root + "/deep/er/tmp/precious", "keep", 0644));
    Error err;
    if (mode != kWhole) {
      KeepFunc keep;
      if (mode == kClearedKeepingIt) keep = [](const FileInfo& i) { return i.name == "bound"; };
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      err = RemoveContentsAt(fd, root + "/", keep);
      ::close(fd);
    } else {
      err = OSFS().RemoveAll(root);
    }
    EXPECT_EQ(Text(err), "unlinkat " + root + "/bound: it is a mount point of another file system");
    EXPECT_EQ(Names(root), (std::vector<std::string>{"bound", "deep"}));
    EXPECT_EQ(Names(root + "/deep"), std::vector<std::string>{"er"});
    EXPECT_EQ(Names(root + "/deep/er"), std::vector<std::string>{"tmp"});
    EXPECT_EQ(OSFS().ReadFile(root + "/deep/er/tmp/precious").value_or(""), "keep");
    EXPECT_EQ(OSFS().ReadFile(elsewhere + "/precious").value_or(""), "keep");
    EXPECT_EQ(Names(elsewhere), std::vector<std::string>{"precious"});
  }
  ASSERT_FALSE(OSFS().RemoveAll(root));

  // A mount point anywhere below a folder that the clearing keeps is named
  // too: nothing on it or in the folder kept is touched, the rest goes.
  for (bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "a bind mount below a folder kept" : "a tmpfs below a folder kept");
    for (const char* d : {"/packs/a/at", "/packs/b", "/stale"}) ASSERT_FALSE(OSFS().MkdirAll(root + d, 0750));
    for (const char* f : {"/packs/p.tgz", "/packs/a/q.tgz", "/packs/b/r.tgz", "/stale/file"})
      ASSERT_FALSE(OSFS().WriteFile(root + f, "", 0644));
    Mount m(root + "/packs/a/at", bind ? elsewhere : "");
    ASSERT_TRUE(m.ok_) << m.why_;
    if (!bind) ASSERT_FALSE(OSFS().WriteFile(root + "/packs/a/at/precious", "keep", 0644));
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Error err = RemoveContentsAt(fd, root, [](const FileInfo& i) { return i.name == "packs" && i.IsDir(); });
    ::close(fd);
    EXPECT_EQ(Text(err), "unlinkat " + root + "/packs/a/at: it is a mount point of another file system");
    EXPECT_EQ(Names(root), std::vector<std::string>{"packs"});
    EXPECT_EQ(Names(root + "/packs"), (std::vector<std::string>{"a", "b", "p.tgz"}));
    EXPECT_EQ(Names(root + "/packs/a"), (std::vector<std::string>{"at", "q.tgz"}));
    EXPECT_EQ(Names(root + "/packs/b"), std::vector<std::string>{"r.tgz"});
    EXPECT_EQ(Names(root + "/packs/a/at"), std::vector<std::string>{"precious"});
    EXPECT_EQ(OSFS().ReadFile(root + "/packs/a/at/precious").value_or(""), "keep");
  }
  EXPECT_EQ(OSFS().ReadFile(elsewhere + "/precious").value_or(""), "keep");
  ASSERT_FALSE(OSFS().RemoveAll(root));

  // A mount point deeper down is named by its whole path.
  ASSERT_FALSE(OSFS().MkdirAll(root + "/deep/er/tmp", 0750));
  {
    Mount tmp(root + "/deep/er/tmp");
    ASSERT_TRUE(tmp.ok_);
    EXPECT_EQ(Text(OSFS().RemoveAll(root)),
              "unlinkat " + root + "/deep/er/tmp: it is a mount point of another file system");
  }
  ASSERT_FALSE(OSFS().RemoveAll(root));

  // The folder given is a mount point: what is on it goes; the mount point
  // itself cannot go while mounted.
  ASSERT_FALSE(OSFS().MkdirAll(root, 0750));
  {
    Mount tmp(root);
    ASSERT_TRUE(tmp.ok_);
    for (int round = 0; round < 2; ++round) {
      ASSERT_FALSE(OSFS().MkdirAll(root + "/a/b", 0750));
      ASSERT_FALSE(OSFS().WriteFile(root + "/a/b/file", "", 0644));
      Error err;
      if (round == 0) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = RemoveContentsAt(fd, root);
        ::close(fd);
        EXPECT_EQ(Text(err), "");
      } else {
        EXPECT_EQ(Text(OSFS().RemoveAll(root)), "unlinkat " + root + ": device or resource busy");
      }
      EXPECT_EQ(Names(root), std::vector<std::string>{});
    }
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

// A folder is a mount point by the mount on it, not by the device of its
// folder: a bind mount of a folder of the same file system is one too.
TEST(RemoveTree, MountRootIsToldByTheMount) {
  std::string why;
  if (!PrivateMounts(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  const std::string base = Scratch();
  ASSERT_FALSE(base.empty());
  const std::string at = base + "/at", source = base + "/source";
  ASSERT_FALSE(OSFS().MkdirAll(at, 0750));
  ASSERT_FALSE(OSFS().MkdirAll(source, 0750));
  struct Case {
    const char* what;
    const char* kind;  // "" for no mount, "tmpfs", or "bind" of `source`
    bool root;
  } cases[] = {
      {"a plain folder", "", false},
      {"a tmpfs", "tmpfs", true},
      {"a bind mount of a folder beside it", "bind", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Mount> m;
    if (*c.kind) {
      m.emplace(at, std::string(c.kind) == "bind" ? source : "");
      ASSERT_TRUE(m->ok_) << std::strerror(errno);
    }
    int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsMountRoot(fd), c.root);
    ::close(fd);
  }
  EXPECT_FALSE(OSFS().RemoveAll(base));
}

}  // namespace
}  // namespace nerith::fs
