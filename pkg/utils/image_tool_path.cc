/*
 * Keeps the base directory and the tool's digest in one mutex-guarded record and derives the paths
 * from them on each call. EnsureImageToolDir makes the private directory and leaves the verdict to
 * CheckImageToolDir, which goes by what lstat shows. ImageToolPath only joins names and touches no
 * file.
 */
#include "pkg/utils/image_tool_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pkg/fs/fs.h"

namespace nerith::utils {

namespace {

struct Settings {
  std::mutex mu;
  std::string dir = "/tmp";
  std::string digest;
};
Settings& settings() {
  static Settings b;
  return b;
}

}  // namespace

std::string ImageToolBaseDir() {
  auto& b = settings();
  std::lock_guard lk(b.mu);
  return b.dir;
}

void SetImageToolBaseDir(std::string dir) {
  auto& b = settings();
  std::lock_guard lk(b.mu);
  b.dir = std::move(dir);
}

std::string ImageToolDir() { return fs::Join(ImageToolBaseDir(), "nerith-edge-" + std::to_string(::geteuid())); }

std::string ImageToolFileName(std::string_view digest) {
  return "cosign-" + std::string(digest.substr(0, 16));
}

void SetImageToolDigest(std::string digest) {
  auto& b = settings();
  std::lock_guard lk(b.mu);
  b.digest = std::move(digest);
}

std::string ImageToolPath() {
  std::string digest;
  {
    // The lock ends with this block: ImageToolDir below takes the same mutex again through
    // ImageToolBaseDir and would deadlock on it.
    auto& b = settings();
    std::lock_guard lk(b.mu);
    digest = b.digest;
  }
  return digest.empty() ? std::string() : fs::Join(ImageToolDir(), ImageToolFileName(digest));
}

Error CheckImageToolDir() {
  std::string dir = ImageToolDir();
  struct stat st{};
  // lstat reports a link itself; stat would follow it and the link test below could never match.
  if (::lstat(dir.c_str(), &st) != 0) return fs::PathError("lstat", dir, errno);
  auto refuse = [&](const std::string& why) {
    return Error::Format("refusing image tool directory {}: {}", dir, why);
  };
  if (S_ISLNK(st.st_mode)) return refuse("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a directory");
  if (st.st_uid != ::geteuid()) {
    return refuse(fmt::format("it is owned by uid {}, not {}", st.st_uid, ::geteuid()));
  }
  // One group or other bit is enough to refuse: 0750 & 077 leaves 050, 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    return refuse(fmt::format("its mode {:04o} lets other users in", st.st_mode & 07777));
  }
  return {};
}

Error EnsureImageToolDir() {
  std::string dir = ImageToolDir();
  // An existing entry is no error yet; the check decides whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fs::PathError("mkdir", dir, errno);
  return CheckImageToolDir();
}

}  // namespace nerith::utils
