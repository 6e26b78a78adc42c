#include "pkg/fs/fs.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/errors/errno_text.h"

namespace nerith::fs {

// System error texts in the lower-case form users of such tools know
// ("no such file or directory").
std::string ErrnoText(int errnum) { return nerith::ErrnoText(errnum); }

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string_view kind = kOther;
  switch (errnum) {
    case ENOENT:
    case ENOTDIR: kind = kNotExist; break;
    case EEXIST:
    case ENOTEMPTY: kind = kExist; break;
    case EACCES:
    case EPERM: kind = kPermission; break;
    case EISDIR: kind = kIsDir; break;
    default: break;
  }
  return Error::New(fmt::format("{} {}: {}", op, path, ErrnoText(errnum)), std::string(kind));
}

namespace {

std::atomic<bool> holding{false};
std::atomic<pthread_t> holder{};

// Where a path is about to be made: a thread other than the one ending the
// run stops here for good once the run is ending.
void gate() {
  if (!holding.load(std::memory_order_acquire) || pthread_equal(holder.load(), pthread_self())) return;
  for (;;) ::pause();
}

FileInfo InfoFromStat(const std::string& path, const struct stat& st) {
  FileInfo fi;
  fi.name = Base(path);
  if (S_ISREG(st.st_mode)) fi.type = FileType::Regular;
  else if (S_ISDIR(st.st_mode)) fi.type = FileType::Directory;
  else if (S_ISLNK(st.st_mode)) fi.type = FileType::Symlink;
  else fi.type = FileType::Other;
  fi.mode = st.st_mode & 07777;
  fi.size = static_cast<uint64_t>(st.st_size);
  fi.mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  fi.uid = st.st_uid;
  fi.gid = st.st_gid;
  return fi;
}

class OsFile final : public File {
 public:
  OsFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~OsFile() override { Close(); }

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return Fail(PathError("read", name_, errno));
    }
  }
  Error Write(std::string_view b) override {
    while (!b.empty()) {
      ssize_t r = ::write(fd_, b.data(), b.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        return PathError("write", name_, errno);
      }
      b.remove_prefix(static_cast<size_t>(r));
    }
    return {};
  }
  Error Sync() override { return ::fsync(fd_) == 0 ? Error() : PathError("sync", name_, errno); }
  Error Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? Error() : PathError("close", name_, errno);
  }
  const std::string& Name() const override { return name_; }
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string name_;
};

