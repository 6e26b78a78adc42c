// Conversion of the platform's edge-native cloud configuration into the
// edge-native cloud configuration kind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nerith/api/v1alpha1/edgenativecloudconfig_types.h"
#include "ostapi/models/models.h"

namespace nerith::export_ {

// The whole document. Like the maps it shares with the kind, the source's
// annotations gain "OstrelUid" when the source has an identifier, and a host
// without a network interface is given an empty one.
v1alpha1::EdgeNativeCloudConfig FromApiEdgeNativeCloudConfig(models::V1EdgeNativeCloudConfig& src);
v1alpha1::EdgeNativeCloudConfigSpec fromApiEdgeNativeCloudConfigSpec(models::V1EdgeNativeCloudConfigSpec& spec);
// Pools without hosts are left out; no pool gives an empty (present) list.
std::vector<v1alpha1::EdgeNativeMachinePoolConfig> fromApiEdgeNativeMachinePoolConfigs(
    openapi::List<openapi::Ptr<models::V1EdgeNativeMachinePoolConfig>>& pools);
v1alpha1::EdgeNativeMachinePoolConfig fromApiEdgeNativeMachinePoolConfig(models::V1EdgeNativeMachinePoolConfig& pool);
// Absent for an empty list.
std::optional<std::vector<v1alpha1::EdgeNativeHost>> fromApiEdgeNativeHostConfig(
    openapi::List<openapi::Ptr<models::V1EdgeNativeHost>>& hosts);
// OS type "Windows" stays, anything else is "Linux"; the repave interval is
// always present.
v1alpha1::MachinePoolBaseConfig FromApiMachinePoolBaseConfig(
    const std::string& name, const std::vector<std::string>& labels,
    const openapi::List<openapi::Ptr<models::V1Taint>>& taints, std::int32_t size, std::int32_t minSize,
    std::int32_t maxSize, const bool* isControlPlane, bool useControlPlaneAsWorker,
    const std::map<std::string, std::string>& additionalTags, const models::V1UpdateStrategy* updateStrategy,
    const std::map<std::string, std::string>& additionalLabels, const std::string& osType,
    std::int32_t nodeRepaveInterval);
// An empty (present) list for no taints; a zero time added is left unset.
std::vector<k8s::Taint> FromApiTaints(const openapi::List<openapi::Ptr<models::V1Taint>>& taints);

}  // namespace nerith::export_
