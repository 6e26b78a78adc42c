// The door to the management platform: every operation of the platform
// handler, those of the commands (API key) and those of a device agent on an
// edge host (device token). Records of the management API are passed and
// returned by reference; a read may answer with no record and no error when
// there is nothing to act on.
#pragma once

#include <string>
#include <vector>

#include "domain/edge_content.h"
#include "platform/errors/error.h"
#include "platform/http/context.h"
#include "platform/io/io.h"
#include "platform/openapi/ptr.h"

namespace nerith::models {
struct V1AwsCloudConfig;
struct V1ClusterCondition;
struct V1EdgeHostConfig;
struct V1EdgeHostDevice;
struct V1EdgeHostHealth;
struct V1EdgeNativeCloudConfig;
struct V1Event;
struct V1HelmRegistry;
struct V1HybridEdgeNativeMachinePoolConfig;
struct V1OciRegistryEntity;
struct V1PackRegistry;
struct V1ServiceImage;
struct V1TarvoCluster;
struct V1TarvoClusterPairStatus;
struct V1TarvoClusterState;
struct V1TarvoClusterVariables;
struct V1TarvoEdgeNativeClusterPairEntity;
struct V1TarvoTunnelStatus;
struct V1TunnelConfiguration;
}  // namespace nerith::models
namespace nerith::domain {
struct TwoNodeMeta;
}  // namespace nerith::domain

namespace nerith::ostrel {

template <typename T>
using Ptr = openapi::Ptr<T>;

class OstrelHandler {
 public:
  virtual ~OstrelHandler() = default;