class OsFs final : public Fs {
 public:
  Result<std::unique_ptr<File>> Open(const std::string& path) override { return OpenFile(path, O_RDONLY, 0); }

  Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags, mode_t mode) override {
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) gate();
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return std::unique_ptr<File>(new OsFile(fd, path));
  }

  Result<std::unique_ptr<File>> Create(const std::string& path) override {
    return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  }

  Result<std::string> ReadFile(const std::string& path) override {
    auto f = Open(path);
    if (!f) return Fail(f.error());
    std::string out;
    char buf[1 << 16];
    for (;;) {
      auto n = (*f)->Read(buf, sizeof buf);
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      out.append(buf, *n);
    }
    return out;
  }

  Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode) override {
    auto f = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!f) return f.error();
    if (auto e = (*f)->Write(bytes)) return e;
    return (*f)->Close();
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
    return InfoFromStat(path, st);
  }

  Result<FileInfo> Lstat(const std::string& path) override {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
    return InfoFromStat(path, st);
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    int e = errno;
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno == ENOTDIR || e != EISDIR) return PathError("remove", path, e);
    return PathError("remove", path, errno);
  }

  Error RemoveAll(const std::string& path) override {
    const std::string clean = Clean(path);
    const std::string name = Base(clean);
    if (name == "/" || name == "." || name == "..") {
      // No entry of a parent to remove: the tree below it goes, then the
      // directory itself as far as the system allows.
      int fd = ::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno == ENOENT ? Error() : PathError("open", path, errno);
      Error err = RemoveContentsAt(fd, clean);
      ::close(fd);
      if (err) return err;
      if (::rmdir(clean.c_str()) != 0 && errno != ENOENT) return PathError("unlinkat", path, errno);
      return {};
    }
    // The parent is the caller's; from there on every step is relative to a
    // handle opened without following a link, so the removal never leaves
    // the tree, whatever is swapped in meanwhile.
    const std::string parent = Dir(clean);
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return errno == ENOENT ? Error() : PathError("unlinkat", path, errno);
    Error err = RemoveAllAt(dfd, name, path);
    ::close(dfd);
    return err;
  }

  Error Rename(const std::string& from, const std::string& to) override {
    gate();
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return Error::New(fmt::format("rename {} {}: {}", from, to, ErrnoText(errno)),
                      errno == ENOENT ? std::string(kNotExist) : std::string(kOther));
  }

  Error Mkdir(const std::string& path, mode_t mode) override {
    gate();
    return ::mkdir(path.c_str(), mode) == 0 ? Error() : PathError("mkdir", path, errno);
  }

  Error MkdirAll(const std::string& path, mode_t mode) override {
    gate();
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return PathError("mkdir", path, ENOTDIR);
    }
    std::string parent = Dir(path);
    if (parent != path && parent != "." && parent != "/") {
      if (auto e = MkdirAll(parent, mode)) return e;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
      int e = errno;
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return PathError("mkdir", path, e);
    }
    return {};
  }

  Result<std::vector<FileInfo>> ReadDir(const std::string& path) override {
    DIR* d = ::opendir(path.c_str());
    if (!d) return Fail(PathError("open", path, errno));
    std::vector<FileInfo> out;
    while (auto* de = ::readdir(d)) {
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      struct stat st{};
      std::string child = Join(path, n);
      if (::lstat(child.c_str(), &st) != 0) continue;
      out.push_back(InfoFromStat(child, st));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return out;
  }

  Error Walk(const std::string& root, const WalkFunc& fn) override {
    auto info = Lstat(root);
    if (!info) return fn(root, nullptr, info.error());
    return walk(root, *info, fn);
  }

  Result<std::string> RealPath(const std::string& path) override {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return Fail(PathError("realpath", path, errno));
    return std::string(buf);
  }

 private:
  Error walk(const std::string& path, const FileInfo& info, const WalkFunc& fn) {
    if (!info.IsDir()) return fn(path, &info, {});
    if (auto e = fn(path, &info, {})) return e.Is("skip-dir") ? Error() : e;
    auto entries = ReadDir(path);
    if (!entries) {
      if (auto e = fn(path, nullptr, entries.error())) return e.Is("skip-dir") ? Error() : e;
      return {};
    }
    for (auto& ent : *entries) {
      if (auto e = walk(Join(path, ent.name), ent, fn)) {
        if (e.Is("skip-dir") && ent.IsDir()) continue;
        return e;
      }
    }
    return {};
  }
};

}  // namespace

namespace {

RemovalHook& removalHook() {
  static RemovalHook hook;
  return hook;
}

void atStep(RemovalStep step, const std::string& path) {
  if (const auto& hook = removalHook()) hook(step, path);
}

// How often one entry is tried when things appear in it, or take its place,
// while it is removed.
constexpr int kRemovalRounds = 8;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Which directory a handle is, and whether a file system is mounted on it.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool mountRoot = false;
  bool Same(const DirId& o) const { return dev == o.dev && ino == o.ino; }
};

