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

// Renames `from` to `to` only when nothing stands at `to`. A file system
// without the no-replace rename gets a hard link and the removal of the
// temporary name: both fail with EEXIST where the name is taken.
Error renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fs::PathError("rename", to, errno);
  if (::link(from.c_str(), to.c_str()) != 0) return fs::PathError("rename", to, errno);
  (void)::unlink(from.c_str());
  return {};
}

// Whether `path` is a link that leads to the run's own standard output or
// error: /dev/stdout with the output sent to a file. Renaming over the path
// would put a file where the link was.
bool linksToOwnStream(const std::string& path) {
  struct stat named {}, target {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode) || ::stat(path.c_str(), &target) != 0)
    return false;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
  }
  return false;
}

}  // namespace

Result<PartialOutput> PartialOutput::Create(fs::Fs& fsys, const std::string& finalPath, mode_t mode) {
  const std::string target = fs::Clean(finalPath);
  auto info = fsys.Stat(target);
  const bool into =
      info && ((!info->IsRegular() && !info->IsDir()) || (info->IsRegular() && linksToOwnStream(target)));
  auto temp = fs::CreateTemp(into ? fs::TempDir() : fs::Dir(target), fs::Base(target) + ".partial-", mode);
  if (!temp) return Fail(temp.error());
  PartialOutput out;
  out.fsys_ = &fsys;
  out.final_ = target;
  out.into_ = into;
  out.temp_ = ScopedRemoval(*temp);
  return out;
}

// Copies the whole temporary file into the final path, which stays what it
// is; the temporary file goes then.
Error PartialOutput::writeInto() {
  auto in = fsys_->Open(temp_.path());
  if (!in) return in.error();
  auto out = fsys_->OpenFile(final_, O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
  if (!out) return out.error();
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
