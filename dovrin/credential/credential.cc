/*
 * Fills registry domains, credentials and certificates from Kubernetes Secrets or ConfigMaps,
 * turns domain and credential pairs into logins and keychains, and rewrites image names to mapped
 * registries. ReadJson only stores texts and references; the Resolve methods then fetch through
 * resolveInto and K8sRef::Resolve, so they must run before the texts are used. Registries applies
 * the methods of Registry to its entries in order. RegistryMapping::Match is independent of all
 * this and works on the image name alone.
 */
#include "dovrin/credential/credential.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/oci/reference.h"

namespace nerith::credential {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

Error resolveInto(std::string& target, const std::optional<K8sRef>& ref, k8s::Client& client) {
  // A text already present wins over its reference. This also makes a repeated Resolve cheap, as a
  // field filled once is not fetched again.
  if (!ref || !target.empty()) return {};
  auto v = ref->Resolve(client);
  if (!v) return v.error();
  target = *v;
  return {};
}

}  // namespace

Result<std::string> K8sRef::Resolve(k8s::Client& client) const {
  // Lowered for the comparison only, so "Secret" and "secret" are the same; the error below shows
  // the kind as it was given.
  std::string k = lower(kind);
  std::optional<std::map<std::string, std::string>> data;
  if (k == "secret") {
    auto s = client.GetSecret(namespace_, name);
    if (!s) return Fail(s.error());
    if (!s->data) return Fail(Error::Format("secret {}/{} is empty", namespace_, name));
    data = std::move(s->data);
  } else if (k == "configmap") {
    auto c = client.GetConfigMap(namespace_, name);
    if (!c) return Fail(c.error());
    if (!c->data) return Fail(Error::Format("configmap {}/{} is empty", namespace_, name));
    data = std::move(c->data);
  } else {
    return Fail(Error::Format("unsupported kind: {}", kind));
  }
  auto it = data->find(key);
  // A missing key yields an empty text without an error, unlike a missing data map, which fails
  // above.
  return it == data->end() ? std::string() : it->second;
}

Error K8sRef::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "K8sRef");
  if (!r) return r.error();
  if (auto e = r->Read("name", name)) return e;
  if (auto e = r->Read("namespace", namespace_)) return e;
  if (auto e = r->Read("kind", kind)) return e;
  return r->Read("key", key);
}

Error K8sRefDomain::Resolve(k8s::Client& client) { return resolveInto(domain, domainRef, client); }

Error K8sRefCredential::Resolve(k8s::Client& client) {
  // If the password fails afterwards, the user name stays filled, and a second call goes on with
  // the password.
  if (auto e = resolveInto(username, usernameRef, client)) return e;
  return resolveInto(password, passwordRef, client);
}

Error K8sRefRegistry::Resolve(k8s::Client& client) {
  if (auto e = Domain.Resolve(client)) return e;
  return Credential.Resolve(client);
}

Error K8sRefRegistry::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "K8sRefRegistry");
  if (!r) return r.error();
  if (auto e = r->Read("domain", Domain.domain)) return e;
  if (auto e = r->Read("domainRef", Domain.domainRef)) return e;
  if (auto e = r->Read("username", Credential.username)) return e;
  if (auto e = r->Read("usernameRef", Credential.usernameRef)) return e;
  if (auto e = r->Read("password", Credential.password)) return e;
  return r->Read("passwordRef", Credential.passwordRef);
}

Error K8sRefCertificate::Resolve(k8s::Client& client) { return resolveInto(certificate, certificateRef, client); }

Error K8sRefCertificate::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "K8sRefCertificate");
  if (!r) return r.error();
  if (auto e = r->Read("certificate", certificate)) return e;
  return r->Read("certificateRef", certificateRef);
}

Error Registry::Login(const std::vector<moci::Option>& opts) const {
  // The password is not checked, so an empty one still leads to a login attempt.
  if (Domain.domain.empty() || Credential.username.empty()) return {};
  return moci::RegistryLogin(Domain.domain, Credential.username, Credential.password, opts);
}

authn::MapKeychain Registry::Keychain() const {
  authn::MapKeychain k;
  if (!Domain.domain.empty() && !Credential.username.empty())
    k[Domain.domain] = authn::AuthConfig{.username = Credential.username, .password = Credential.password};
  return k;
}

Error Registries::Login(const std::vector<moci::Option>& opts) const {
  for (const auto& r : *this)
    if (auto e = r.Login(opts)) return e;
  return {};
}

authn::MapKeychain Registries::Keychain() const {
  authn::MapKeychain k;
  for (const auto& r : *this)
    for (auto& [d, a] : r.Keychain()) k[d] = a;
  return k;
}

namespace {

// Path cleaning of a reference text: repeated slashes collapsed, no
// trailing slash.
std::string cleanPath(const std::string& s) {
  // "a//b/" becomes "a/b"; a lone "/" is kept.
  std::string out;
  for (char c : s)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string RegistryMapping::Match(const std::string& image) const {
  auto ref = oci::ParseReference(image);
  // A text that does not parse as an image reference is handed back unchanged.
  if (!ref) return image;
  // Prefixes are compared with the text of the parsed reference, not with the argument as typed.
  std::string name = ref->String();
  std::string mapped;
  bool matched = false;
  // All targets are checked before any key is applied, so mapping a name twice does not stack
  // prefixes: with "reg.a" mapped to "reg.b/a", the name "reg.b/a/app:1" is returned as it is.
  // Empty targets are passed over because every name starts with an empty text.
  for (const auto& [k, v] : *this) {
    if (k == "all") continue;
    if (!v.empty() && name.starts_with(v)) return name;  // already mapped
  }
  std::string best;
  for (const auto& [k, v] : *this) {
    if (k == "all") continue;
    // The longest matching key wins: for "reg.a/team/app:1", the key "reg.a/team" beats "reg.a",
    // and with the target "reg.b/x" the result is "reg.b/x/app:1". An empty key is never chosen.
    if (name.starts_with(k) && k.size() > best.size()) best = k;
  }
  if (!best.empty()) {
    mapped = name;
    // best is a prefix of the name, so find returns 0 and only the front is replaced.
    mapped.replace(mapped.find(best), best.size(), at(best));
    matched = true;
  }
  if (!matched) {
    auto all = find("all");
    // The "all" target goes in front of the whole name, registry included: "reg.b" turns
    // "reg.c/app:1" into "reg.b/reg.c/app:1". A name already under it is left alone.
    if (all == end() || name.starts_with(all->second)) return name;
    mapped = all->second + "/" + name;
  }
  // Cleaning lets a target end in a slash: "reg.b/" would otherwise give "reg.b//reg.c/app:1". If
  // the result still does not parse, the unmapped name is returned.
  auto again = oci::ParseReference(cleanPath(mapped));
  if (!again) return name;
  return again->String();
}

}  // namespace nerith::credential
