// The in-cluster registry inspector: from the add-on packs of a cluster's
// profiles, which kind of in-cluster registry the cluster runs
// ("registry-connect" or the older "harbor-edge-native-config"), and that
// registry's domain and credential.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dovrin/credential/credential.h"
#include "dovrin/tarvo/tarvo.h"
#include "platform/json/json.h"
#include "platform/k8s/runtime.h"

namespace nerith::byor {

inline constexpr std::string_view kNone = "none";
inline constexpr std::string_view kRegistryConnect = "registryConnect";
inline constexpr std::string_view kLegacyHarbor = "legacyHarbor";

struct RegistryCredential {
  credential::K8sRefRegistry Registry;
  bool isInClusterRegistry = false;
  Error Resolve(k8s::Client& client) { return Registry.Credential.Resolve(client); }
  Error ReadJson(const json::Value& v);
};

struct RegistryCredentials : std::vector<RegistryCredential> {
  // The first entry marked in-cluster, else "in-cluster registry credential
  // not found".
  Result<RegistryCredential> GetInClusterRegistryCredential() const;
  std::vector<RegistryCredential> GetExternalRegistryCredentials() const;
};

// The values of a "registry-connect" pack, as far as they are read here; the
// webhook and script sections are kept as read.
struct Pack {
  json::Value pack;
  std::vector<credential::K8sRefCertificate> certificates;
  std::string imageReplacementRules;
  json::Value inClusterRegistryConfig;
  RegistryCredentials credentials;
  bool insecure = false;
  bool syncEnable = false;
  std::string syncAnnotationSelector;
  std::string projectsImages;
  json::Value webhook;
  json::Value script;
};

// Reads pack values (YAML); unknown keys are ignored.
Result<Pack> ParsePack(std::string_view yaml);

struct Options {
  std::optional<Pack> pack;
  std::shared_ptr<tarvo::TarvoCluster> xqc;
  std::shared_ptr<tarvo::PackRef> packRef;
  std::shared_ptr<k8s::Client> client;
  std::string containerdServiceName = "containerd";
  std::string zorvikOperatorServiceName = "zorvik-operator";
  std::function<Error()> bootstrap;
  std::string vip;
  std::string clusterNamespace;
};
using Option = std::function<void(Options&)>;

Options makeOptions(const std::vector<Option>& opts);
Option WithTarvoCluster(std::shared_ptr<tarvo::TarvoCluster> xqc);

class Byor {
 public:
  explicit Byor(Options o) : o_(std::move(o)) {}
  // "legacyHarbor", "registryConnect" or "none"; an error comes with "none".
  std::pair<std::string, Error> HasInClusterRegistry();
  // The registry's domain and credential.
  Result<std::pair<credential::PlainDomain, credential::PlainCredential>> InClusterRegistry();
  const Options& options() const { return o_; }

 private:
  Result<Pack> pack();
  Options o_;
};

std::unique_ptr<Byor> New(const std::vector<Option>& opts);

// The pack built for a legacy Harbor registry from its node port.
Pack LegacyHarborPack(const std::string& vip, const std::string& clusterNamespace, const std::string& nodePort);

}  // namespace nerith::byor
