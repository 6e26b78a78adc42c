#include "platform/oci/credentials.h"
#include "platform/encoding/base64.h"
#include "platform/osfile/atomic.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

extern char** environ;

namespace nerith::oci {
namespace {

using nlohmann::json;

bool IsHubHost(std::string_view h) {
  return h == "docker.io" || h == "index.docker.io" || h == "registry-1.docker.io";
}

// "https://host/v1/" -> "host".
std::string KeyHost(std::string_view key) {
  if (auto p = key.find("://"); p != std::string_view::npos) key = key.substr(p + 3);
  key = key.substr(0, key.find('/'));
  return std::string(key);
}

bool SameRegistry(std::string_view key, std::string_view registry) {
  std::string h = KeyHost(key);
  if (IsHubHost(h) && IsHubHost(registry)) return true;
  return h == registry;
}


Result<std::string> Base64Decode(std::string_view in) {
  std::string s(in);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return std::string();
  std::string out(3 * ((s.size() + 3) / 4) + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return Fail(Error::New("malformed auth value"));
  size_t pad = 0;
  if (s.size() >= 1 && s[s.size() - 1] == '=') ++pad;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool ValidHelperName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  }
  return n != "." && n != "..";
}

// Runs "docker-credential-<name> get" with the server on standard input.
Result<AuthEntry> RunHelper(std::string_view name, std::string_view server) {
  if (!ValidHelperName(name)) return Fail(Error::Format("invalid credential helper name \"{}\"", name));
  std::string prog = "docker-credential-" + std::string(name);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Fail(Error::Format("pipe: {}", std::strerror(errno)));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return Fail(Error::Format("pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string get = "get";
  char* argv[] = {prog.data(), get.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return Fail(Error::Format("credential helper {}: {}", prog, std::strerror(rc)));
  }
  std::string input(server);
  const char* p = input.data();
  size_t left = input.size();
  while (left > 0) {
    ssize_t w = write(in[1], p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  close(in[1]);
  std::string output;
  char buf[4096];
  while (true) {
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (output.size() < (1u << 20)) output.append(buf, static_cast<size_t>(r));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The helpers' way of saying "nothing stored".
    if (output.find("credentials not found") != std::string::npos) return AuthEntry{};
    return Fail(Error::Format("credential helper {} failed for {}", prog, server));
  }
  json j = json::parse(output, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return Fail(Error::Format("credential helper {} gave no JSON answer", prog));
  }
  AuthEntry e;
  std::string user = j.value("Username", "");
  std::string secret = j.value("Secret", "");
  if (user == "<token>") {
    e.identity_token = secret;
  } else {
    e.username = user;
    e.password = secret;
  }
  return e;
}

Result<json> ReadConfig(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return json::object();
    return Fail(Error::Format("open {}: {}", path, std::strerror(errno)));
  }
  std::string data;
  char buf[8192];
  while (true) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  if (data.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  json j = json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail(Error::Format("{}: not a JSON object", path));
  return j;
}

Error MkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  auto slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MkdirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return Error::Format("mkdir {}: {}", dir, std::strerror(errno));
  }
  return {};
}

}  // namespace

std::string DockerConfigPath() {
  if (const char* d = std::getenv("DOCKER_CONFIG"); d && *d) return std::string(d) + "/config.json";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.docker/config.json";
}

std::string CredentialKey(std::string_view host) {
  if (IsHubHost(host)) return "https://index.docker.io/v1/";
  return std::string(host);
}

Result<AuthEntry> LookupCredentials(const std::string& config_path, std::string_view registry) {
  auto cfg = ReadConfig(config_path);
  if (!cfg) return Fail(cfg.error());
  const json& j = *cfg;
  std::string server = CredentialKey(registry);
  if (auto it = j.find("credHelpers"); it != j.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (v.is_string() && SameRegistry(k, registry)) return RunHelper(v.get<std::string>(), server);
    }
  }
  if (auto it = j.find("auths"); it != j.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (!v.is_object() || !SameRegistry(k, registry)) continue;
      AuthEntry e;
      if (auto a = v.find("auth"); a != v.end() && a->is_string() && !a->get<std::string>().empty()) {
        auto dec = Base64Decode(a->get<std::string>());
        if (!dec) return Fail(Error::Format("{}: malformed auth for {}", config_path, k));
        auto colon = dec->find(':');
        if (colon == std::string::npos) return Fail(Error::Format("{}: malformed auth for {}", config_path, k));
        e.username = dec->substr(0, colon);
        e.password = dec->substr(colon + 1);
      } else {
        e.username = v.value("username", "");
        e.password = v.value("password", "");
      }
      e.identity_token = v.value("identitytoken", "");
      if (!e.Empty()) return e;
    }
  }
  if (auto it = j.find("credsStore"); it != j.end() && it->is_string() && !it->get<std::string>().empty()) {
    return RunHelper(it->get<std::string>(), server);
  }
  return AuthEntry{};
}

Error StoreCredentials(const std::string& config_path, std::string_view host, std::string_view username,
                       std::string_view password) {
  if (host.empty()) return Error::New("login: empty registry host");
  auto slash = config_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : config_path.substr(0, slash);
  if (auto err = MkdirAll(dir, 0700)) return err;
  auto cfg = ReadConfig(config_path);
  if (!cfg) return cfg.error();
  json j = std::move(*cfg);
  if (!j.contains("auths") || !j["auths"].is_object()) j["auths"] = json::object();
  std::string key = CredentialKey(host);
  // One entry per registry: drop other spellings of the same host.
  std::vector<std::string> drop;
  for (auto& [k, v] : j["auths"].items()) {
    if (k != key && SameRegistry(k, host)) drop.push_back(k);
  }
  for (const auto& k : drop) j["auths"].erase(k);
  std::string userpass = std::string(username) + ":" + std::string(password);
  j["auths"][key] = json{{"auth", encoding::Base64Encode(userpass)}};
  std::string text = j.dump(1, '\t') + "\n";

  return osfile::WriteFileAtomic(config_path, text, 0600, true);
}

}  // namespace nerith::oci
