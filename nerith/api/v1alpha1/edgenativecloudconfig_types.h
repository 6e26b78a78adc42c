// The edge-native cloud configuration kind and the machine-pool records that
// every machine pool of the group holds inline.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nerith/api/v1alpha1/tarvocluster_types.h"

namespace nerith::v1alpha1 {

using Tags = std::map<std::string, std::string>;
using EdgeNativeEndpointType = std::string;
using UpdateStrategyType = std::string;

struct MachinePoolProperties {
  std::string archType;
  // The macro declares the JSON methods and Fields and defaults operator==. A new member joins the
  // comparison by itself, but reaches JSON only through a line in Fields.
  NERITH_V1ALPHA1_RECORD(MachinePoolProperties)
};

struct NodeDeletionProperties {
  // Optional, so that a timeout of zero can be told from one not given.
  std::optional<k8s::Duration> nodeDrainTimeout;
  std::optional<k8s::Duration> nodeVolumeDetachTimeout;
  std::optional<k8s::Duration> nodeDeletionTimeout;
  NERITH_V1ALPHA1_RECORD(NodeDeletionProperties)
};

struct UpdateStrategy {
  UpdateStrategyType type;
  NERITH_V1ALPHA1_RECORD(UpdateStrategy)
};

struct MachinePoolBaseConfig {
  bool isControlPlane = false;
  bool useControlPlaneAsWorker = false;
  std::string name;
  std::vector<std::string> labels;
  // Plain integers: the record cannot tell a size of 0 from one not given. Nothing here checks
  // that size lies between minSize and maxSize.
  std::int32_t size = 0;
  std::int32_t minSize = 0;
  std::int32_t maxSize = 0;
  std::string osType;
  std::optional<MachinePoolProperties> machinePoolProperties;
  std::optional<NodeDeletionProperties> nodeDeletionProperties;
  std::optional<UpdateStrategy> updateStrategy;
  Tags additionalTags;
  std::vector<k8s::Taint> taints;
  std::map<std::string, std::string> additionalLabels;
  // Unlike the sizes above, an interval of 0 differs from an absent one.
  std::optional<std::int32_t> nodeRepaveInterval;
  NERITH_V1ALPHA1_RECORD(MachinePoolBaseConfig)
};

// Used as a base of EdgeNativeMachinePoolConfig, so a member name added here must not clash with
// those of the other two bases.
struct MachinePoolInfraProfileConfig {
  ClusterProfileTemplate infraProfileTemplate;
  k8s::ObjectReference infraProfileRef;
  NERITH_V1ALPHA1_RECORD(MachinePoolInfraProfileConfig)
};

struct EdgeHostNIC {
  std::vector<std::string> dns;
  std::string gateway;
  std::string ip;
  std::string macAddr;
  std::string subnet;
  std::string nicName;
  bool isDefault = false;
  NERITH_V1ALPHA1_RECORD(EdgeHostNIC)
};

// One host of a pool, with exactly one network interface held by value.
struct EdgeNativeHost {
  std::string hostID;
  std::string hostName;
  std::string hostAddress;
  std::string caCert;
  EdgeHostNIC nic;
  NERITH_V1ALPHA1_RECORD(EdgeNativeHost)
};

struct EdgeNativeMachineConfig {
  // Keeps an absent list apart from an empty one; operator== treats the two as different.
  std::optional<std::vector<EdgeNativeHost>> hosts;
  NERITH_V1ALPHA1_RECORD(EdgeNativeMachineConfig)
};

// The three parts stand inline: their keys side by side in one object.
struct EdgeNativeMachinePoolConfig : MachinePoolBaseConfig, MachinePoolInfraProfileConfig, EdgeNativeMachineConfig {
  // These declarations are needed although the bases have the same methods: a call to WriteJson or
  // ReadJson would otherwise be ambiguous between the three.
  NERITH_V1ALPHA1_RECORD(EdgeNativeMachinePoolConfig)
};

struct EdgeNativeControlPlaneEndPoint {
  EdgeNativeEndpointType type;
  std::string host;
  std::string ddnsSearchDomain;
  NERITH_V1ALPHA1_RECORD(EdgeNativeControlPlaneEndPoint)
};

struct EdgeNativeOverlayNetworkConfiguration {
  std::string cidr;
  bool enable = false;
  // Both ports are text, so they are JSON strings and not numbers.
  std::string vxlanPort;
  std::string discoveryServicePort;
  NERITH_V1ALPHA1_RECORD(EdgeNativeOverlayNetworkConfiguration)
};

struct EdgeNativeClusterConfig {
  std::vector<std::string> sshKeys;
  bool staticIp = false;
  EdgeNativeControlPlaneEndPoint controlPlaneEndpoint;
  EdgeNativeOverlayNetworkConfiguration overlayNetworkConfiguration;
  std::vector<std::string> ntpServers;
  NERITH_V1ALPHA1_RECORD(EdgeNativeClusterConfig)
};

struct EdgeNativeCloudConfigSpec {
  EdgeNativeClusterConfig clusterConfig;
  // Absent and empty are different states here too.
  std::optional<std::vector<EdgeNativeMachinePoolConfig>> machinePoolConfig;
  NERITH_V1ALPHA1_RECORD(EdgeNativeCloudConfigSpec)
};

struct EdgeNativeCloudConfigStatus {
  std::string nodeImage;
  std::string sourceImageId;
  std::vector<ClusterCondition> conditions;
  NERITH_V1ALPHA1_RECORD(EdgeNativeCloudConfigStatus)
};

// DeepCopy is the copy constructor, so members must own their data: a shared pointer would tie the
// copies together.
struct EdgeNativeCloudConfig : k8s::Object {
  // The member has the name of its type because the object macro reads TypeMeta in GetObjectKind.
  k8s::TypeMeta TypeMeta;
  k8s::ObjectMeta metadata;
  EdgeNativeCloudConfigSpec spec;
  EdgeNativeCloudConfigStatus status;
  NERITH_V1ALPHA1_OBJECT(EdgeNativeCloudConfig)
  NERITH_V1ALPHA1_HOOKS()
};

struct EdgeNativeCloudConfigList : k8s::Object {
  k8s::TypeMeta TypeMeta;
  k8s::ListMeta metadata;
  // Items are held by value, so copying the list copies them all.
  std::optional<std::vector<EdgeNativeCloudConfig>> items;
  NERITH_V1ALPHA1_OBJECT(EdgeNativeCloudConfigList)
};

}  // namespace nerith::v1alpha1
