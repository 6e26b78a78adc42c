#include "pkg/utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/logging/logger.h"

namespace nerith::utils {

namespace {

// Copies all bytes; in the kernel when both ends are plain files.
Error copyBytes(fs::File& in, fs::File& out) {
  if (in.Fd() >= 0 && out.Fd() >= 0) {
    for (;;) {
      ssize_t n = ::copy_file_range(in.Fd(), nullptr, out.Fd(), nullptr, 1 << 30, 0);
      if (n == 0) return {};
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
      return fs::PathError("copy", out.Name(), errno);
    }
  }
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = in.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (auto err = out.Write(std::string_view(buf.data(), *n))) return err;
  }
}

}  // namespace

namespace {

// CreateFile, and with `whole` its form that shows the file under its name
// only once all bytes are written.
Error writeFile(fs::Fs& fsys, const std::string& dir, const std::string& name, std::string_view bytes,
                const WholeFile* whole) {
  const std::string path = fs::Clean(dir + "/" + name);
  if (auto err = fsys.MkdirAll(dir, 0750)) {
    logging::Errorf("Failed to create directory {}", err);
    return err;
  }
  std::optional<PartialOutput> partial;
  if (whole) {
    auto p = PartialOutput::Create(fsys, path, whole->mode);
    if (!p) {
      logging::Errorf("Failed to create file {} with error {}", fs::Base(path), p.error());
      return p.error();
    }
    partial = std::move(*p);
  }
  auto file = fsys.Create(partial ? partial->path() : path);
  if (!file) {
    logging::Errorf("Failed to create file {} with error {}", fs::Base(path), file.error());
    return file.error();
  }
  Error err = (*file)->Write(bytes);
  if (auto cerr = (*file)->Close(); !err) err = cerr;
  if (err) {
    logging::Errorf("Failed to write data into file {} with error {}", fs::Base(path), err);
    return err;
  }
  if (partial) {
    if (auto cerr = whole->claim ? partial->CommitNoReplace(whole->claim) : partial->Commit()) {
      logging::Errorf("Failed to create file {} with error {}", fs::Base(path), cerr);
      return cerr;
    }
  }
  return {};
}

}  // namespace

Error CreateFile(fs::Fs& fsys, const std::string& dir, const std::string& name, std::string_view bytes) {
  return writeFile(fsys, dir, name, bytes, nullptr);
}

Error CreateWholeFile(fs::Fs& fsys, const std::string& dir, const std::string& name, std::string_view bytes,
                      const WholeFile& how) {
  return writeFile(fsys, dir, name, bytes, &how);
}

namespace {

// Whether a failed call means the file system does not offer it at all.
bool notOffered(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Renames `from` to `to` only when nothing stands at `to`. A file system
// without the no-replace rename gets a hard link and the removal of the
// temporary name: both fail with EEXIST where the name is taken. One that
// offers neither (some FUSE file systems, shared folders of virtual
// machines) gets the name claimed by creating it exclusively, and the
// temporary renamed over the file just made.
Error renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fs::PathError("rename", to, errno);
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());
    return {};
  }
  if (!notOffered(errno)) return fs::PathError("rename", to, errno);
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fs::PathError("rename", to, errno);
  struct stat claim {}, now {};
  const bool looked = ::fstat(fd, &claim) == 0;
  ::close(fd);
  // Only over the claim itself: a file that took its place meanwhile stays.
  if (!looked || ::lstat(to.c_str(), &now) != 0 || !sameFile(claim, now)) return fs::PathError("rename", to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (::lstat(to.c_str(), &now) == 0 && sameFile(claim, now)) (void)::unlink(to.c_str());
    return fs::PathError("rename", to, err);
  }
  return {};
}

// Whether the file `st` is the run's own standard output or error.
bool isOwnStream(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own {};
    if (::fstat(fd, &own) == 0 && sameFile(own, st)) return true;
  }
  return false;
}

