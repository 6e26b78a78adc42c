// The working directory of a build: its name, its claim by one run and its
// release. The claim works on the directory's handle, never on its name
// alone, so that nothing another user put in its place is cleared or used.

#include "pkg/services/tarvo-cli/cmd/working_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/fs/fs.h"
#include "pkg/utils/cleanup.h"

namespace nerith::cmd {

Error CheckContentName(const std::string& name) {
  // A NUL would cut the name short for every system call, and other control
  // characters have no place in a directory name either.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  bool has_control = std::any_of(name.begin(), name.end(), control);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || has_control) {
    std::string shown;
    for (char c : name) {
      if (control(c)) shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      else shown.push_back(c);
    }
    return Error::Format("invalid content name \"{}\": it must be a single path element (not empty, \".\" or "
                         "\"..\", and without \"/\" or control characters)",
                         shown);
  }
  return {};
}

std::string ContentDirFor(const std::string& name) { return "/tmp/xqc-" + name; }

namespace {

// The claimed working directory; its removal is registered for every way out.
utils::ScopedRemoval& claimedWorkingDirectory() {
  static auto* r = new utils::ScopedRemoval();
  return *r;
}

// Why `st` cannot hold a build of this user, or empty when it can: it must
// be a directory of the running user that no one else can write.
std::string unfitDirectory(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISREG(st.st_mode)) return "it is a file";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != ::geteuid()) return fmt::format("it is owned by uid {}, not {}", st.st_uid, ::geteuid());
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fmt::format("its mode {:04o} lets other users write to it", st.st_mode & 07777);
  return "";
}

Error refused(const std::string& dir, const std::string& why) {
  return Error::Format("refusing working directory {}: {}", dir, why);
}

// Opens the working directory without following a link, making it (mode
// 0750) when it is missing, and checks it by its handle. The handle, not the
// name, is what the checks and the clearing work on: a link or another
// directory put in its place after the open is never used.
Result<int> openWorkingDirectory(const std::string& dir) {
  // Its folder must keep others from swapping the directory for something
  // else while the run works in it by name: /tmp is sticky for that.
  const std::string parent = fs::Dir(dir);
  struct stat pst {};
  if (::stat(parent.c_str(), &pst) != 0) return Fail(fs::PathError("stat", parent, errno));
  if ((pst.st_uid != 0 && pst.st_uid != ::geteuid()) ||
      ((pst.st_mode & (S_IWGRP | S_IWOTH)) && !(pst.st_mode & S_ISVTX)))
    return Fail(refused(dir, fmt::format("its folder {} lets other users replace it", parent)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Fail(fs::PathError("stat", dir, e));
      }
      if (auto what = unfitDirectory(st); !what.empty()) {
        ::close(fd);
        return Fail(refused(dir, what));
      }
      return fd;
    }
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) {
      struct stat st {};
      if (::lstat(dir.c_str(), &st) == 0 && !unfitDirectory(st).empty()) return Fail(refused(dir, unfitDirectory(st)));
      return Fail(refused(dir, "it is not a directory"));
    }
    if (e != ENOENT) return Fail(fs::PathError("open", dir, e));
    // Missing: made here, and opened again, so that whatever wins a race
    // for the name is checked like any existing entry.
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return Fail(fs::PathError("mkdir", dir, errno));
  }
  return Fail(fs::PathError("open", dir, ENOENT));
}

// Removes what an earlier run left in the working directory open at `fd`,
// never following a link out of it. A file system mounted anywhere in it,
// also below the `packs` kept, is not the run's: the clearing fails naming
// it, before anything is archived, and nothing on it is touched.
Error clearWorkingDirectory(int fd, const std::string& dir, bool keepPacks) {
  if (!keepPacks) return fs::RemoveContentsAt(fd, dir);
  return fs::RemoveContentsAt(fd, dir, [](const fs::FileInfo& e) { return e.name == "packs" && e.IsDir(); });
}

}  // namespace

Error claimWorkingDirectory(const std::string& dir, bool keepPacks) {
  if (auto err = utils::LockDirectory(dir)) return err;
  // Checked before its removal is registered: a refused entry is not ours
  // to remove.
  auto fd = openWorkingDirectory(dir);
  if (!fd) return fd.error();
  auto& claimed = claimedWorkingDirectory();
  if (claimed.path() != dir) claimed = utils::ScopedRemoval(dir);
  Error err = clearWorkingDirectory(*fd, dir, keepPacks);
  ::close(*fd);
  if (err) {
    // Nothing of this run is in it yet, and a removal at the end would only
    // meet the same failure again.
    releaseWorkingDirectory(false);
    return Error::Wrap(fmt::format("cannot clear the working directory {}", dir), err);
  }
  return {};
}

void releaseWorkingDirectory(bool remove) {
  auto& claimed = claimedWorkingDirectory();
  if (!remove) claimed.Keep();
  claimed = utils::ScopedRemoval();
}

}  // namespace nerith::cmd
