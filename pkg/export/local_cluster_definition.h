// Local cluster definition: a device's create-cluster configuration applied
// to an export record that already holds a cluster. The cluster is renamed
// and relabelled, the edge-native cloud configuration is merged and
// converted, and system macros and profile variables are resolved in pack
// values, manifest secrets and added manifests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/pkg/variables/variables.h"
#include "pkg/export/cluster_export.h"
#include "pkg/services/zorvik-agent/edge-manager/api/models/models.h"

namespace nerith::export_ {

namespace em = ::nerith::edgemanager::models;

inline constexpr std::string_view kCreateClusterFile = "/usr/local/varnhold/xqc/create-cluster.json";
// Where the create-cluster file is looked up (tests point it elsewhere).
void SetCreateClusterFilePath(std::string path);

using MacroTable = std::map<std::string, std::string>;
// Profile identifier to variable name to value.
using ProfileValues = std::map<std::string, std::map<std::string, std::string>>;
// Profile identifier to the resolver's variables of that profile.
using ResolverVariables = std::map<std::string, std::vector<variables::Variable>>;

// The entry: nothing changes without a create-cluster file.
Error updateConfigFromCreateCluster(ClusterExport& e);
// The configuration of the create-cluster file, none when there is no file.
Result<std::optional<em::V1ClusterConfiguration>> GetV1ClusterConfigurationsFromCreateClusterJson();

void updateXqcFromCreateCluster(ClusterExport& e, const em::V1MetaData* metadata);
void updateCloudConfigFromCreateCluster(ClusterExport& e, const em::V1ClusterConfigurationSpec& spec);
void updateOstrelEdgeNativeCloudConfig(ClusterExport& e, const em::V1EdgeNativeCloudConfig& in);

// The macro table of a configuration: the cluster's name, identifier and
// control-plane host, the rest empty.
MacroTable systemMacros(const em::V1ClusterConfiguration& cfg);
std::string replaceSystemMacros(const std::string& text, const MacroTable& macros);

Error resolvePackVariables(ClusterExport& e, const openapi::List<openapi::Ptr<em::V1ProfileVariable>>& vars,
                           const MacroTable& macros);
Result<ResolverVariables> resolvePacks(ClusterExport& e, const ProfileValues& values, const MacroTable& macros);
Error resolveClusterProfileTemplatePacks(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros);
Error resolvePackManifests(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros);
Error resolvePackManifestSecrets(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros);
Error resolveAddManifests(ClusterExport& e, const ResolverVariables& vars, const MacroTable& macros);

std::vector<variables::Variable> getKelvoProfileVariables(const ClusterExport& e, const std::string& profileUid,
                                                          const std::map<std::string, std::string>& values);
ProfileValues GetProfileVariablesFromCreateClusterJson(
    const openapi::List<openapi::Ptr<em::V1ProfileVariable>>& vars);
void updateProfileNameForVariables(ClusterExport& e);

}  // namespace nerith::export_
