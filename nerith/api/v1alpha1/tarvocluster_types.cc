/*
 * Gives the cluster kind, its list and the records nested in them a JSON form, and defines the
 * cluster's admission hooks. Inner records stand before the outer ones that use them, from a pack
 * up to the list of clusters. A Fields body names the keys once, and the macro after it builds
 * both the writing and the reading method on that list. ClusterProfileTemplate and
 * ClusterCondition also serve the edge-native kind, so a changed key there changes both kinds.
 */
#include "nerith/api/v1alpha1/tarvocluster_types.h"

#include "nerith/api/v1alpha1/fields.h"

namespace nerith::v1alpha1 {

using detail::kAlways;
using detail::kWhenSet;

template <class S, class F>
void PackRef::Fields(S& s, F& f) {
  f("packUID", s.packUID, kWhenSet);
  // layer, server, name and tag are written even when empty; the other eight keys of a pack are
  // left out then.
  f("layer", s.layer, kAlways);
  f("server", s.server, kAlways);
  f("name", s.name, kAlways);
  f("tag", s.tag, kAlways);
  f("version", s.version, kWhenSet);
  f("digest", s.digest, kWhenSet);
  f("annotations", s.annotations, kWhenSet);
  f("params", s.params, kWhenSet);
  f("values", s.values, kWhenSet);
  f("type", s.type, kWhenSet);
  f("attachManifests", s.attachManifests, kWhenSet);
}
// The macro also passes the record's name as text to ObjectReader::Of. If that call fails,
// ReadJson returns its error before any member is touched.
NERITH_V1ALPHA1_JSON(PackRef)

template <class S, class F>
void ClusterProfileTemplate::Fields(S& s, F& f) {
  // No key is fixed here, yet the records that hold a template write its own key always.
  f("cloudType", s.cloudType, kWhenSet);
  f("type", s.type, kWhenSet);
  f("version", s.version, kWhenSet);
  f("packServerRefs", s.packServerRefs, kWhenSet);
  f("packServerSecret", s.packServerSecret, kWhenSet);
  f("packs", s.packs, kWhenSet);
}
NERITH_V1ALPHA1_JSON(ClusterProfileTemplate)

template <class S, class F>
void APIEndpoint::Fields(S& s, F& f) {
  // Both halves are always written, so an endpoint with port 0 still shows its port.
  f("host", s.host, kAlways);
  f("port", s.port, kAlways);
}
NERITH_V1ALPHA1_JSON(APIEndpoint)

template <class S, class F>
void LoadBalancerConfig::Fields(S& s, F& f) {
  f("externalIPs", s.externalIPs, kWhenSet);
  f("externalTrafficPolicy", s.externalTrafficPolicy, kWhenSet);
  f("loadBalancerSourceRanges", s.loadBalancerSourceRanges, kWhenSet);
}
NERITH_V1ALPHA1_JSON(LoadBalancerConfig)

template <class S, class F>
void HostClusterEndpointConfig::Fields(S& s, F& f) {
  // Both parts are written whether or not the cluster is a host cluster.
  f("ingressConfig", s.ingressConfig, kAlways);
  f("loadBalancerConfig", s.loadBalancerConfig, kAlways);
}
NERITH_V1ALPHA1_JSON(HostClusterEndpointConfig)

template <class S, class F>
void HostClusterConfig::Fields(S& s, F& f) {
  f("clusterEndpoint", s.clusterEndpoint, kAlways);
  f("isHostCluster", s.isHostCluster, kWhenSet);
}
NERITH_V1ALPHA1_JSON(HostClusterConfig)

template <class S, class F>
void LifecycleConfig::Fields(S& s, F& f) {
  // A separate switch from the paused of TarvoClusterSpec: they are different keys at different
  // depths, and nothing here copies one to the other.
  f("paused", s.paused, kWhenSet);
}
NERITH_V1ALPHA1_JSON(LifecycleConfig)

template <class S, class F>
void OsPatchConfig::Fields(S& s, F& f) {
  f("schedule", s.schedule, kWhenSet);
  f("onDemandPatchAfter", s.onDemandPatchAfter, kWhenSet);
  f("patchOnBoot", s.patchOnBoot, kWhenSet);
  f("rebootIfRequired", s.rebootIfRequired, kWhenSet);
}
NERITH_V1ALPHA1_JSON(OsPatchConfig)

template <class S, class F>
void MachineManagementConfig::Fields(S& s, F& f) {
  // Only this inner key can drop out; ClusterConfig writes the surrounding machineManagementConfig
  // regardless.
  f("osPatchConfig", s.osPatchConfig, kWhenSet);
}
NERITH_V1ALPHA1_JSON(MachineManagementConfig)

template <class S, class F>
void MachineHealthCheckConfig::Fields(S& s, F& f) {
  // An empty limit is left out, while the record's own key, machineHealthConfig, stays.
  f("nodeReadyHealthCheckDuration", s.nodeReadyHealthCheckDuration, kWhenSet);
  f("networkReadyHealthCheckDuration", s.networkReadyHealthCheckDuration, kWhenSet);
  f("healthCheckMaxUnhealthy", s.healthCheckMaxUnhealthy, kWhenSet);
}
NERITH_V1ALPHA1_JSON(MachineHealthCheckConfig)

template <class S, class F>
void HybridPoolClusterRef::Fields(S& s, F& f) {
  f("cloudType", s.cloudType, kWhenSet);
  f("uid", s.uid, kWhenSet);
}
NERITH_V1ALPHA1_JSON(HybridPoolClusterRef)

template <class S, class F>
void HybridClusterConfig::Fields(S& s, F& f) {
  f("enabled", s.enabled, kWhenSet);
  f("clusterUID", s.clusterUID, kWhenSet);
  // The references are written by their own content; enabled has no influence on them.
  f("hybridPoolClusterRefs", s.hybridPoolClusterRefs, kWhenSet);
}
NERITH_V1ALPHA1_JSON(HybridClusterConfig)

template <class S, class F>
void ClusterConfig::Fields(S& s, F& f) {
  // Reading fills the record in place and stops at the first error. If lifecycleConfig fails,
  // hostClusterConfig already has its new value and the six members after lifecycleConfig keep
  // their old ones.
  f("hostClusterConfig", s.hostClusterConfig, kAlways);
  f("lifecycleConfig", s.lifecycleConfig, kAlways);
  f("machineManagementConfig", s.machineManagementConfig, kAlways);
  f("machineHealthConfig", s.machineHealthConfig, kAlways);
  f("controlPlaneHealthCheckTimeout", s.controlPlaneHealthCheckTimeout, kWhenSet);
  f("updateWorkerPoolsInParallel", s.updateWorkerPoolsInParallel, kWhenSet);
  f("clusterMetaAttribute", s.clusterMetaAttribute, kWhenSet);
  // Always written, like the four nested records at the top, but placed last: moving the line
  // would change the order of the output.
  f("hybridClusterConfig", s.hybridClusterConfig, kAlways);
}
NERITH_V1ALPHA1_JSON(ClusterConfig)

template <class S, class F>
void TarvoClusterSpec::Fields(S& s, F& f) {
  f("paused", s.paused, kWhenSet);
  f("cloudType", s.cloudType, kWhenSet);
  // The template is always written, while the two references after it appear only when set.
  f("clusterProfileTemplate", s.clusterProfileTemplate, kAlways);
  f("clusterProfileRef", s.clusterProfileRef, kWhenSet);
  f("cloudConfigRef", s.cloudConfigRef, kWhenSet);
  f("clusterConfig", s.clusterConfig, kAlways);
}
NERITH_V1ALPHA1_JSON(TarvoClusterSpec)

template <class S, class F>
void ClusterCondition::Fields(S& s, F& f) {
  f("type", s.type, kAlways);
  f("status", s.status, kAlways);
  // Both times are written even if they were never set, so a condition has at least four keys.
  f("lastProbeTime", s.lastProbeTime, kAlways);
  f("lastTransitionTime", s.lastTransitionTime, kAlways);
  f("reason", s.reason, kWhenSet);
  f("message", s.message, kWhenSet);
}
NERITH_V1ALPHA1_JSON(ClusterCondition)

template <class S, class F>
void ServicePort::Fields(S& s, F& f) {
  f("protocol", s.protocol, kWhenSet);
  // The port is always there; a missing protocol is simply left out, and no default is put in its
  // place.
  f("port", s.port, kAlways);
}
NERITH_V1ALPHA1_JSON(ServicePort)

template <class S, class F>
void LoadBalancerService::Fields(S& s, F& f) {
  f("name", s.name, kWhenSet);
  f("ports", s.ports, kWhenSet);
  f("host", s.host, kWhenSet);
}
NERITH_V1ALPHA1_JSON(LoadBalancerService)

template <class S, class F>
void Upgrades::Fields(S& s, F& f) {
  f("reason", s.reason, kWhenSet);
  // An upgrade without a reason still carries its timestamp key.
  f("timestamp", s.timestamp, kAlways);
}
NERITH_V1ALPHA1_JSON(Upgrades)

template <class S, class F>
void AutoUpgradeStatus::Fields(S& s, F& f) {
  f("k8sPackVersion", s.k8sPackVersion, kWhenSet);
  f("currentVersion", s.currentVersion, kWhenSet);
  f("upgradeChannel", s.upgradeChannel, kWhenSet);
}
NERITH_V1ALPHA1_JSON(AutoUpgradeStatus)

template <class S, class F>
void TarvoClusterStatus::Fields(S& s, F& f) {
  f("state", s.state, kWhenSet);
  f("apiEndpoints", s.apiEndpoints, kWhenSet);
  f("conditions", s.conditions, kWhenSet);
  f("services", s.services, kWhenSet);
  f("upgrades", s.upgrades, kWhenSet);
  f("appliedPackHashes", s.appliedPackHashes, kWhenSet);
  // The one status key that is always written, even when none of its three fields is set.
  f("autoUpgradeStatus", s.autoUpgradeStatus, kAlways);
}
NERITH_V1ALPHA1_JSON(TarvoClusterStatus)

template <class S, class F>
void TarvoCluster::Fields(S& s, F& f) {
  // The two TypeMeta members are lifted to the top level, next to metadata, spec and status.
  f("kind", s.TypeMeta.Kind, kWhenSet);
  f("apiVersion", s.TypeMeta.APIVersion, kWhenSet);
  f("metadata", s.metadata, kAlways);
  f("spec", s.spec, kAlways);
  // Writing a cluster always includes status, so a reader of the output cannot take the key as a
  // sign that it was filled.
  f("status", s.status, kAlways);
}
NERITH_V1ALPHA1_JSON(TarvoCluster)

template <class S, class F>
void TarvoClusterList::Fields(S& s, F& f) {
  f("kind", s.TypeMeta.Kind, kWhenSet);
  f("apiVersion", s.TypeMeta.APIVersion, kWhenSet);
  f("metadata", s.metadata, kAlways);
  // The key stays for an empty list, whereas kind and apiVersion vanish when empty.
  f("items", s.items, kAlways);
}
NERITH_V1ALPHA1_JSON(TarvoClusterList)

void TarvoCluster::Default() { TarvoClusterLog().Info("default", "name", metadata.name); }
// The hook only logs the name; the empty Error it returns accepts the cluster.
Error TarvoCluster::ValidateCreate() const {
  TarvoClusterLog().Info("validate create", "name", metadata.name);
  return {};
}
// The parameter has no name because the previous object is not looked at, so no field is kept from
// changing.
Error TarvoCluster::ValidateUpdate(const k8s::Object*) const {
  TarvoClusterLog().Info("validate update", "name", metadata.name);
  return {};
}
// Deletion is accepted in any state, a paused cluster included.
Error TarvoCluster::ValidateDelete() const {
  TarvoClusterLog().Info("validate delete", "name", metadata.name);
  return {};
}
// Uses the group, version and kind text under which InitGroup registers the type; a renamed kind
// must be changed in both places. An error of AddWebhook is returned as it is.
Error TarvoCluster::SetupWebhookWithManager(k8s::Manager& mgr) const {
  return mgr.AddWebhook({kGroup, kVersion, "TarvoCluster"});
}

}  // namespace nerith::v1alpha1
