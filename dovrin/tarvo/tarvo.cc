/*
 * Reads a management API cluster record through small wrappers and converts it into the
 * TarvoCluster resource kind. The wrappers lead from cluster to templates to packs, each built
 * from a copy of its model, and absent parts come back as empty values or null entries. NerithXqc
 * does the whole conversion in one pass: overrides, metadata, health settings, then the sorted
 * templates with their packs flattened into one list. It edits the held record on the way, so
 * accessors called afterwards see its annotations and template order, and sharing one object
 * between threads needs outside locking.
 */
#include "dovrin/tarvo/tarvo.h"

#include <algorithm>

namespace nerith::tarvo {

namespace {

constexpr std::string_view kPackServerSecret = "packserver-credential";

// An absent key and an empty value look the same to the caller.
std::string annotation(const openapi::Map<std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Walks the parts without copying. For "kernel,os" and layer "os", "kernel" fails, seven
// characters are dropped, and "os" matches. Parts are compared exactly, spaces and case included,
// and an empty value has one empty part.
bool PackLayer::Is(std::string_view layer) const {
  std::string_view rest = value;
  while (true) {
    auto comma = rest.find(',');
    // With no comma left, substr takes the whole remainder, so the last part must be compared
    // before the loop gives up.
    if (rest.substr(0, comma) == layer) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool PackLayer::OneOf(std::initializer_list<std::string_view> layers) const {
  return std::any_of(layers.begin(), layers.end(), [&](std::string_view l) { return Is(l); });
}

std::string OstrelPackRef::Type() const {
  if (p_.type == "oci" && annotation(p_.annotations, "ociRegistryProviderType") == "pack") return "ociPack";
  return p_.type;
}

v1alpha1::PackRef OstrelPackRef::NerithPackRef(const std::vector<Override>& overrides) const {
  Overrides o;
  // Overrides run in order on one struct, so a later one wins; an endpoint left empty keeps the
  // pack's own server.
  for (const auto& f : overrides) f(o);
  v1alpha1::PackRef r;
  r.server = o.packRefRegistryEndpoint.empty() ? p_.server : o.packRefRegistryEndpoint;
  r.name = Name();
  r.layer = Layer().value;
  r.version = p_.version;
  r.annotations = p_.annotations;
  r.digest = p_.digest;
  r.tag = p_.tag;
  r.values = p_.values;
  r.type = Type();
  return r;
}

std::vector<std::shared_ptr<PackRef>> OstrelClusterProfileTemplate::Packs() const {
  std::vector<std::shared_ptr<PackRef>> out;
  // Null entries keep the result's positions equal to the model's, so callers must test each
  // pointer before use.
  for (const auto& p : t_.packs) out.push_back(p ? std::make_shared<OstrelPackRef>(*p) : nullptr);
  return out;
}

std::map<std::string, std::string> OstrelXQC::Annotations() const {
  return c_.metadata ? c_.metadata->annotations : std::map<std::string, std::string>();
}
std::map<std::string, std::string> OstrelXQC::Labels() const {
  return c_.metadata ? c_.metadata->labels : std::map<std::string, std::string>();
}
std::string OstrelXQC::Name() const { return c_.metadata ? c_.metadata->name : std::string(); }

std::optional<k8s::ObjectReference> OstrelXQC::CloudConfig() const {
  if (!c_.spec || !c_.spec->cloudConfigRef) return std::nullopt;
  const auto& r = *c_.spec->cloudConfigRef;
  // The initializers are positional: they must follow the field order of ObjectReference, or
  // values land in the wrong fields.
  return k8s::ObjectReference{r.kind, r.namespace_, r.name, r.uid, r.apiVersion, r.resourceVersion, r.fieldPath};
}

std::vector<std::shared_ptr<ClusterProfileTemplate>> OstrelXQC::ClusterProfileTemplates() const {
  std::vector<std::shared_ptr<ClusterProfileTemplate>> out;
  if (!c_.spec) return out;
  for (const auto& t : c_.spec->clusterProfileTemplates)
    out.push_back(t ? std::make_shared<OstrelClusterProfileTemplate>(*t) : nullptr);
  return out;
}

// A record without apply status gives the same empty text as an empty hash.
std::string OstrelXQC::Hash() const {
  return c_.status && c_.status->xqcApply ? c_.status->xqcApply->xqcHash : std::string();
}

std::string OstrelXQC::GetManifestSecretName(std::string_view packName) {
  std::string out = "manifests-";
  for (char ch : packName)
    if (std::isalnum(static_cast<unsigned char>(ch)) && static_cast<unsigned char>(ch) < 0x80) out.push_back(ch);
  return out;
}

int ProfileTypeRank(std::string_view type) {
  if (type == "cluster") return 2;
  if (type == "infra") return 1;
  return 0;
}

// Add-on "b", infra "x", cluster "z" and add-on "a" come out as z, x, a, b. A null template counts
// as rank 0 with an empty name, and the stable sort keeps equal keys in their existing order.
void SortTemplates(openapi::List<openapi::Ptr<models::V1ClusterProfileTemplate>>& templates) {
  auto key = [](const openapi::Ptr<models::V1ClusterProfileTemplate>& t) {
    return t ? std::pair<int, std::string>{ProfileTypeRank(t->type), t->name} : std::pair<int, std::string>{0, ""};
  };
  std::stable_sort(templates.begin(), templates.end(), [&](const auto& a, const auto& b) {
    auto ka = key(a), kb = key(b);
    if (ka.first != kb.first) return ka.first > kb.first;
    return ka.second < kb.second;
  });
}

v1alpha1::TarvoCluster OstrelXQC::NerithXqc(bool keepRegistries, const std::vector<Override>& overrides) {
  Overrides o;
  for (const auto& f : overrides) f(o);
  auto& meta = c_.metadata.emplace();
  v1alpha1::TarvoCluster x;
  x.TypeMeta.Kind = "TarvoCluster";
  x.TypeMeta.APIVersion = v1alpha1::APIVersion();
  x.metadata.name = o.clusterName.empty() ? meta.name : o.clusterName;
  // This namespace is also used for the manifest Secret references below, so an override moves
  // both together.
  x.metadata.namespace_ = o.clusterNamespace.empty() ? meta.namespace_ : o.clusterNamespace;
  meta.annotations.SetPresent();
  std::string infraHash, hash;
  if (c_.status && c_.status->xqcApply) {
    infraHash = c_.status->xqcApply->xqcInfraHash;
    hash = c_.status->xqcApply->xqcHash;
  }
  // These go into the record before its annotations are copied to the resource, so both carry
  // them. Without apply status the hash keys are still written, with empty values.
  meta.annotations["OstrelUid"] = meta.uid;
  meta.annotations[std::string(v1alpha1::kDomain) + "/xqc-infra-hash"] = infraHash;
  meta.annotations[std::string(v1alpha1::kDomain) + "/xqc-hash"] = hash;
  x.metadata.labels = meta.labels;
  x.metadata.annotations = meta.annotations;
  x.spec.cloudType = "edge-native";
  if (c_.spec && c_.spec->clusterConfig) {
    const auto& cc = *c_.spec->clusterConfig;
    x.spec.clusterConfig.controlPlaneHealthCheckTimeout = cc.controlPlaneHealthCheckTimeout;
    x.spec.clusterConfig.updateWorkerPoolsInParallel = cc.updateWorkerPoolsInParallel;
    if (cc.machineHealthConfig) {
      auto& m = x.spec.clusterConfig.machineHealthConfig;
      m.nodeReadyHealthCheckDuration = cc.machineHealthConfig->nodeReadyHealthCheckDuration;
      m.networkReadyHealthCheckDuration = cc.machineHealthConfig->networkReadyHealthCheckDuration;
      m.healthCheckMaxUnhealthy = cc.machineHealthConfig->healthCheckMaxUnhealthy;
    }
  }
  if (!c_.spec) return x;
  // Must come before the loop: cluster and infra templates reset the resource's profile, packs
  // included, so lower-ranked templates have to follow for their packs to be kept.
  SortTemplates(c_.spec->clusterProfileTemplates);
  for (auto& t : c_.spec->clusterProfileTemplates) {
    if (!t) continue;
    if (t->type == "cluster" || t->type == "infra") {
      x.spec.clusterProfileTemplate = {};
      x.spec.clusterProfileTemplate.cloudType = t->cloudType;
      x.spec.clusterProfileTemplate.type = t->type;
      x.spec.clusterProfileTemplate.version = t->version;
      x.spec.clusterProfileTemplate.packServerSecret = std::string(kPackServerSecret);
    }
    for (auto& p : t->packs) {
      if (!p) continue;
      std::string name = p->name.value_or("");
      // Must precede the copy of annotations into r. Template "edge" with pack "nginx" at version
      // "1.2.0" gives the in-cluster registry address followed by "/edge/nginx:1.2.0".
      if (!keepRegistries) {
        p->annotations.SetPresent();
        p->annotations["packUrl"] =
            std::string(kInClusterRegistryAddress) + "/" + t->name + "/" + name + ":" + p->version;
        p->annotations["packVersion"] = p->version;
      }
      v1alpha1::PackRef r;
      r.layer = p->layer.value_or("");
      r.server = p->server;
      r.name = name;
      r.tag = p->tag;
      r.version = p->version;
      r.digest = p->digest;
      r.annotations = p->annotations;
      r.params = p->params;
      r.values = p->values;
      r.type = p->type;
      // A pack of type "manifest" gets the reference even when its manifest list is empty. Only
      // the Secret's name is recorded here; the Secret itself is not created.
      if (!p->manifests.empty() || p->type == "manifest")
        r.attachManifests = k8s::ObjectReference{.kind = "Secret",
                                                 .namespace_ = x.metadata.namespace_,
                                                 .name = GetManifestSecretName(name),
                                                 .apiVersion = "v1"};
      x.spec.clusterProfileTemplate.packs.push_back(std::move(r));
    }
  }
  return x;
}

}  // namespace nerith::tarvo