// What `path` in the directory `dirfd` is, not following a link; "" with
// AT_EMPTY_PATH in `flags` for `dirfd` itself. 0, or the errno value of the
// failure. Where the system does not tell mount roots (an old kernel, a file
// system that does not report them), a mount point still shows by its device.
int identifyAt(int dirfd, const char* path, int flags, DirId* id) {
  flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
  struct statx stx {};
  if (::statx(dirfd, path, flags, STATX_INO, &stx) == 0) {
    id->dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    id->ino = stx.stx_ino;
    id->mountRoot = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return 0;
  }
  // Without statx (an old kernel, or a sandbox that refuses the call).
  if (errno != ENOSYS && errno != EPERM) return errno;
  struct stat st {};
  if (::fstatat(dirfd, path, &st, flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) != 0) return errno;
  *id = DirId{st.st_dev, st.st_ino, false};
  return 0;
}

int identify(int fd, DirId* id) { return identifyAt(fd, "", AT_EMPTY_PATH, id); }

// Whether the directory `below`, met in a directory of the device `above`,
// is a mount point: the root of a mounted file system or of a bind mount, or
// a directory of another device.
bool mountPoint(const DirId& below, dev_t above) { return below.mountRoot || below.dev != above; }

// The names in the directory open at `fd`, sorted.
Error listNames(int fd, const std::string& shown, std::vector<std::string>* names) {
  int dup = ::dup(fd);
  if (dup < 0) return PathError("open", shown, errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return PathError("open", shown, e);
  }
  ::rewinddir(d);
  errno = 0;
  while (auto* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return PathError("readdirent", shown, e);
  std::sort(names->begin(), names->end());
  return {};
}

// One removal of a tree, walked depth first without recursion. `levels_`
// holds one record per directory from the caller's handle down to the one
// being emptied: its identity and the names still to remove in it. Only the
// deepest directory is open (`cur_`); the path shown in texts is kept in one
// buffer that grows and shrinks with the walk.
class TreeRemoval {
 public:
  TreeRemoval(int base, const std::string& shown) : base_(base), shown_(shown), cur_(base) {
    root_ = Clean(shown);
    if (root_ == ".") root_.clear();
  }
  ~TreeRemoval() { closeCurrent(); }
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;

  // Removes the entry `name` of the base directory and everything below it.
  Error Entry(const std::string& name) {
    entryMode_ = true;
    levels_.push_back(Level{});
    levels_.back().names.push_back(name);
    if (auto err = run()) return err;
    return skipped_;
  }

  // Removes the entries of the base directory, except those `keep` holds on
  // to. Entries that came into the base while it was cleared go on a further
  // round, as they do in any directory of a tree.
  Error Contents(const KeepFunc& keep) {
    keep_ = &keep;
    Level top;
    if (int e = identify(base_, &top.id)) return PathError("stat", shown_, e);
    path_ = root_;
    top.pathLen = path_.size();
    levels_.push_back(std::move(top));
    for (int round = 0; round < kRemovalRounds; ++round) {
      Level& base = levels_.front();
      base.names.clear();
      base.next = 0;
      if (auto err = listNames(base_, shown_, &base.names)) return err;
      std::erase_if(base.names, [this](const std::string& n) { return left_.contains(n); });
      if (base.names.empty()) return skipped_;
      if (auto err = run()) return err;
    }
    return PathError("unlinkat", shown_, ENOTEMPTY);
  }

 private:
  struct Level {
    DirId id;
    std::vector<std::string> names;  // sorted; those from `next` on are still to go
    size_t next = 0;
    size_t pathLen = 0;  // length of the buffer's path of this directory
    int round = 0;       // of this directory's own removal, counted in its parent
    bool held = false;   // a mount point below it stays, and so does it
    bool survey = false;  // it is, or lies in, a folder kept: nothing in it goes
    bool keeping = false;  // its current entry is a folder kept
  };

  Error run() {
    for (;;) {
      Level& top = levels_.back();
      if (top.next == top.names.size()) {
        if (levels_.size() == 1) return {};
        if (auto err = ascend()) return err;
        continue;
      }
      pointAtEntry();
      if (levels_.size() == 1 && keep_ && *keep_) {
        const std::string& n = top.names[top.next];
        struct stat st {};
        if (::fstatat(base_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) return PathError("lstat", path_, errno);
          ++top.next;
          continue;
        }
        // A mount point is reported as such before `keep` is asked: an
        // entry kept is one of this file system, like any entry removed.
        if (S_ISDIR(st.st_mode)) {
          int fd = ::openat(base_, n.c_str(), kDirFlags);
          DirId id;
          const bool mounted = fd >= 0 && identify(fd, &id) == 0 && mountedBelow(id, top.id);
          if (fd >= 0) ::close(fd);
          if (mounted) {
            holdMountPoint(top);
            continue;
          }
        }
        if ((*keep_)(InfoFromStat(path_, st))) {
          // What is below a folder kept is part of the tree too: it is gone
          // through, with nothing removed, for a mount point in it.
          if (!S_ISDIR(st.st_mode)) {
            left_.insert(n);
            ++top.next;
            continue;
          }
          top.keeping = true;
        }
      }
      if (auto err = enter(0)) return err;
    }
  }

  // Whether the directory `below`, met in the directory `above`, is a mount
  // point that the removal does not go into.
  bool mountedBelow(const DirId& below, const DirId& above) const {
    return belowRoot() && mountPoint(below, above.dev);
  }

  // The current entry of `level` is a mount point: it stays, and so do the
  // directories above it; the first one met is reported.
  Error holdMountPoint(Level& level) {
    if (!skipped_) skipped_ = MountPointError("unlinkat", shownEntry());
    return hold(level);
  }

  // The current entry of `level` stays, as a mount point or with one below
  // it, and so does `level`.
  Error hold(Level& level) {
    level.held = true;
    return leave(level);
  }

  // The current entry of `level` stays; an entry of the base is not tried again.
  Error leave(Level& level) {
    if (levels_.size() == 1) left_.insert(level.names[level.next]);
    return done(level);
  }

  // The path of the current entry of the deepest directory, in the buffer.
  void pointAtEntry() {
    const Level& top = levels_.back();
    if (entryMode_ && levels_.size() == 1) {
      path_ = root_;
      return;
    }
    path_.resize(top.pathLen);
    if (!path_.empty() && path_.back() != '/') path_.push_back('/');
    path_.append(top.names[top.next]);
  }

  // The current entry as error texts name it: the caller's own text for the
  // entry it named.
  const std::string& shownEntry() const { return entryMode_ && levels_.size() == 1 ? shown_ : path_; }

  // Whether the current entry lies below the tree's root, so that a mount
  // point there is not gone into.
  bool belowRoot() const { return !entryMode_ || levels_.size() > 1; }

  // Removes the current entry of the deepest directory, from round `round`
  // on: it goes at once, or it is a directory, which becomes the deepest.
  Error enter(int round) {
    Level& top = levels_.back();
    const std::string& n = top.names[top.next];
    if (top.survey || top.keeping) return look(round);
    for (; round < kRemovalRounds; ++round) {
      if (::unlinkat(cur_, n.c_str(), 0) == 0) return done(top);
      int e = errno;
      if (e == ENOENT) return done(top);
      if (e != EISDIR && e != EPERM) return PathError("unlinkat", shownEntry(), e);
      const int first = e;
      atStep(RemovalStep::kBeforeDescend, shownEntry());
      int fd = ::openat(cur_, n.c_str(), kDirFlags);
      if (fd < 0) {
        e = errno;
        if (e == ENOENT) return done(top);
        if (e == ENOTDIR || e == ELOOP) {
          // No directory: one that may not be removed, or a link or a file
          // that took a directory's place, which goes as such on the next round.
          if (first == EPERM) return PathError("unlinkat", shownEntry(), first);
          continue;
        }
        return PathError("open", shownEntry(), e);
      }
      return descend(fd, round, false);
    }
    return PathError("unlinkat", shownEntry(), ENOTEMPTY);
  }

  // The current entry of the deepest directory lies in a folder kept, or is
  // one: a directory is gone into, of round `round`, to look for a mount
  // point, and anything else stays as it is.
  Error look(int round) {
    Level& top = levels_.back();
    if (round >= kRemovalRounds) return PathError("unlinkat", shownEntry(), ENOTEMPTY);
    int fd = ::openat(cur_, top.names[top.next].c_str(), kDirFlags);
    if (fd >= 0) return descend(fd, round, true);
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR || e == ELOOP) return leave(top);
    return PathError("open", shownEntry(), e);
  }

  // Makes the directory open at `fd`, the current entry of the deepest
  // directory, the deepest one, unless it is a mount point; `fd` is taken
  // over. In a directory of `survey` nothing is removed.
  Error descend(int fd, int round, bool survey) {
    Level& top = levels_.back();
    Level below;
    below.round = round;
    below.pathLen = path_.size();
    below.survey = survey;
    if (int err = identify(fd, &below.id)) {
      ::close(fd);
      return PathError("stat", shownEntry(), err);
    }
    if (mountedBelow(below.id, top.id)) {
      ::close(fd);
      return holdMountPoint(top);
    }
    if (auto err = listNames(fd, shownEntry(), &below.names)) {
      ::close(fd);
      return err;
    }
    closeCurrent();
    cur_ = fd;
    levels_.push_back(std::move(below));
    return {};
  }

  Error done(Level& level) {
    ++level.next;
    level.keeping = false;
    return {};
  }

  // The deepest directory is empty: goes back to its parent and removes it there.
  Error ascend() {
    const Level child = std::move(levels_.back());
    levels_.pop_back();
    path_.resize(child.pathLen);
    int parent = base_;
    if (levels_.size() > 1) {
      atStep(RemovalStep::kBeforeAscend, path_);
      parent = ::openat(cur_, "..", kDirFlags);
      DirId id;
      if (parent >= 0 && (identify(parent, &id) != 0 || !id.Same(levels_.back().id))) {
        ::close(parent);
        parent = -1;
      }
    }
    closeCurrent();
    if (parent < 0) return reopen(child.round);
    cur_ = parent;
    Level& top = levels_.back();
    if (child.held) return hold(top);
    if (child.survey) return leave(top);
    if (::unlinkat(cur_, top.names[top.next].c_str(), AT_REMOVEDIR) == 0) return done(top);
    int e = errno;
    if (e == ENOENT) return done(top);
    // Something new appeared inside meanwhile, or it is no directory now.
    if (e == ENOTEMPTY || e == EEXIST || e == ENOTDIR) return enter(child.round + 1);
    return PathError("unlinkat", shownEntry(), e);
  }

  // The emptied directory, of round `round`, is no longer in its parent:
  // the parent is looked up again from the base, one name at a time, each
  // checked to be the directory it was. Where that way no longer leads to
  // the same directories, what hangs below has left the tree and stays
  // where it went. The entry whose directory went away is tried again: its
  // name is now free, or taken by something new.
  Error reopen(int round) {
    int fd = base_;
    size_t good = 0;  // levels_[0..good] are in place; `fd` is levels_[good]'s handle
    while (good + 1 < levels_.size()) {
      const Level& above = levels_[good];
      int next = ::openat(fd, above.names[above.next].c_str(), kDirFlags);
      DirId id;
      if (next < 0 || identify(next, &id) != 0 || !id.Same(levels_[good + 1].id)) {
        if (next >= 0) ::close(next);
        break;
      }
      if (fd != base_) ::close(fd);
      fd = next;
      ++good;
    }
    cur_ = fd;
    if (good + 1 < levels_.size()) {
      round = levels_[good + 1].round;
      path_.resize(levels_[good + 1].pathLen);
      levels_.resize(good + 1);
    }
    return enter(round + 1);
  }

  void closeCurrent() {
    if (cur_ >= 0 && cur_ != base_) ::close(cur_);
    cur_ = -1;
  }

  const int base_;             // the caller's handle: never closed here
  const std::string& shown_;   // the caller's text for the base, or for the entry it names
  std::string root_;           // that text cleaned, "" for "."
  int cur_;                    // the deepest directory's handle
  bool entryMode_ = false;
  const KeepFunc* keep_ = nullptr;
  std::vector<Level> levels_;
  std::string path_;           // the current entry's path, for texts
  Error skipped_;              // the first mount point left alone
  std::set<std::string> left_;  // entries of the base kept, or left as mount points
};

}  // namespace

