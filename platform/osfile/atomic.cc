/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target, with
 * errors reported as operation, path and errno text.
 */
#include "platform/osfile/atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace nerith::osfile {

Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, bool sync) {
  auto slash = path.rfind('/');
  // A bare name gives "."; "/x" gives an empty text, corrected to "/" below. Staying in the
  // target's directory matters because rename cannot cross file systems.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (dir.empty()) dir = "/";
  std::random_device rd;
  std::string tmp = fmt::format("{}/.tmp-{:08x}{:08x}", dir, rd(), rd());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Error::Format("create {}: {}", tmp, std::strerror(errno));
  // Takes errno as an argument because close and unlink may overwrite it.
  auto fail = [&](std::string_view op, const std::string& what, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error::Format("{} {}: {}", op, what, std::strerror(e));
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may be partial, so the loop advances by the count returned.
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail("write", tmp, errno);
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (sync && ::fsync(fd) != 0) return fail("sync", tmp, errno);
  // The fail helper is not used from here on, as it would close fd twice.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::Format("write {}: {}", path, std::strerror(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::Format("rename {}: {}", path, std::strerror(e));
  }
  return {};
}

}  // namespace nerith::osfile
