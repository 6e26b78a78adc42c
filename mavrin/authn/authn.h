// Registry credentials of one registry and a keychain of them.
#pragma once

#include <map>
#include <string>

#include "platform/json/json.h"

namespace nerith::authn {

struct AuthConfig {
  std::string username, password, auth, identitytoken, registrytoken;
  void WriteJson(json::Writer& w) const;
  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

// What a keychain resolves: an image reference or a registry.
struct Resource {
  std::string full;      // the reference's full text
  std::string registry;  // its registry
};

// An authenticator: anonymous, or one carrying credentials.
struct Authenticator {
  bool anonymous = true;
  AuthConfig config;
};

// Registry text to credentials.
struct MapKeychain : std::map<std::string, AuthConfig> {
  // The entry of the full text, else of the registry, else anonymous.
  Authenticator Resolve(const Resource& r) const;
};

}  // namespace nerith::authn