bool IsMountRoot(int dirfd) {
  DirId id;
  if (identify(dirfd, &id) != 0) return false;
  if (id.mountRoot) return true;
  int up = ::openat(dirfd, "..", kDirFlags);
  if (up < 0) return false;
  DirId parent;
  const bool other = identify(up, &parent) == 0 && parent.dev != id.dev;
  ::close(up);
  return other;
}

Error MountPointError(std::string_view op, std::string_view path) {
  return Error::New(fmt::format("{} {}: it is a mount point of another file system", op, path), std::string(kOther));
}

Result<bool> IsMountPointIn(const std::string& path, dev_t dev) {
  DirId id;
  if (int e = identifyAt(AT_FDCWD, path.c_str(), 0, &id)) return Fail(PathError("stat", path, e));
  return mountPoint(id, dev);
}

Error RemoveAllAt(int dirfd, const std::string& name, const std::string& shown) {
  return TreeRemoval(dirfd, shown).Entry(name);
}

Error RemoveContentsAt(int dirfd, const std::string& shown, const KeepFunc& keep) {
  return TreeRemoval(dirfd, shown).Contents(keep);
}

void SetRemovalHookForTesting(RemovalHook hook) { removalHook() = std::move(hook); }

Fs& FS() {
  static OsFs* fs = new OsFs();
  return *fs;
}

