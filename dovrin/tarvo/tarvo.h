// A small view of a management cluster: the cluster, its resolved profiles
// and their packs behind interfaces, with one implementation of each over the
// management API's models, and the conversion of a cluster into the cluster
// resource kind.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nerith/api/v1alpha1/tarvocluster_types.h"
#include "ostapi/models/models.h"
#include "platform/k8s/runtime.h"

namespace nerith::tarvo {

// The edge cluster's own registry service, where pack URLs point unless the
// registries of the record are kept.
inline constexpr std::string_view kInClusterRegistryAddress = "nerith-registry.nerith-system.svc.cluster.local:6474";

// A pack layer as the management API spells it, or several joined by ",".
struct PackLayer {
  std::string value;
  // True when one of the ","-separated parts equals `layer`.
  bool Is(std::string_view layer) const;
  bool OneOf(std::initializer_list<std::string_view> layers) const;
};

struct Overrides {
  std::string clusterName;
  std::string clusterNamespace;
  std::string packRefRegistryEndpoint;
};
using Override = std::function<void(Overrides&)>;

class PackRef {
 public:
  virtual ~PackRef() = default;
  virtual std::map<std::string, std::string> Annotations() const = 0;
  virtual std::string Digest() const = 0;
  virtual const models::V1PackRef& OstrlPackRef() const = 0;
  virtual PackLayer Layer() const = 0;
  virtual std::string Name() const = 0;
  virtual v1alpha1::PackRef NerithPackRef(const std::vector<Override>& overrides = {}) const = 0;
  virtual std::string RegistryUID() const = 0;
  virtual std::string Tag() const = 0;
  virtual std::string Type() const = 0;
  virtual std::string Values() const = 0;
  virtual std::string Version() const = 0;
};

class ClusterProfileTemplate {
 public:
  virtual ~ClusterProfileTemplate() = default;
  virtual std::string CloudType() const = 0;
  virtual std::string Name() const = 0;
  // An absent pack of the model gives an absent entry.
  virtual std::vector<std::shared_ptr<PackRef>> Packs() const = 0;
  virtual std::string ProfileVersion() const = 0;
  virtual std::string Type() const = 0;
  virtual std::string UID() const = 0;
};

class TarvoCluster {
 public:
  virtual ~TarvoCluster() = default;
  virtual std::map<std::string, std::string> Annotations() const = 0;
  virtual std::optional<k8s::ObjectReference> CloudConfig() const = 0;
  // An absent template of the model gives an absent entry.
  virtual std::vector<std::shared_ptr<ClusterProfileTemplate>> ClusterProfileTemplates() const = 0;
  virtual std::string Hash() const = 0;
  virtual const models::V1TarvoCluster& OstrelXqc() const = 0;
  virtual std::map<std::string, std::string> Labels() const = 0;
  virtual std::string Name() const = 0;
  virtual v1alpha1::TarvoCluster NerithXqc(bool keepRegistries, const std::vector<Override>& overrides = {}) = 0;
};

class OstrelPackRef : public PackRef {
 public:
  explicit OstrelPackRef(models::V1PackRef p) : p_(std::move(p)) {}
  std::map<std::string, std::string> Annotations() const override { return p_.annotations; }
  std::string Digest() const override { return p_.digest; }
  const models::V1PackRef& OstrlPackRef() const override { return p_; }
  PackLayer Layer() const override { return {p_.layer.value_or("")}; }
  std::string Name() const override { return p_.name.value_or(""); }
  v1alpha1::PackRef NerithPackRef(const std::vector<Override>& overrides = {}) const override;
  std::string RegistryUID() const override { return p_.registryUid; }
  std::string Tag() const override { return p_.tag; }
  // "ociPack" for an "oci" pack whose "ociRegistryProviderType" is "pack".
  std::string Type() const override;
  std::string Values() const override { return p_.values; }
  std::string Version() const override { return p_.version; }

 private:
  models::V1PackRef p_;
};

class OstrelClusterProfileTemplate : public ClusterProfileTemplate {
 public:
  explicit OstrelClusterProfileTemplate(models::V1ClusterProfileTemplate t) : t_(std::move(t)) {}
  std::string CloudType() const override { return t_.cloudType; }
  std::string Name() const override { return t_.name; }
  std::vector<std::shared_ptr<PackRef>> Packs() const override;
  std::string ProfileVersion() const override { return t_.profileVersion; }
  std::string Type() const override { return t_.type; }
  std::string UID() const override { return t_.uid; }

 private:
  models::V1ClusterProfileTemplate t_;
};

class OstrelXQC : public TarvoCluster {
 public:
  explicit OstrelXQC(models::V1TarvoCluster c) : c_(std::move(c)) {}
  std::map<std::string, std::string> Annotations() const override;
  std::optional<k8s::ObjectReference> CloudConfig() const override;
  std::vector<std::shared_ptr<ClusterProfileTemplate>> ClusterProfileTemplates() const override;
  std::string Hash() const override;
  const models::V1TarvoCluster& OstrelXqc() const override { return c_; }
  std::map<std::string, std::string> Labels() const override;
  std::string Name() const override;
  // Orders the record's templates in place and, unless keepRegistries,
  // writes "packUrl" and "packVersion" into the record's packs.
  v1alpha1::TarvoCluster NerithXqc(bool keepRegistries, const std::vector<Override>& overrides = {}) override;
  // "manifests-" and the pack name with every character other than an ASCII
  // letter or digit removed.
  static std::string GetManifestSecretName(std::string_view packName);

 private:
  models::V1TarvoCluster c_;
};

// Rank of a profile type in a cluster: "cluster" 2, "infra" 1, others 0.
int ProfileTypeRank(std::string_view type);
// Orders templates by rank (higher first), then by name.
void SortTemplates(openapi::List<openapi::Ptr<models::V1ClusterProfileTemplate>>& templates);

}  // namespace nerith::tarvo
