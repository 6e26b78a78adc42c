// Registry credentials of a build: the registry-credentials file read into a
// map from endpoint to credentials.
//
// File format: {"image": [...], "helm": [...], "artifacts": [...]}, each list
// holding {"endpoint", "username", "password"} entries. A password that is not
// a JSON text is taken as its compact JSON text ("null" when missing). For one
// endpoint a later entry wins, `artifacts` over `helm` over `image`.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.h"

namespace nerith::export_ {

struct AuthConfig {
  std::string username;
  std::string password;
  std::string auth;
  std::string identitytoken;
  std::string registrytoken;
  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

class AuthenticationHelper : public std::map<std::string, AuthConfig> {
 public:
  // Fills the map from the file; an empty path does nothing. `kind` "image",
  // "helm" or "artifact" takes that list only; any other kind all three.
  Error ReadRegistryCredentialsFile(const std::string& path, std::string_view kind);
  // Adds the registry configurations of a YAML list (endpoint, auth with
  // username, password and a Base64 token), then reads the file as above.
  Error readRegistries(std::string_view yaml, const std::string& path, std::string_view kind);
  // User name and secret (the identity token when set, else the password).
  std::pair<std::string, std::string> Get(const std::string& endpoint) const;
};

// The host an image-tool login for a credentials endpoint goes to: the text
// after a leading "<scheme>://", up to the first "/", without user
// information ("http://bob:pw@reg:5000/x" and "bob:pw@reg:5000/x" log in to
// "reg:5000").
std::string LoginHost(std::string_view endpoint);

}  // namespace nerith::export_
