// The cluster kind of the platform's cluster group and the records it shares
// with the group's other kinds. Every record is a plain value: a copy is a
// deep copy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nerith/api/v1alpha1/groupversion_info.h"
#include "platform/k8s/object_meta.h"
#include "platform/k8s/runtime.h"

namespace nerith::v1alpha1 {

using CloudType = std::string;
using ClusterProfileType = std::string;
using PackLayer = std::string;
using PackType = std::string;
using ClusterConditionType = std::string;
using ClusterState = std::string;

struct PackRef {
  std::string packUID;
  PackLayer layer;
  std::string server;
  std::string name;
  std::string tag;
  std::string version;
  std::string digest;
  // Both maps iterate in key order and hold a key at most once, so records filled in different
  // orders still list the same entries alike.
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> params;
  std::string values;
  PackType type;
  // Empty means there is no reference at all, which an ObjectReference with blank fields could not
  // express.
  std::optional<k8s::ObjectReference> attachManifests;
  NERITH_V1ALPHA1_RECORD(PackRef)
};

struct ClusterProfileTemplate {
  CloudType cloudType;
  ClusterProfileType type;
  // Without the initialiser a default-made record would hold an indeterminate number. Zero
  // therefore also stands for a version that was not set.
  std::int32_t version = 0;
  std::vector<k8s::ObjectReference> packServerRefs;
  std::string packServerSecret;
  std::vector<PackRef> packs;
  NERITH_V1ALPHA1_RECORD(ClusterProfileTemplate)
};

struct APIEndpoint {
  std::string host;
  // Zero is both the default and a storable value, so a reader can't tell an unset port from an
  // explicit 0.
  std::int32_t port = 0;
  NERITH_V1ALPHA1_RECORD(APIEndpoint)
};

struct LoadBalancerConfig {
  std::vector<std::string> externalIPs;
  std::string externalTrafficPolicy;
  std::vector<std::string> loadBalancerSourceRanges;
  NERITH_V1ALPHA1_RECORD(LoadBalancerConfig)
};

struct HostClusterEndpointConfig {
  APIEndpoint ingressConfig;
  LoadBalancerConfig loadBalancerConfig;
  NERITH_V1ALPHA1_RECORD(HostClusterEndpointConfig)
};

struct HostClusterConfig {
  HostClusterEndpointConfig clusterEndpoint;
  bool isHostCluster = false;
  NERITH_V1ALPHA1_RECORD(HostClusterConfig)
};

struct LifecycleConfig {
  bool paused = false;
  NERITH_V1ALPHA1_RECORD(LifecycleConfig)
};

struct OsPatchConfig {
  std::string schedule;
  // Empty means no such time was given; test it first, since dereferencing an empty optional is
  // undefined.
  std::optional<k8s::Time> onDemandPatchAfter;
  bool patchOnBoot = false;
  bool rebootIfRequired = false;
  NERITH_V1ALPHA1_RECORD(OsPatchConfig)
};

struct MachineManagementConfig {
  // An absent block differs from a present one with an empty schedule and both flags false. Code
  // that fills in a default block erases that difference.
  std::optional<OsPatchConfig> osPatchConfig;
  NERITH_V1ALPHA1_RECORD(MachineManagementConfig)
};

struct MachineHealthCheckConfig {
  // The two durations and the limit are kept as text, so a reader has to parse them and cope with
  // the empty string, their default.
  std::string nodeReadyHealthCheckDuration;
  std::string networkReadyHealthCheckDuration;
  std::string healthCheckMaxUnhealthy;
  NERITH_V1ALPHA1_RECORD(MachineHealthCheckConfig)
};

struct HybridPoolClusterRef {
  std::string cloudType;
  std::string uid;
  NERITH_V1ALPHA1_RECORD(HybridPoolClusterRef)
};

struct HybridClusterConfig {
  // The flag is independent of the fields below: they can be filled while it is false, so test it
  // rather than look for an empty list.
  bool enabled = false;
  std::string clusterUID;
  std::vector<HybridPoolClusterRef> hybridPoolClusterRefs;
  NERITH_V1ALPHA1_RECORD(HybridClusterConfig)
};

// The nested blocks are held by value, so they exist even when nobody set them and then read as
// their defaults. The OS patch block inside machineManagementConfig is the one that can be absent.
struct ClusterConfig {
  HostClusterConfig hostClusterConfig;
  LifecycleConfig lifecycleConfig;
  MachineManagementConfig machineManagementConfig;
  MachineHealthCheckConfig machineHealthConfig;
  std::string controlPlaneHealthCheckTimeout;
  bool updateWorkerPoolsInParallel = false;
  std::string clusterMetaAttribute;
  HybridClusterConfig hybridClusterConfig;
  NERITH_V1ALPHA1_RECORD(ClusterConfig)
};

// There are two pause flags here, paused and clusterConfig.lifecycleConfig.paused, and two cloud
// types, cloudType and clusterProfileTemplate.cloudType. They are independent members: writing one
// leaves its counterpart as it was, so a change may have to touch both.
struct TarvoClusterSpec {
  bool paused = false;
  std::string cloudType;
  ClusterProfileTemplate clusterProfileTemplate;
  std::optional<k8s::ObjectReference> clusterProfileRef;
  std::optional<k8s::ObjectReference> cloudConfigRef;
  ClusterConfig clusterConfig;
  NERITH_V1ALPHA1_RECORD(TarvoClusterSpec)
};

struct ClusterCondition {
  ClusterConditionType type;
  std::string status;
  k8s::Time lastProbeTime;
  k8s::Time lastTransitionTime;
  std::string reason;
  std::string message;
  NERITH_V1ALPHA1_RECORD(ClusterCondition)
};

struct ServicePort {
  std::string protocol;
  std::int32_t port = 0;
  NERITH_V1ALPHA1_RECORD(ServicePort)
};

struct LoadBalancerService {
  std::string name;
  std::vector<ServicePort> ports;
  std::string host;
  NERITH_V1ALPHA1_RECORD(LoadBalancerService)
};

struct Upgrades {
  std::vector<std::string> reason;
  k8s::Time timestamp;
  NERITH_V1ALPHA1_RECORD(Upgrades)
};

struct AutoUpgradeStatus {
  std::string k8sPackVersion;
  std::string currentVersion;
  std::string upgradeChannel;
  NERITH_V1ALPHA1_RECORD(AutoUpgradeStatus)
};

struct TarvoClusterStatus {
  ClusterState state;
  std::vector<APIEndpoint> apiEndpoints;
  std::vector<ClusterCondition> conditions;
  std::vector<LoadBalancerService> services;
  std::vector<Upgrades> upgrades;
  // A key appears once: writing a hash again through operator[] replaces the old one, whereas
  // insert would keep it.
  std::map<std::string, std::string> appliedPackHashes;
  AutoUpgradeStatus autoUpgradeStatus;
  NERITH_V1ALPHA1_RECORD(TarvoClusterStatus)
};

struct TarvoCluster : k8s::Object {
  // The member carries its type's name, so inside this struct plain TypeMeta means the member and
  // the type has to be written k8s::TypeMeta.
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta metadata;
  TarvoClusterSpec spec;
  TarvoClusterStatus status;
  NERITH_V1ALPHA1_OBJECT(TarvoCluster)
  NERITH_V1ALPHA1_HOOKS()
};

struct TarvoClusterList : k8s::Object {
  k8s::TypeMeta TypeMeta;
  k8s::ListMeta metadata;
  // An absent list and a present but empty one are different states. Test has_value() before
  // looping, and assign an empty vector to get the second.
  std::optional<std::vector<TarvoCluster>> items;
  NERITH_V1ALPHA1_OBJECT(TarvoClusterList)
};

}  // namespace nerith::v1alpha1
