#include "pkg/export/cloud_config_converters.h"

#include "nerith/api/v1alpha1/groupversion_info.h"
#include "pkg/export/cluster_export.h"
#include "pkg/utils/user_data.h"

namespace nerith::export_ {

namespace {

k8s::Time toK8sTime(const models::V1Time& t) { return k8s::Time::FromUnix(t.UnixSeconds(), t.Nanos()); }

std::map<std::string, std::string> plainMap(const openapi::Map<std::string>& m) { return {m.begin(), m.end()}; }
std::vector<std::string> plainList(const openapi::List<std::string>& l) { return {l.begin(), l.end()}; }

}  // namespace

std::vector<k8s::Taint> FromApiTaints(const openapi::List<openapi::Ptr<models::V1Taint>>& taints) {
  std::vector<k8s::Taint> out;
  for (const auto& t : taints) {
    if (!t) continue;
    k8s::Taint k{t->key, t->value, t->effect, std::nullopt};
    if (!t->timeAdded.IsZero()) k.timeAdded = toK8sTime(t->timeAdded);
    out.push_back(std::move(k));
  }
  return out;
}

v1alpha1::MachinePoolBaseConfig FromApiMachinePoolBaseConfig(
    const std::string& name, const std::vector<std::string>& labels,
    const openapi::List<openapi::Ptr<models::V1Taint>>& taints, std::int32_t size, std::int32_t minSize,
    std::int32_t maxSize, const bool* isControlPlane, bool useControlPlaneAsWorker,
    const std::map<std::string, std::string>& additionalTags, const models::V1UpdateStrategy* updateStrategy,
    const std::map<std::string, std::string>& additionalLabels, const std::string& osType,
    std::int32_t nodeRepaveInterval) {
  v1alpha1::MachinePoolBaseConfig b;
  b.isControlPlane = isControlPlane && *isControlPlane;
  b.useControlPlaneAsWorker = useControlPlaneAsWorker;
  b.name = name;
  b.labels = labels;
  b.size = size;
  b.minSize = minSize;
  b.maxSize = maxSize;
  b.osType = osType == "Windows" ? "Windows" : "Linux";
  if (updateStrategy) b.updateStrategy = v1alpha1::UpdateStrategy{updateStrategy->type};
  b.additionalTags = additionalTags;
  b.taints = FromApiTaints(taints);
  b.additionalLabels = additionalLabels;
  b.nodeRepaveInterval = nodeRepaveInterval;
  return b;
}

std::optional<std::vector<v1alpha1::EdgeNativeHost>> fromApiEdgeNativeHostConfig(
    openapi::List<openapi::Ptr<models::V1EdgeNativeHost>>& hosts) {
  if (hosts.empty()) return std::nullopt;
  std::vector<v1alpha1::EdgeNativeHost> out;
  for (auto& h : hosts) {
    if (!h) continue;
    v1alpha1::EdgeNativeHost t;
    t.hostID = h->hostUid.value_or("");
    t.hostName = h->hostName;
    t.hostAddress = h->hostAddress.value_or("");
    t.caCert = h->caCert;
    auto& nic = h->nic.emplace();  // a host without one gets an empty one
    t.nic = {plainList(nic.dns), nic.gateway, nic.ip, nic.macAddr, nic.subnet, nic.nicName, nic.isDefault};
    out.push_back(std::move(t));
  }
  return out;
}

v1alpha1::EdgeNativeMachinePoolConfig fromApiEdgeNativeMachinePoolConfig(models::V1EdgeNativeMachinePoolConfig& p) {
  v1alpha1::EdgeNativeMachinePoolConfig out;
  static_cast<v1alpha1::MachinePoolBaseConfig&>(out) = FromApiMachinePoolBaseConfig(
      p.name, plainList(p.labels), p.taints, p.size, p.minSize, p.maxSize, &p.isControlPlane,
      p.useControlPlaneAsWorker, plainMap(p.additionalTags), p.updateStrategy ? &*p.updateStrategy : nullptr,
      plainMap(p.additionalLabels), "Linux", p.nodeRepaveInterval);
  if (p.machinePoolProperties) {
    out.machinePoolProperties = v1alpha1::MachinePoolProperties{p.machinePoolProperties->archType == "arm64" ? "arm64" : "amd64"};
  }
  out.hosts = fromApiEdgeNativeHostConfig(p.hosts);
  return out;
}

std::vector<v1alpha1::EdgeNativeMachinePoolConfig> fromApiEdgeNativeMachinePoolConfigs(
    openapi::List<openapi::Ptr<models::V1EdgeNativeMachinePoolConfig>>& pools) {
  std::vector<v1alpha1::EdgeNativeMachinePoolConfig> out;
  for (auto& p : pools) {
    if (!p || p->hosts.empty()) continue;
    out.push_back(fromApiEdgeNativeMachinePoolConfig(*p));
  }
  return out;
}

v1alpha1::EdgeNativeCloudConfigSpec fromApiEdgeNativeCloudConfigSpec(models::V1EdgeNativeCloudConfigSpec& spec) {
  v1alpha1::EdgeNativeCloudConfigSpec out;
  if (const auto& cc = spec.clusterConfig) {
    auto& t = out.clusterConfig;
    t.sshKeys = plainList(cc->sshKeys);
    t.staticIp = cc->staticIp;
    if (const auto& ep = cc->controlPlaneEndpoint) t.controlPlaneEndpoint = {ep->type, ep->host, ep->ddnsSearchDomain};
    if (const auto& ov = cc->overlayNetworkConfiguration) t.overlayNetworkConfiguration = {ov->cidr, ov->enable, {}, {}};
    if (!cc->ntpServers.empty()) t.ntpServers = plainList(cc->ntpServers);
  }
  out.machinePoolConfig = fromApiEdgeNativeMachinePoolConfigs(spec.machinePoolConfig);
  return out;
}

v1alpha1::EdgeNativeCloudConfig FromApiEdgeNativeCloudConfig(models::V1EdgeNativeCloudConfig& src) {
  v1alpha1::EdgeNativeCloudConfig out;
  out.TypeMeta.Kind = "EdgeNativeCloudConfig";
  out.TypeMeta.APIVersion = v1alpha1::APIVersion();
  if (src.metadata) {
    auto& m = *src.metadata;
    out.metadata.name = m.name;
    out.metadata.namespace_ = m.namespace_;
    out.metadata.labels = plainMap(m.labels);
    if (!m.uid.empty()) m.annotations["OstrelUid"] = m.uid;  // the source's map is the kind's
    out.metadata.annotations = plainMap(m.annotations);
  }
  if (src.spec) out.spec = fromApiEdgeNativeCloudConfigSpec(*src.spec);
  return out;
}



Error ClusterExport::readEdgeNativeCloudConfig(io::Reader& reader) {
  auto text = io::ReadAll(reader);
  if (!text) return text.error();
  models::V1EdgeNativeCloudConfig src;
  if (Error err = src.UnmarshalBinary(*text)) return err;
  OstrelEdgeNativeCloudConfig = src;

  v1alpha1::EdgeNativeCloudConfig doc;
  doc.TypeMeta.Kind = "EdgeNativeCloudConfig";
  doc.TypeMeta.APIVersion = v1alpha1::APIVersion();
  doc.metadata.namespace_ = utils::GetClusterNamespace();
  doc.spec.machinePoolConfig.emplace();
  if (src.metadata) {
    doc.metadata.name = src.metadata->name;
    if (src.metadata->annotations.IsPresent()) doc.metadata.annotations = plainMap(src.metadata->annotations);
    if (src.metadata->labels.IsPresent()) doc.metadata.labels = plainMap(src.metadata->labels);
  }
  if (!src.spec) {
    EdgeNativeCloudConfig = std::move(doc);
    return {};
  }
  if (const auto& cc = src.spec->clusterConfig) {
    auto& t = doc.spec.clusterConfig;
    t.sshKeys = plainList(cc->sshKeys);
    t.staticIp = cc->staticIp;
    if (const auto& ep = cc->controlPlaneEndpoint) t.controlPlaneEndpoint = {ep->type, ep->host, ep->ddnsSearchDomain};
    t.ntpServers = plainList(cc->ntpServers);
  }
  for (const auto& p : src.spec->machinePoolConfig) {
    if (!p) continue;
    v1alpha1::EdgeNativeMachinePoolConfig pool;
    pool.isControlPlane = p->isControlPlane;
    pool.useControlPlaneAsWorker = p->useControlPlaneAsWorker;
    pool.name = p->name;
    pool.labels = plainList(p->labels);
    pool.size = p->size;
    pool.minSize = p->minSize;
    pool.maxSize = p->maxSize;
    pool.osType = p->osType;
    if (p->updateStrategy) pool.updateStrategy = v1alpha1::UpdateStrategy{p->updateStrategy->type};
    pool.additionalTags = plainMap(p->additionalTags);
    pool.additionalLabels = plainMap(p->additionalLabels);
    pool.taints.clear();
    for (const auto& t : p->taints) {
      if (t) pool.taints.push_back({t->key, t->value, t->effect, toK8sTime(t->timeAdded)});
    }
    if (!p->hosts.empty()) {
      pool.hosts.emplace();
      for (const auto& h : p->hosts) {
        if (!h) continue;
        v1alpha1::EdgeNativeHost t;
        t.hostID = h->hostUid.value_or("");
        t.hostName = h->hostName;
        t.hostAddress = h->hostAddress.value_or("");
        t.caCert = h->caCert;
        if (const auto& nic = h->nic) {
          t.nic = {plainList(nic->dns), nic->gateway, nic->ip, nic->macAddr, nic->subnet, nic->nicName, nic->isDefault};
        }
        pool.hosts->push_back(std::move(t));
      }
    }
    doc.spec.machinePoolConfig->push_back(std::move(pool));
  }
  EdgeNativeCloudConfig = std::move(doc);
  return {};
}

}  // namespace nerith::export_