  // A new two-node pairing; its uid.
  virtual Result<std::string> CreateClusterPair(const models::V1TarvoEdgeNativeClusterPairEntity& pair) = 0;
  // Streams a cluster's export into the writer (device).
  virtual Error DownloadClusterPacks(const std::string& cluster_uid, io::Writer& writer) = 0;
  // Streams the cluster export of a cluster into the writer.
  virtual Error DownloadClusterPacksFromCLi(const std::string& cluster_uid, io::Writer& writer) = 0;
  // Streams the export archive of a cluster profile into the writer.
  virtual Error DownloadClusterProfilePacksFromCLi(const std::string& profile_uid, io::Writer& writer) = 0;
  // Streams the cluster definition archive of the named definition, built
  // from the comma-separated profile uids and the cloud type ("edge-native"
  // when empty), into the writer.
  virtual Error DownloadXqcCLI(io::Writer& writer, const std::string& name, const std::string& profile_uids,
                               const std::string& cloud_type) = 0;
  virtual Result<std::string> GetAdminTokenKubeconfig(const std::string& cluster_uid) = 0;
  // The identity-service token for a cluster.
  virtual Result<std::string> GetPellowAuthTokenFromOstrel(const std::string& cluster_uid,
                                                           const http::ContextPtr& ctx) = 0;
  virtual Result<std::string> GetPellowAuthTokenFromOstrelForClusterPair(const std::string& pairing_uid,
                                                                         const std::string& registration_token) = 0;
  // The device token's text, after the token check.
  virtual Result<std::string> GetAuthTokenString(const std::string& service, const std::string& device_id) = 0;
  virtual Result<Ptr<models::V1AwsCloudConfig>> GetAwsCloudConfig(const std::string& uid) = 0;
  virtual Result<Ptr<models::V1TarvoClusterPairStatus>> GetClusterPairStatus(const std::string& pairing_uid,
                                                                             const std::string& registration_token) = 0;
  virtual Result<Ptr<models::V1EdgeHostDevice>> GetEdgeHostDevice() = 0;
  virtual Result<Ptr<models::V1EdgeHostDevice>> GetEdgeHostDeviceByID(const std::string& id) = 0;
  virtual Result<Ptr<models::V1EdgeHostConfig>> GetEdgeHostDeviceConfig() = 0;
  virtual Result<Ptr<models::V1EdgeNativeCloudConfig>> GetEdgeNativeCloudConfig(const std::string& uid) = 0;
  virtual Result<Ptr<models::V1HelmRegistry>> GetHelmServerCredential(const std::string& uid) = 0;
  virtual Result<Ptr<models::V1HybridEdgeNativeMachinePoolConfig>> GetHybridMachinePool(
      const std::string& config_uid, const std::string& pool_name) = 0;
  virtual Result<std::string> GetKubeconfig(const std::string& cluster_uid) = 0;
  virtual Result<domain::Version> GetLatestServiceVersion(const std::string& service) = 0;
  // The latest version of a service; empty values when the platform has none.
  virtual Result<domain::Version> GetLatestServiceVersionCLI(const std::string& service) = 0;
  virtual Result<std::vector<domain::Manifest>> GetManifests(const std::string& service, const std::string& version,
                                                             const std::string& resource_file,
                                                             const domain::ManifestAction& action) = 0;
  // The manifests of one version of a service for an action; the resource
  // file name narrows them to one file when not empty.
  virtual Result<std::vector<domain::Manifest>> GetManifestsForCLI(const std::string& service,
                                                                   const std::string& version,
                                                                   const std::string& resource_file,
                                                                   const domain::ManifestAction& action) = 0;
  virtual Result<Ptr<models::V1OciRegistryEntity>> GetOCIServerCredential(const std::string& uid) = 0;
  virtual Result<Ptr<models::V1PackRegistry>> GetPackServerCredential(const std::string& uid) = 0;
  virtual Result<std::vector<Ptr<models::V1ServiceImage>>> GetServiceImages(const std::string& version, bool fips) = 0;
  // The images of the platform's services for a version.
  virtual Result<std::vector<Ptr<models::V1ServiceImage>>> GetServiceImagesCLI(const std::string& version,
                                                                               bool fips) = 0;
  virtual Result<Ptr<models::V1TarvoCluster>> GetTarvoCluster(const std::string& uid) = 0;
  virtual Result<Ptr<models::V1TarvoClusterState>> GetTarvoClusterStatus(const std::string& uid) = 0;
  virtual Result<std::vector<Ptr<models::V1TarvoClusterVariables>>> GetTarvoClusterVariables(
      const std::string& uid) = 0;
  virtual Result<Ptr<models::V1TunnelConfiguration>> GetTunnelConfig(const std::string& edge_host_uid) = 0;
  // True when the token check passes and the platform answers a ping.
  virtual bool IsConnected() = 0;
  // True for an error that says the resource does not exist.
  virtual bool IsResourceNotFoundError(const Error& err) = 0;
  virtual Result<Ptr<models::V1EdgeHostDevice>> PairEdgeHostDevice(const models::V1EdgeHostDevice& device) = 0;
  virtual Error PingOstrelEndpoint() = 0;
  virtual Error PromoteEdgeNativeCloudConfig(const domain::TwoNodeMeta& meta) = 0;
  virtual Error PublishApplianceEvent(const std::string& message, const std::string& reason) = 0;
  virtual Error PublishHeartbeat(const models::V1EdgeHostHealth& health) = 0;
  virtual Error PublishSSHTunnelStatus(const models::V1TarvoTunnelStatus& status) = 0;
  virtual Error PutBulkEvents(const std::vector<Ptr<models::V1Event>>& events) = 0;
  virtual Error PutEvent(const models::V1Event& event) = 0;
  virtual Error PutTarvoClusterStatusCondition(const std::string& cluster_uid,
                                               const models::V1ClusterCondition& condition) = 0;
  virtual Error RejectClusterPair(const std::string& pairing_uid, const std::string& registration_token) = 0;
  // Forgets the device token; the next check logs in anew.
  virtual void ResetToken() = 0;
  virtual Error UpdateClusterStatus(const std::string& cluster_uid, const std::string& reason,
                                    const std::string& status, const domain::ClusterConditions& condition_type) = 0;
  virtual Error UpdateEdgeDeviceInfo(const models::V1EdgeHostDevice& device) = 0;
};

}  // namespace nerith::ostrel
