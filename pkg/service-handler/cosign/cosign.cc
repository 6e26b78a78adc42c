/*
 * Runs an external image tool for registry logins, image saves and layout loads. Save and load
 * first log in when a user name is given, then build an argument list and pass it to Run, which
 * marks failures that a retry cannot cure. The tool's path is process-wide state behind a mutex,
 * resolved by the first call that needs it unless SetCosignPath ran before. Failures are both
 * logged and returned.
 */
#include "pkg/service-handler/cosign/cosign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "pkg/utils/image_tool_path.h"
#include "pkg/utils/process.h"
#include "pkg/utils/retry.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::cosign {
namespace {

// Guards the string in PathValue; hold it for every read and write of that string. Both are
// function-local statics, so they exist on first use whatever the order of static initialisation.
std::mutex& PathMutex() {
  static std::mutex mu;
  return mu;
}
std::string& PathValue() {
  static std::string path;
  return path;
}

// readlink writes no terminating zero, so the string is built from the returned length. A failure
// gives ".". "/opt/app/agent" gives "/opt/app", and "/agent" gives an empty string, which still
// makes "/cosign" once the caller adds its suffix.
std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// "reg:5000/path" -> "reg:5000"; "https://reg" -> "https:". User information
// before the host is no part of it: "bob:pw@reg:5000/path" -> "reg:5000".
std::string HostOf(const std::string& registry) {
  std::string host = registry.substr(0, registry.find('/'));
  return host.substr(logging::HostUserInfoLength(host));
}

// The image tool's exit status for a peer whose certificate is not trusted:
// running it again cannot help.
constexpr int kUntrustedPeerStatus = 2;

// An absent input differs from an empty one: login passes the password here, save and load pass
// nothing.
Error Run(const std::string& label, const std::string& tool, const std::vector<std::string>& args,
          const std::optional<std::string>& input = std::nullopt) {
  Error err = utils::RunCommand(label, tool, args, input);
  // The status counts only for errors of kind "exit", since a code of 2 on another kind of error
  // need not be an exit status. The new error keeps the message and holds the old one as its
  // cause.
  if (err && err.Is("exit") && err.Code() == kUntrustedPeerStatus) {
    err = Error::WithCause(err.Message(), err).WithKind(std::string(utils::kFinal));
  }
  return err;
}

}  // namespace

// The lock is held through the whole resolution, so threads that race on the first call all get
// the same path. The result is a copy, which callers use without the lock.
std::string CosignPath() {
  std::lock_guard lock(PathMutex());
  std::string& p = PathValue();
  if (p.empty()) {
    // The copy start-up extracted, in its private per-user directory.
    std::string extracted = utils::ImageToolPath();
    struct stat st;
    // The directory is checked only when the file exists; an error from that check rejects the
    // extracted copy and selects the one beside the executable.
    bool usable = ::stat(extracted.c_str(), &st) == 0 && !utils::CheckImageToolDir();
    p = usable ? extracted : ExecutableDir() + "/cosign";
    logging::Infof("Cosign path in handler is {}", p);
  }
  return p;
}

// An empty string counts as unresolved, so setting one makes the next CosignPath call resolve the
// path again.
void SetCosignPath(std::string path) {
  std::lock_guard lock(PathMutex());
  PathValue() = std::move(path);
}

Error CosignRegistryLogin(const std::string& registry, const std::string& username, const std::string& password) {
  std::string tool = CosignPath();
  std::string host = HostOf(registry);
  // The password goes over standard input: a child's arguments are readable
  // by every local user.
  Error err = Run("CosignRegistryLogin", tool, {"login", host, "-u", username, "--password-stdin"}, password);
  if (err) {
    logging::Errorf("cosign login failed for {} due to {}", host, err);
    return err;
  }
  logging::Infof("Cosign successfull login for {}", host);
  return {};
}

Error CosignSaveImage(const std::string& login_registry, const std::string& username, const std::string& password,
                      const std::string& arch, bool insecure, const std::string& image, const std::string& dir) {
  std::string tool = CosignPath();
  // Without a user name no login runs, and the tool relies on whatever login is already in force.
  if (!username.empty()) {
    if (Error err = CosignRegistryLogin(login_registry, username, password)) {
      logging::Error(err, "Failed to cosign login");
      return err;
    }
  }
  std::vector<std::string> args = {"save", image, "--dir", dir};
  if (insecure) args.emplace_back("--allow-insecure-registry=true");
  if (!arch.empty()) {
    args.emplace_back("--platform");
    // An arch of "arm64" becomes the two arguments "--platform" and "linux/arm64".
    args.push_back("linux/" + arch);
  }
  logging::Infof("saving image {} to dest {}", image, dir);
  if (Error err = Run("CosignSaveImage", tool, args)) {
    logging::Errorf("cosign save failed source {} target {}: {}", image, dir, err);
    return err;
  }
  logging::Infof("Successfully pulled image {}, target: {}", image, dir);
  return {};
}

Error CosignLoadImage(const std::string& registry, const std::string& username, const std::string& password,
                      const std::string& dir, bool insecure) {
  std::string tool = CosignPath();
  if (!username.empty()) {
    if (Error err = CosignRegistryLogin(registry, username, password)) {
      logging::Error(err, "Failed to cosign login");
      return err;
    }
  }
  // The masked form is for log lines only; the tool gets the address as given, with its path,
  // while the login above uses just the host.
  const std::string shown = logging::MaskAuthorityPassword(registry);
  logging::Infof("Loading images to target registry: {}", shown);
  std::vector<std::string> args = {"load", "--dir", dir, "--registry", registry};
  if (insecure) args.emplace_back("--allow-insecure-registry=true");
  if (Error err = Run("CosignLoadImage", tool, args)) {
    logging::Errorf("cosign load failed source {} registry {}: {}", dir, shown, err);
    return err;
  }
  logging::Infof("Successfully pushed image to target registry: {}", shown);
  return {};
}

}  // namespace nerith::cosign
