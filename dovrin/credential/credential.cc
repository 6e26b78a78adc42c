#include "dovrin/credential/credential.h"

#include <fmt/format.h>

#include <algorithm>

namespace nerith::credential {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

Error resolveInto(std::string& target, const std::optional<K8sRef>& ref, k8s::Client& client) {
  if (!ref || !target.empty()) return {};
  auto v = ref->Resolve(client);
  if (!v) return v.error();
  target = *v;
  return {};
}

}  // namespace

Result<std::string> K8sRef::Resolve(k8s::Client& client) const {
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

}  // namespace nerith::credential
