// Mounts made by a test in a private mount namespace of its own process: no
// other process sees them (only the runs it starts), and they go with it at
// the latest.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace nerith::testing_support {

// Moves this process into a private mount namespace; false, with the
// system's reason, where that is not permitted (the test then skips).
inline bool PrivateMounts(std::string* why) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// A tmpfs, or a bind mount of the folder `source`, on the folder `at` while
// in scope.
struct Mount {
  explicit Mount(std::string at, const std::string& source = "") : at_(std::move(at)) {
    ok_ = source.empty() ? ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "mode=0750") == 0
                         : ::mount(source.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!ok_) why_ = std::strerror(errno);
  }
  ~Mount() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  std::string at_, why_;
  bool ok_ = false;
};

}  // namespace nerith::testing_support
