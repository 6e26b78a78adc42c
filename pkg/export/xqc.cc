/*
 * Turns a serialized cluster record into the export's cluster document and pack index, and loads
 * version information from YAML. ReadXQC parses the record, asks an inspector about an in-cluster
 * registry, fills the document's metadata and health settings, then walks the sorted profile
 * templates and settles each pack's type, server and annotations. Pack values also supply the
 * provider image, the package image and the chart list. The index keys have the form that PackRef
 * splits into name and version. Results are stored as the walk proceeds, so an error in a later
 * pack leaves the export partly updated.
 */
#include "pkg/export/xqc.h"

#include <fmt/format.h>

#include <algorithm>

#include "dovrin/byor/byor.h"
#include "dovrin/tarvo/tarvo.h"
#include "pkg/export/cluster_export.h"
#include "pkg/utils/naming.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "platform/yaml/yaml.h"
#include "pkg/utils/user_data.h"

namespace nerith::export_ {

namespace {

constexpr std::string_view kPackServerSecret = "packserver-credential";
constexpr std::string_view kContainerPrefix = "container://";

NamespaceFunc& namespaceFunc() {
  static NamespaceFunc f = &utils::GetClusterNamespace;
  return f;
}

std::string clusterNamespace() { return namespaceFunc()(); }

// A missing key gives an empty text and, unlike operator[], adds no entry to the map.
std::string annotation(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// "https://" and the parts joined with single slashes.
std::string httpsJoin(const std::string& domain, std::initializer_list<std::string_view> parts) {
  std::string path = domain;
  for (auto p : parts) {
    path += "/";
    path += p;
  }
  std::string out;
  // Runs of slashes shrink to one: "reg:5000/" with parts "a" and "b" becomes "reg:5000//a/b" and
  // then "reg:5000/a/b". The domain has to come without a scheme, because the double slash of a
  // scheme would shrink too.
  for (char c : path)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  return "https://" + out;
}

}  // namespace

// A null function restores the default, so the stored pointer can be called without a check.
void SetClusterNamespaceFunc(NamespaceFunc f) { namespaceFunc() = f ? f : &utils::GetClusterNamespace; }

std::string PackRef::Name() const {
  auto slash = key.rfind('/');
  std::string last = slash == std::string::npos ? key : key.substr(slash + 1);
  // "infra-a/cni:1.2.0" gives "cni". Without a colon, find returns npos and the whole element is
  // kept.
  return last.substr(0, last.find(':'));
}

std::string PackRef::Version() const {
  auto slash = key.rfind('/');
  std::string last = slash == std::string::npos ? key : key.substr(slash + 1);
  // "infra-a/cni:1.2.0" gives "1.2.0", while "cni" and "cni:1:2" both give an empty version.
  if (std::count(last.begin(), last.end(), ':') != 1) return "";
  return last.substr(last.find(':') + 1);
}

Error ClusterExport::readZorvikResource(io::Reader& reader) {
  auto data = io::ReadAll(reader);
  if (!data) return data.error();
  return domain::UnmarshalZorvikVersionInfoYaml(*data, ZorvikVersionInfo);
}

Error ClusterExport::ReadXQC(io::Reader& reader, bool keepRegistries) {
  auto data = io::ReadAll(reader);
  if (!data) return data.error();
  models::V1TarvoCluster xqc;
  if (auto err = xqc.UnmarshalBinary(*data)) return err;

  auto inspector = byor::New({byor::WithTarvoCluster(std::make_shared<tarvo::OstrelXQC>(xqc))});
  auto [answer, checkErr] = inspector->HasInClusterRegistry();
  if (checkErr) {
    logging::Errorf("failed to check in cluster registry: {}", checkErr);
    return checkErr;
  }

  auto& meta = xqc.metadata.emplace();
  auto& spec = xqc.spec.emplace();
  // Starting from a blank document keeps fields of an earlier read from carrying over.
  TarvoCluster = v1alpha1::TarvoCluster();
  auto& doc = TarvoCluster;
  doc.TypeMeta.Kind = "TarvoCluster";
  doc.TypeMeta.APIVersion = v1alpha1::APIVersion();
  std::string ns = clusterNamespace();
  doc.metadata.name = meta.name;
  doc.metadata.namespace_ = ns;
  doc.spec.paused = false;
  doc.spec.cloudType = "edge-native";
  if (spec.clusterConfig) {
    const auto& cc = *spec.clusterConfig;
    if (cc.machineHealthConfig) {
      auto& m = doc.spec.clusterConfig.machineHealthConfig;
      m.nodeReadyHealthCheckDuration = cc.machineHealthConfig->nodeReadyHealthCheckDuration;
      m.networkReadyHealthCheckDuration = cc.machineHealthConfig->networkReadyHealthCheckDuration;
      m.healthCheckMaxUnhealthy = cc.machineHealthConfig->healthCheckMaxUnhealthy;
    }
    doc.spec.clusterConfig.controlPlaneHealthCheckTimeout = cc.controlPlaneHealthCheckTimeout;
    doc.spec.clusterConfig.updateWorkerPoolsInParallel = cc.updateWorkerPoolsInParallel;
  }
  meta.annotations.SetPresent();
  meta.annotations["OstrelUid"] = meta.uid;
  // The key is written in any case, with an empty hash when the record has no status or no apply
  // result.
  meta.annotations[std::string(v1alpha1::kDomain) + "/xqc-infra-hash"] =
      xqc.status && xqc.status->xqcApply ? xqc.status->xqcApply->xqcInfraHash : std::string();
  // The document shares the record's maps: it takes them as they are now.
  doc.metadata.labels = meta.labels;
  doc.metadata.annotations = meta.annotations;

  // Sorting comes before the walk because packs and charts are appended in template order.
  tarvo::SortTemplates(spec.clusterProfileTemplates);

  bool warnedNoHost = false;
  for (auto& t : spec.clusterProfileTemplates) {
    if (!t) continue;
    if (t->type == "cluster" || t->type == "infra") {
      auto& h = doc.spec.clusterProfileTemplate;
      // The fresh template also has an empty pack list, so packs appended from templates sorted
      // before this one leave the document, though their index entries stay.
      h = v1alpha1::ClusterProfileTemplate();
      h.cloudType = t->cloudType;
      h.type = t->type;
      h.version = t->version;
      h.packServerSecret = std::string(kPackServerSecret);
    }
    for (auto& pp : t->packs) {
      if (!pp) continue;
      auto& p = *pp;
      std::string name = p.name.value_or("");
      // Template "infra-a" with pack "cni" at version "1.2.0" gives "infra-a/cni:1.2.0".
      std::string key = fmt::format("{}/{}:{}", t->name, name, p.version);
      p.annotations.SetPresent();
      if (!keepRegistries) {
        p.annotations["packUrl"] = std::string(tarvo::kInClusterRegistryAddress) + "/" + key;
        p.annotations["packVersion"] = p.version;
      }
      // Pack values are YAML, converted so that the JSON decoder can read them; one pack with
      // unreadable values ends the whole read.
      auto converted = yaml::YAMLToJSON(p.values);
      if (!converted) return converted.error();
      domain::PackValuesContent pv;
      if (auto err = json::Unmarshal(*converted, pv)) {
        logging::Error("Failed to unmarshal json", err);
        return err;
      }
      if (!pv.options.empty()) {
        auto it = pv.options.find("system.uri");
        // A value that is not a text is ignored.
        if (it != pv.options.end() && it->second.IsString() && !it->second.Text().empty() &&
            it->second.Text() != "NA") {
          // Later packs overwrite this, so the last usable value in template order wins.
          ProviderImage = it->second.Text();
          logging::Debugf("Found provider image id as '{}'", ProviderImage);
        }
      }
      if (!pv.zorvikPackage.empty()) {
        std::string img = pv.zorvikPackage;
        if (img.size() >= kContainerPrefix.size() && img.starts_with(kContainerPrefix))
          img.erase(0, kContainerPrefix.size());
        ZorvikPackageImage = img;
        logging::Debugf("Found zorvikpackage image as '{}'", ZorvikPackageImage);
      }

      // The document's type is worked out apart from p.type, since the manifest and registry
      // checks below still test the pack's own type.
      std::string chosen = p.type;
      std::string provider = annotation(p.annotations, "ociRegistryProviderType");
      // Changing the type before the chain sends these packs to its last branch, where they are
      // served like other registry packs.
      if (chosen == "oci" && provider == "pack") chosen = "ociPack";
      if (chosen == "oci") {
        // A zarf pack gets the registry address in front of its server even when keepRegistries is
        // set; oci packs of other providers keep their server here.
        if (provider == "zarf") {
          p.server = std::string(tarvo::kInClusterRegistryAddress) + "/" + p.server;
          chosen = "zarf";
        }
      } else if (chosen == "helm") {
        if (!keepRegistries) {
          p.server = std::string(tarvo::kInClusterRegistryAddress) + "/" + t->name;
          chosen = "oci";
        }
      } else if (chosen != "manifest") {
        if (!keepRegistries) {
          p.server = std::string(tarvo::kInClusterRegistryAddress);
          chosen = "ociPack";
        }
      }

      std::optional<k8s::ObjectReference> manifests;
      // Packs of other types get the secret reference too when they carry manifests, and a
      // manifest pack gets it even with an empty list.
      if (p.type == "manifest" || !p.manifests.empty())
        manifests = k8s::ObjectReference{.kind = "Secret",
                                         .namespace_ = clusterNamespace(),
                                         .name = utils::GetManifestSecretName(name),
                                         .apiVersion = "v1"};

      for (const auto& c : pv.pack.content.charts)
        Charts.push_back({.repo = c.repo,
                          .name = c.name,
                          .version = c.version,
                          .sha = c.sha,
                          .pack = fmt::format("{}-{}", name, p.version)});

      // This step does not look at keepRegistries: a registry found for the cluster replaces the
      // server and type settled above.
      if (answer != byor::kNone) {
        auto reg = inspector->InClusterRegistry();
        if (!reg) {
          logging::Errorf("failed to get in cluster registry config: {}", reg.error());
          return reg.error();
        }
        std::string domain = reg->first.GetDomain();
        if (answer == byor::kLegacyHarbor && (domain.empty() || domain.front() == ':')) {
          // Without the cluster's address the legacy registry has no host;
          // pointing packs at it would leave them unreachable.
          if (!warnedNoHost)
            logging::Warnf("in-cluster registry address '{}' has no host, pack URLs are left unchanged", domain);
          // Limits the warning to one per call, however many packs are affected.
          warnedNoHost = true;
        } else if (p.type == "tarvo" || p.type == "ociPack") {
          p.type = "ociPack";
          // For pack "cni" at "1.2.0" the path ends in "content-packs/cni-1.2.0.tar.gz", while the
          // server stops at the "content-packs" folder.
          p.annotations["packUrl"] = httpsJoin(domain, {"tarvo-packs", "content-packs", name + "-" + p.version + ".tar.gz"});
          p.server = httpsJoin(domain, {"tarvo-packs", "content-packs"});
          chosen = "ociPack";
        } else if (p.type == "helm" || p.type == "oci") {
          p.type = "oci";
          p.server = httpsJoin(domain, {"tarvo-packs", "content-charts"});
          chosen = "oci";
        }
      }

      v1alpha1::PackRef r;
      r.layer = p.layer.value_or("");
      r.server = p.server;
      r.name = name;
      r.tag = p.tag;
      r.version = p.version;
      r.digest = p.digest;
      r.annotations = p.annotations;
      r.params = p.params;
      r.values = p.values;
      r.type = chosen;
      r.attachManifests = std::move(manifests);
      doc.spec.clusterProfileTemplate.packs.push_back(std::move(r));
      // Stored after the rewriting, so the index holds the final server and annotations. A second
      // pack with the same key replaces the first here, while the document's list keeps both.
      Packs[key] = p;
    }
  }
  HasInClusterRegistry = answer != byor::kNone;
  // The move has to come last, because meta, spec and the template loop all refer into xqc.
  OstapiXqc = std::move(xqc);
  return {};
}

}  // namespace nerith::export_
