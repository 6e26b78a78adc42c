/*
 * Stores a registry login either through an external credential helper program or directly in
 * config.json. RegistryLogin turns the options into a directory, reads config.json there to choose
 * a helper, and passes the credentials to helperStore when one is named, else to
 * oci::StoreCredentials. A config file that does not exist counts as naming no helper; another
 * read error or invalid JSON ends the login before anything is stored.
 */
#include "mavrin/oci/login.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "pkg/fs/fs.h"
#include "platform/oci/credentials.h"

extern char** environ;

namespace nerith::moci {

namespace {

constexpr const char* kIndexHost = "index.docker.io";
constexpr const char* kIndexAddress = "https://index.docker.io/v1/";

std::string defaultDir() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.docker";
}

// Runs "docker-credential-<helper> store" with the credentials on its input.
Error helperStore(const std::string& helper, const std::string& key, const std::string& user,
                  const std::string& password) {
  // Refusing '/' matters: posix_spawnp searches PATH only for names without a slash and would run
  // anything else as a path.
  for (char c : helper)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return Error::Format("invalid credential helper name {:?}", helper);
  std::string program = "docker-credential-" + helper;
  nlohmann::json in = {{"ServerURL", key}, {"Username", user}, {"Secret", password}};
  std::string body = in.dump();
  int fds[2];
  // O_CLOEXEC keeps the write end out of the helper, which otherwise would not see its input end
  // after the parent closes it. The duplicate on descriptor 0 does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::New("credential helper: pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {program.data(), const_cast<char*>("store"), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return Error::Format("exec: \"{}\": executable file not found in $PATH", program);
  }
  // A helper that exits without reading must not end this process with
  // SIGPIPE: the signal is blocked for this thread while writing and a
  // pending one is taken off.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  bool writeFailed = ::write(fds[1], body.data(), body.size()) != static_cast<ssize_t>(body.size());
  ::close(fds[1]);
  if (writeFailed) {
    timespec zero{0, 0};
    // The zero timeout returns at once when nothing is pending. This must come before the old mask
    // is restored, which would deliver the signal.
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A helper ended by a signal has no exit status and is reported as -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error::Format("error storing credentials - err: exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return {};
}

}  // namespace

Options makeOptions(const std::vector<Option>& opts) {
  Options o;
  // A variable that is set but empty leaves dockerConfig empty, so RegistryLogin falls back to
  // defaultDir.
  if (const char* d = std::getenv("DOCKER_CONFIG")) o.dockerConfig = d;
  for (const auto& f : opts) f(o);
  return o;
}

Option WithDockerConfig(std::string dir) {
  return [dir = std::move(dir)](Options& o) { o.dockerConfig = dir; };
}

std::string EntryKey(const std::string& server) { return server == kIndexHost ? kIndexAddress : server; }

Error RegistryLogin(const std::string& server, const std::string& username, const std::string& password,
                    const std::vector<Option>& opts) {
  Options o = makeOptions(opts);
  std::string path = fs::Join(o.dockerConfig.empty() ? defaultDir() : o.dockerConfig, "config.json");
  // Only the helper gets this key; credHelpers is searched by the plain server text.
  std::string key = EntryKey(server);
  // The helper configured for the server, else the default store.
  std::string helper;
  auto data = fs::OSFS().ReadFile(path);
  if (data) {
    // The false argument turns exceptions off: bad input comes back as a discarded value.
    auto cfg = nlohmann::json::parse(*data, nullptr, false);
    if (cfg.is_discarded() || !cfg.is_object()) return Error::Format("loading config file {}: invalid JSON", path);
    if (auto h = cfg.find("credHelpers"); h != cfg.end() && h->is_object()) {
      if (auto e = h->find(server); e != h->end() && e->is_string()) helper = e->get<std::string>();
    }
    // An empty credHelpers entry counts as none and falls through to credsStore.
    if (helper.empty())
      if (auto s = cfg.find("credsStore"); s != cfg.end() && s->is_string()) helper = s->get<std::string>();
  } else if (!data.error().Is(fs::kNotExist)) {
    return Error::Wrap("loading config file " + path, data.error());
  }
  if (!helper.empty()) return helperStore(helper, key, username, password);
  return oci::StoreCredentials(path, server, username, password);
}

}  // namespace nerith::moci
