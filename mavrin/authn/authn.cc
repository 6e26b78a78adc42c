/*
 * Writes registry credentials as a JSON object without the empty ones, and looks them up by full
 * text before registry.
 */
#include "mavrin/authn/authn.h"

namespace nerith::authn {

void AuthConfig::WriteJson(json::Writer& w) const {
  json::ObjectWriter(w)
      .FieldOmitEmpty("username", username)
      .FieldOmitEmpty("password", password)
      .FieldOmitEmpty("auth", auth)
      .FieldOmitEmpty("identitytoken", identitytoken)
      .FieldOmitEmpty("registrytoken", registrytoken);
}

Authenticator MapKeychain::Resolve(const Resource& r) const {
  auto it = find(r.full);
  if (it == end()) it = find(r.registry);
  // The default Authenticator has anonymous set to true.
  if (it == end()) return {};
  return {false, it->second};
}

}  // namespace nerith::authn