// Whether `path` is a link that leads to the run's own standard output or
// error: /dev/stdout with the output sent to a file. Renaming over the path
// would put a file where the link was.
bool linksToOwnStream(const std::string& path) {
  struct stat named {}, target {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode) || ::stat(path.c_str(), &target) != 0)
    return false;
  return isOwnStream(target);
}

}  // namespace

bool WrittenInto(fs::Fs& fsys, const std::string& path) {
  const std::string target = fs::Clean(path);
  auto info = fsys.Stat(target);
  return info && ((!info->IsRegular() && !info->IsDir()) || (info->IsRegular() && linksToOwnStream(target)));
}

Result<PartialOutput> PartialOutput::Create(fs::Fs& fsys, const std::string& finalPath, mode_t mode) {
  const std::string target = fs::Clean(finalPath);
  PartialOutput out;
  out.into_ = WrittenInto(fsys, target);
  // What is written into is held to the file seen here.
  struct stat seen {};
  if (out.into_ && ::stat(target.c_str(), &seen) != 0) return Fail(fs::PathError("stat", target, errno));
  out.seen_ = {seen.st_dev, seen.st_ino};
  auto temp = fs::CreateTemp(out.into_ ? fs::TempDir() : fs::Dir(target), fs::Base(target) + ".partial-", mode);
  if (!temp) return Fail(temp.error());
  out.fsys_ = &fsys;
  out.final_ = target;
  out.temp_ = ScopedRemoval(*temp);
  return out;
}

// Copies the whole temporary file into the final path, which stays what it
// is; the temporary file goes then. The final path is opened by name again:
// the file opened must be the one Create saw, and a regular file only as the
// run's own standard output or error. Anything that took the name since (a
// link to the operator's file in place of a pipe) gets nothing.
Error PartialOutput::writeInto() {
  auto in = fsys_->Open(temp_.path());
  if (!in) return in.error();
  auto out = fsys_->OpenFile(final_, O_WRONLY | O_CLOEXEC, 0);
  if (!out) return out.error();
  struct stat st {};
  if (::fstat((*out)->Fd(), &st) != 0) return fs::PathError("stat", final_, errno);
  if (std::pair{st.st_dev, st.st_ino} != seen_ || (S_ISREG(st.st_mode) && !isOwnStream(st)))
    return Error::Format("{} no longer names the pipe, device or output stream it named when the run began: "
                         "nothing is written into it",
                         final_);
  if (S_ISREG(st.st_mode) && ::ftruncate((*out)->Fd(), 0) != 0) return fs::PathError("truncate", final_, errno);
  Error err = copyBytes(**in, **out);
  (*in)->Close();
  if (auto cerr = (*out)->Close(); !err) err = cerr;
  if (err) return err;
  temp_ = ScopedRemoval();
  return {};
}

Error PartialOutput::Commit() {
  if (into_) return writeInto();
  if (auto err = fsys_->Rename(temp_.path(), final_)) return err;
  temp_.Keep();
  return {};
}

Error PartialOutput::CommitNoReplace(ScopedRemoval* removal) {
  if (into_) return fs::PathError("rename", final_, EEXIST);
  auto take = [&] { return renameNoReplace(temp_.path(), final_); };
  if (removal) {
    auto held = ScopedRemoval::ForFileMadeBy(final_, take);
    if (!held) return held.error();
    *removal = std::move(*held);
  } else if (auto err = take()) {
    return err;
  }
  temp_.Keep();
  return {};
}

namespace {

Error makeOutputFolder(fs::Fs& fsys, const std::string& dir, std::vector<std::string>& made) {
  if (auto info = fsys.Stat(dir)) {
    if (info->IsDir()) return {};
    return fs::PathError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = fs::Dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto err = makeOutputFolder(fsys, parent, made)) return err;
  }
  // Registered before it is made: a way out that starts while it is being
  // made still finds it (and goes after all that is put into it).
  const uint64_t token = RemoveOnExit(dir, true);
  if (auto err = fsys.Mkdir(dir, 0750)) {
    ForgetRemoval(token);
    // Made by someone else meanwhile: theirs, not this run's.
    if (auto info = fsys.Stat(dir); info && info->IsDir()) return {};
    return err;
  }
  made.push_back(dir);
  return {};
}

}  // namespace

