// Registry credentials in the container client's configuration file
// (config.json: "auths", "credsStore", "credHelpers").
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::oci {

struct AuthEntry {
  std::string username;
  std::string password;
  std::string identity_token;  // OAuth refresh token, used instead of a password
  bool Empty() const { return username.empty() && password.empty() && identity_token.empty(); }
};

// $DOCKER_CONFIG/config.json when DOCKER_CONFIG is set, else
// $HOME/.docker/config.json.
std::string DockerConfigPath();

// The credentials for a registry host: its credential helper (credHelpers),
// else its "auths" entry, else the default store (credsStore). A missing file
// or entry gives empty credentials; a broken file or a failing helper is an
// error. Helpers run as child processes "docker-credential-<name> get".
Result<AuthEntry> LookupCredentials(const std::string& config_path, std::string_view registry);

// Stores user and password for the host in the file's "auths" (other content
// kept). A new file gets mode 0600 and a new directory 0700; the file is
// replaced atomically.
Error StoreCredentials(const std::string& config_path, std::string_view host, std::string_view username,
                       std::string_view password);

// The key under which a host is stored ("https://index.docker.io/v1/" for
// Docker Hub, else the host itself).
std::string CredentialKey(std::string_view host);

}  // namespace nerith::oci