Fs& OSFS() {
  static OsFs* fs = new OsFs();
  return *fs;
}

namespace {

// Makes a new entry named `base` followed by ten random characters of
// [0-9a-z] (about 51 bits), drawn afresh for every try, so the whole suffix
// is random and none of it a literal pattern. `make` creates the entry
// exclusively and gives 0 or an errno value.
template <typename Make>
Result<std::string> makeRandomlyNamed(const std::string& base, std::string_view op, Make make) {
  gate();
  static constexpr std::string_view kChars = "0123456789abcdefghijklmnopqrstuvwxyz";
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char bytes[10];
    size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(PathError(op, base + "*", errno));
      got += static_cast<size_t>(n);
    }
    std::string path = base;
    for (unsigned char b : bytes) path.push_back(kChars[b % kChars.size()]);
    if ((err = make(path)) == 0) return path;
  }
  return Fail(PathError(op, base + "*", err));
}

}  // namespace

void HoldNewPaths() {
  holder.store(pthread_self());
  holding.store(true, std::memory_order_release);
}

std::string TempDir() {
  const char* t = ::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

Result<std::string> MkdirTemp(std::string_view prefix) {
  const std::string base = fmt::format("{}/{}", TempDir(), prefix);
  return makeRandomlyNamed(base, "mkdirtemp", [](const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
  });
}

Result<std::string> CreateTemp(const std::string& dir, std::string_view prefix, mode_t mode) {
  const std::string base = fmt::format("{}/{}", dir.empty() ? "." : dir, prefix);
  return makeRandomlyNamed(base, "createtemp", [mode](const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view p = path.substr(i, j - i);
    if (p.empty() || p == ".") {
    } else if (p == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(p);
    } else {
      parts.push_back(p);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return Clean(s);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string Dir(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return Clean(path.substr(0, pos + 1));
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

}  // namespace nerith::fs
