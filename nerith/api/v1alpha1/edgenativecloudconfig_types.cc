/*
 * Gives the edge-native cloud configuration, its list and their nested records a JSON form, and
 * defines the kind's admission hooks. Each Fields template is the single list of a record's keys:
 * the WriteJson and ReadJson that the macro after it defines both walk it, with a FieldWriter or a
 * FieldReader as f. The order of the calls is therefore the order of the written keys. kAlways and
 * kWhenSet steer only the writer; the reader ignores them.
 */
#include "nerith/api/v1alpha1/edgenativecloudconfig_types.h"

#include "nerith/api/v1alpha1/fields.h"

namespace nerith::v1alpha1 {

using detail::kAlways;
using detail::kWhenSet;

// S is the const record when writing and the mutable one when reading, so one body serves both
// directions. Members go to f by reference, which lets the reader fill them in place.
template <class S, class F>
void MachinePoolProperties::Fields(S& s, F& f) {
  f("archType", s.archType, kWhenSet);
}
// The body of Fields is in this source file only, so both instantiations are made here and other
// sources go through WriteJson and ReadJson.
NERITH_V1ALPHA1_JSON(MachinePoolProperties)

template <class S, class F>
void NodeDeletionProperties::Fields(S& s, F& f) {
  f("nodeDrainTimeout", s.nodeDrainTimeout, kWhenSet);
  f("nodeVolumeDetachTimeout", s.nodeVolumeDetachTimeout, kWhenSet);
  f("nodeDeletionTimeout", s.nodeDeletionTimeout, kWhenSet);
}
NERITH_V1ALPHA1_JSON(NodeDeletionProperties)

template <class S, class F>
void UpdateStrategy::Fields(S& s, F& f) {
  f("type", s.type, kWhenSet);
}
NERITH_V1ALPHA1_JSON(UpdateStrategy)

template <class S, class F>
void MachinePoolBaseConfig::Fields(S& s, F& f) {
  // All fifteen keys of this part are optional in the output, unlike those of the two parts that
  // EdgeNativeMachinePoolConfig puts after it.
  f("isControlPlane", s.isControlPlane, kWhenSet);
  f("useControlPlaneAsWorker", s.useControlPlaneAsWorker, kWhenSet);
  f("name", s.name, kWhenSet);
  f("labels", s.labels, kWhenSet);
  f("size", s.size, kWhenSet);
  f("minSize", s.minSize, kWhenSet);
  f("maxSize", s.maxSize, kWhenSet);
  f("osType", s.osType, kWhenSet);
  f("machinePoolProperties", s.machinePoolProperties, kWhenSet);
  f("nodeDeletionProperties", s.nodeDeletionProperties, kWhenSet);
  f("updateStrategy", s.updateStrategy, kWhenSet);
  f("additionalTags", s.additionalTags, kWhenSet);
  f("taints", s.taints, kWhenSet);
  f("additionalLabels", s.additionalLabels, kWhenSet);
  f("nodeRepaveInterval", s.nodeRepaveInterval, kWhenSet);
}
NERITH_V1ALPHA1_JSON(MachinePoolBaseConfig)

template <class S, class F>
void MachinePoolInfraProfileConfig::Fields(S& s, F& f) {
  // Both keys are written even when the pool has no profile of its own.
  f("infraProfileTemplate", s.infraProfileTemplate, kAlways);
  f("infraProfileRef", s.infraProfileRef, kAlways);
}
NERITH_V1ALPHA1_JSON(MachinePoolInfraProfileConfig)

template <class S, class F>
void EdgeHostNIC::Fields(S& s, F& f) {
  f("dns", s.dns, kWhenSet);
  f("gateway", s.gateway, kWhenSet);
  f("ip", s.ip, kWhenSet);
  f("macAddr", s.macAddr, kWhenSet);
  f("subnet", s.subnet, kWhenSet);
  f("nicName", s.nicName, kWhenSet);
  f("isDefault", s.isDefault, kWhenSet);
}
NERITH_V1ALPHA1_JSON(EdgeHostNIC)

template <class S, class F>
void EdgeNativeHost::Fields(S& s, F& f) {
  // A written host has at least hostID, hostAddress and nic, even if they are empty; hostName and
  // caCert drop out when empty.
  f("hostID", s.hostID, kAlways);
  f("hostName", s.hostName, kWhenSet);
  f("hostAddress", s.hostAddress, kAlways);
  f("caCert", s.caCert, kWhenSet);
  f("nic", s.nic, kAlways);
}
NERITH_V1ALPHA1_JSON(EdgeNativeHost)

template <class S, class F>
void EdgeNativeMachineConfig::Fields(S& s, F& f) {
  // The key is written even when the optional holds no list.
  f("hosts", s.hosts, kAlways);
}
NERITH_V1ALPHA1_JSON(EdgeNativeMachineConfig)

template <class S, class F>
void EdgeNativeMachinePoolConfig::Fields(S& s, F& f) {
  using Base = std::conditional_t<std::is_const_v<S>, const MachinePoolBaseConfig, MachinePoolBaseConfig>;
  using Infra = std::conditional_t<std::is_const_v<S>, const MachinePoolInfraProfileConfig, MachinePoolInfraProfileConfig>;
  using Machine = std::conditional_t<std::is_const_v<S>, const EdgeNativeMachineConfig, EdgeNativeMachineConfig>;
  // The call names its base because this struct's own Fields hides the inherited ones. The casts
  // keep the constness of S, since a const record cannot bind to a mutable base.
  MachinePoolBaseConfig::Fields(static_cast<Base&>(s), f);
  MachinePoolInfraProfileConfig::Fields(static_cast<Infra&>(s), f);
  // All three parts share one f, so hosts comes last in the object, and a read error in an earlier
  // part keeps it from being read.
  EdgeNativeMachineConfig::Fields(static_cast<Machine&>(s), f);
}
NERITH_V1ALPHA1_JSON(EdgeNativeMachinePoolConfig)

template <class S, class F>
void EdgeNativeControlPlaneEndPoint::Fields(S& s, F& f) {
  f("type", s.type, kWhenSet);
  f("host", s.host, kWhenSet);
  f("ddnsSearchDomain", s.ddnsSearchDomain, kWhenSet);
}
NERITH_V1ALPHA1_JSON(EdgeNativeControlPlaneEndPoint)

template <class S, class F>
void EdgeNativeOverlayNetworkConfiguration::Fields(S& s, F& f) {
  f("cidr", s.cidr, kWhenSet);
  f("enable", s.enable, kWhenSet);
  f("vxlanPort", s.vxlanPort, kWhenSet);
  f("discoveryServicePort", s.discoveryServicePort, kWhenSet);
}
NERITH_V1ALPHA1_JSON(EdgeNativeOverlayNetworkConfiguration)

template <class S, class F>
void EdgeNativeClusterConfig::Fields(S& s, F& f) {
  f("sshKeys", s.sshKeys, kWhenSet);
  f("staticIp", s.staticIp, kWhenSet);
  // The two nested records are always written, although the fields inside them may all be left
  // out.
  f("controlPlaneEndpoint", s.controlPlaneEndpoint, kAlways);
  f("overlayNetworkConfiguration", s.overlayNetworkConfiguration, kAlways);
  f("ntpServers", s.ntpServers, kWhenSet);
}
NERITH_V1ALPHA1_JSON(EdgeNativeClusterConfig)

template <class S, class F>
void EdgeNativeCloudConfigSpec::Fields(S& s, F& f) {
  // Both keys appear even for a spec that was never filled.
  f("clusterConfig", s.clusterConfig, kAlways);
  f("machinePoolConfig", s.machinePoolConfig, kAlways);
}
NERITH_V1ALPHA1_JSON(EdgeNativeCloudConfigSpec)

template <class S, class F>
void EdgeNativeCloudConfigStatus::Fields(S& s, F& f) {
  f("nodeImage", s.nodeImage, kWhenSet);
  f("sourceImageId", s.sourceImageId, kWhenSet);
  f("conditions", s.conditions, kWhenSet);
}
NERITH_V1ALPHA1_JSON(EdgeNativeCloudConfigStatus)

template <class S, class F>
void EdgeNativeCloudConfig::Fields(S& s, F& f) {
  // kind and apiVersion are members of TypeMeta but stand at the top level of the object. Reading
  // them sets what GetObjectKind reports.
  f("kind", s.TypeMeta.Kind, kWhenSet);
  f("apiVersion", s.TypeMeta.APIVersion, kWhenSet);
  f("metadata", s.metadata, kAlways);
  f("spec", s.spec, kAlways);
  // An untouched status is still written as a key.
  f("status", s.status, kAlways);
}
NERITH_V1ALPHA1_JSON(EdgeNativeCloudConfig)

template <class S, class F>
void EdgeNativeCloudConfigList::Fields(S& s, F& f) {
  f("kind", s.TypeMeta.Kind, kWhenSet);
  f("apiVersion", s.TypeMeta.APIVersion, kWhenSet);
  f("metadata", s.metadata, kAlways);
  // items is written for a list without entries too.
  f("items", s.items, kAlways);
}
NERITH_V1ALPHA1_JSON(EdgeNativeCloudConfigList)

void EdgeNativeCloudConfig::Default() { EdgeNativeCloudConfigLog().Info("default", "name", metadata.name); }
// An empty Error means acceptance, here and in the other hooks.
Error EdgeNativeCloudConfig::ValidateCreate() const {
  EdgeNativeCloudConfigLog().Info("validate create", "name", metadata.name);
  return {};
}
// The old object is left unnamed because nothing is compared with it: any change is accepted.
Error EdgeNativeCloudConfig::ValidateUpdate(const k8s::Object*) const {
  EdgeNativeCloudConfigLog().Info("validate update", "name", metadata.name);
  return {};
}
Error EdgeNativeCloudConfig::ValidateDelete() const {
  EdgeNativeCloudConfigLog().Info("validate delete", "name", metadata.name);
  return {};
}
// The kind text has to match the one InitGroup registers. No member is read, so a default-made
// object will do for the call, and an error of AddWebhook goes to the caller.
Error EdgeNativeCloudConfig::SetupWebhookWithManager(k8s::Manager& mgr) const {
  return mgr.AddWebhook({kGroup, kVersion, "EdgeNativeCloudConfig"});
}

}  // namespace nerith::v1alpha1
