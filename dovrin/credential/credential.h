// Registry domains, credentials and certificates that may refer to a key of
// a Kubernetes Secret or ConfigMap, and the image-registry mapping.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"
#include "mavrin/authn/authn.h"
#include "mavrin/oci/login.h"
#include "platform/k8s/runtime.h"

namespace nerith::credential {

class Domain {
 public:
  virtual ~Domain() = default;
  virtual std::string GetDomain() const = 0;
};

class Credential {
 public:
  virtual ~Credential() = default;
  virtual std::string Password() const = 0;
  virtual std::string Username() const = 0;
};

// A key of a Secret or ConfigMap (kind in any letter case).
struct K8sRef {
  std::string name, namespace_, kind, key;
  // The text under `key`; see the error texts in the source.
  Result<std::string> Resolve(k8s::Client& client) const;
  Error ReadJson(const json::Value& v);
  friend bool operator==(const K8sRef&, const K8sRef&) = default;
};

struct PlainDomain : Domain {
  std::string domain;
  PlainDomain() = default;
  explicit PlainDomain(std::string d) : domain(std::move(d)) {}
  std::string GetDomain() const override { return domain; }
};

struct PlainCredential : Credential {
  std::string username, password;
  PlainCredential() = default;
  PlainCredential(std::string u, std::string p) : username(std::move(u)), password(std::move(p)) {}
  std::string Password() const override { return password; }
  std::string Username() const override { return username; }
};

struct K8sRefDomain : PlainDomain {
  std::optional<K8sRef> domainRef;
  Error Resolve(k8s::Client& client);
};

struct K8sRefCredential : PlainCredential {
  std::optional<K8sRef> usernameRef, passwordRef;
  Error Resolve(k8s::Client& client);
};

// One entry reads domain, domainRef, username, usernameRef, password,
// passwordRef.
struct K8sRefRegistry {
  K8sRefDomain Domain;
  K8sRefCredential Credential;
  Error Resolve(k8s::Client& client);
  Error ReadJson(const json::Value& v);
};

struct PlainCertificate {
  std::string certificate;
  const std::string& String() const { return certificate; }
};

struct K8sRefCertificate : PlainCertificate {
  std::optional<K8sRef> certificateRef;
  Error Resolve(k8s::Client& client);
  Error ReadJson(const json::Value& v);
};

// A registry: a domain and a credential.
struct Registry {
  PlainDomain Domain;
  PlainCredential Credential;
  // Nothing without a domain or a user name; else a registry login.
  Error Login(const std::vector<moci::Option>& opts = {}) const;
  // One entry when domain and user name are set, else empty.
  authn::MapKeychain Keychain() const;
};
struct Registries : std::vector<Registry> {
  using std::vector<Registry>::vector;
  // Each in order; the first error stops.
  Error Login(const std::vector<moci::Option>& opts = {}) const;
  // A later entry of a domain replaces an earlier one.
  authn::MapKeychain Keychain() const;
};

// Source registry prefix to replacement prefix; "all" names the prefix for
// every image that no other key maps.
struct RegistryMapping : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  std::string Match(const std::string& image) const;
  std::vector<std::string> ReferenceFunc(const std::string& image) const { return {Match(image)}; }
};

}  // namespace nerith::credential