Result<std::vector<std::string>> MakeOutputFolder(fs::Fs& fsys, const std::string& dir) {
  std::vector<std::string> made;
  if (auto err = makeOutputFolder(fsys, dir, made)) return Fail(err);
  return made;
}

Error CopyFile(fs::Fs& fsys, const std::string& src, const std::string& dst) {
  const std::string from = fs::Clean(src);
  const std::string to = fs::Clean(dst);
  if (from == to) {
    logging::Debugf("Source and destination are same {}", src);
    return {};
  }
  auto in = fsys.Open(from);
  if (!in) {
    logging::Error(in.error(), "Failed to open file");
    return in.error();
  }
  if (auto err = fsys.MkdirAll(fs::Dir(to), 0750)) {
    logging::Errorf("Failed to create directory {}", err);
    return err;
  }
  auto out = fsys.Create(to);
  if (!out) {
    logging::Error(out.error(), "Failed to create file");
    return out.error();
  }
  if (auto err = copyBytes(**in, **out)) {
    logging::Error(err, "Failed to copy file");
    return err;
  }
  (*in)->Close();
  // A failed close of the copy can mean its data never reached the disk.
  if (auto err = (*out)->Close()) {
    logging::Error(err, "Failed to copy file");
    return err;
  }
  return {};
}

Error MoveFile(fs::Fs& fsys, const std::string& src, const std::string& dst) {
  if (fs::Clean(src) == fs::Clean(dst)) return {};
  // Archives of many gigabytes move within one file system: a rename is
  // enough there. Anything else (another file system, a missing directory,
  // no permission) takes the copy-and-remove road and its messages.
  if (auto info = fsys.Lstat(src); info && info->IsRegular() && !fsys.Rename(src, dst)) return {};
  if (auto err = CopyFile(fsys, src, dst)) return err;
  return fsys.Remove(src);
}

Error CopyLocalContentToTargetDir(fs::Fs& fsys, const std::string& srcDir, const std::string& dstDir) {
  if (auto err = fsys.MkdirAll(dstDir, 0750)) {
    logging::Error(err, "Failed to create dir");
    return err;
  }
  auto entries = fsys.ReadDir(srcDir);
  if (!entries) {
    logging::Error(entries.error(), "Failed to read directory");
    return entries.error();
  }
  for (const auto& entry : *entries) {
    const std::string from = fs::Join(srcDir, entry.name);
    const std::string to = fs::Join(dstDir, entry.name);
    if (entry.IsDir()) {
      logging::Debug("Copying data from directory ", entry.name);
      if (auto err = CopyLocalContentToTargetDir(fsys, from, to)) {
        logging::Error(err, "Failed to copy directory");
        return err;
      }
    } else {
      logging::Debugf("Copying file {} to {}", from, to);
      if (auto err = CopyFile(fsys, from, to)) {
        logging::Error(err, "Failed to copy files");
        return err;
      }
    }
  }
  return {};
}

Error PrintDirContent(fs::Fs& fsys, const std::string& dir) {
  auto err = fsys.Walk(dir, [](const std::string& path, const fs::FileInfo*, const Error& walkErr) -> Error {
    if (walkErr) return walkErr;
    logging::Info(path);
    return {};
  });
  if (err) {
    logging::Error(err, "Failed to print directory content");
    return err;
  }
  return {};
}

bool FileExists(fs::Fs& fsys, const std::string& path) {
  auto info = fsys.Stat(path);
  return info && !info->IsDir();
}

}  // namespace nerith::utils
