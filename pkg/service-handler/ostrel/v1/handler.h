// The REST implementation of the platform handler, on the API-key road of
// the command line: every request carries the header "ApiKey", the project
// header "ProjectUid" and the query value "edgeHostID" of the handler's
// request context, and goes through the handler's one HTTP client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/user_data.h"
#include "pkg/service-handler/ostrel/ostrel.h"
#include "platform/http/client.h"
#include "platform/http/context.h"

namespace nerith::tarvocluster::v1 {
class ClientService;
}  // namespace nerith::tarvocluster::v1
namespace nerith::event::v1 {
class ClientService;
}  // namespace nerith::event::v1
namespace nerith::models {
struct V1UserToken;
struct V1TarvoCluster;
struct V1TarvoClusterState;
struct V1TarvoClusterVariables;
struct V1EdgeNativeCloudConfig;
struct V1HybridEdgeNativeMachinePoolConfig;
struct V1ClusterCondition;
struct V1Event;
struct V1EdgeHostConfig;
struct V1EdgeHostHealth;
struct V1EdgeHostDevice;
struct V1TunnelConfiguration;
struct V1TarvoTunnelStatus;
struct V1AwsCloudConfig;
struct V1PackRegistry;
struct V1HelmRegistry;
struct V1OciRegistryEntity;
struct V1TarvoEdgeNativeClusterPairEntity;
struct V1TarvoClusterPairStatus;
}  // namespace nerith::models
namespace nerith::domain {
struct TwoNodeMeta;
}  // namespace nerith::domain

namespace nerith::ostrel::v1 {

// The service name of the device operations.
inline constexpr const char* kDeviceServiceName = "brume";

// The device token of the process: the login (or refresh) answer and the
// instant, by the handler's clock, at which it is due for renewal.
struct AuthToken {
  openapi::Ptr<models::V1UserToken> token;
  std::chrono::system_clock::time_point expiry;
};

class V1OstrelRestHandler : public OstrelHandler {
 public:
  std::string ProjectUid;
  std::string TenantId;
  std::string DeviceId;
  std::string ApiKey;
  std::string ServiceAuthToken;
  domain::ProxyConfig ProxyConfig;
  std::shared_ptr<http::Client> HttpClient;

  Error DownloadClusterPacksFromCLi(const std::string& cluster_uid, io::Writer& writer) override;
  Error DownloadClusterProfilePacksFromCLi(const std::string& profile_uid, io::Writer& writer) override;
  Error DownloadXqcCLI(io::Writer& writer, const std::string& name, const std::string& profile_uids,
                       const std::string& cloud_type) override;
  Result<domain::Version> GetLatestServiceVersionCLI(const std::string& service) override;
  Result<std::vector<domain::Manifest>> GetManifestsForCLI(const std::string& service, const std::string& version,
                                                           const std::string& resource_file,
                                                           const domain::ManifestAction& action) override;
  Result<std::vector<openapi::Ptr<models::V1ServiceImage>>> GetServiceImagesCLI(const std::string& version,
                                                                                bool fips) override;

  // Device road. The token check runs inside every device client builder
  // while the handler lock is held.
  // True when the token check passes and the platform answers a ping.
  bool IsConnected() override;
  // The identity-service token for a cluster ("{cipher}" values decoded).
  Result<std::string> GetPellowAuthTokenFromOstrel(const std::string& cluster_uid,
                                                   const http::ContextPtr& ctx) override;
  // The current device token's text, after the token check.
  Result<std::string> GetAuthTokenString(const std::string& service, const std::string& device_id) override;
  // Forgets the device token; the next check logs in anew.
  void ResetToken() override;
  // The token check, at most five attempts five seconds apart. The caller
  // holds the handler lock.
  Error ValidateAuthToken(const std::string& service, const std::string& device_id);
  // A new login; on success the token becomes the current one. The caller
  // holds the handler lock (as for the two below).
  Result<AuthToken> GetNewAuthToken(const std::string& service, const std::string& device_id);
  // Renews the given token; refused as "UnauthorizedAccess", logs in anew.
  Error RefreshAuthToken(const std::string& token, const std::string& service, const std::string& device_id);
  // The platform's encryption key for the service, asked with the token.
  Result<std::string> GetEncryptionKey(const std::string& service, const AuthToken& token);

  // Device operations. Reads whose errors pass through the error mapping
  // answer nothing and no error for a missing resource and after a new login
  // that an "UnauthorizedAccess" answer asked for.
  Result<openapi::Ptr<models::V1TarvoCluster>> GetTarvoCluster(const std::string& uid) override;
  Result<openapi::Ptr<models::V1TarvoClusterState>> GetTarvoClusterStatus(const std::string& uid) override;
  Result<std::vector<openapi::Ptr<models::V1TarvoClusterVariables>>> GetTarvoClusterVariables(
      const std::string& uid) override;
  Result<openapi::Ptr<models::V1EdgeNativeCloudConfig>> GetEdgeNativeCloudConfig(const std::string& uid) override;
  Result<openapi::Ptr<models::V1HybridEdgeNativeMachinePoolConfig>> GetHybridMachinePool(
      const std::string& config_uid, const std::string& pool_name) override;
  Result<std::vector<openapi::Ptr<models::V1ServiceImage>>> GetServiceImages(const std::string& version,
                                                                             bool fips) override;
  Error DownloadClusterPacks(const std::string& cluster_uid, io::Writer& writer) override;
  Result<std::string> GetKubeconfig(const std::string& cluster_uid) override;
  Result<std::string> GetAdminTokenKubeconfig(const std::string& cluster_uid) override;
  Error PutTarvoClusterStatusCondition(const std::string& cluster_uid,
                                       const models::V1ClusterCondition& condition) override;
  Error UpdateClusterStatus(const std::string& cluster_uid, const std::string& reason, const std::string& status,
                            const std::string& condition_type) override;
  Error RejectClusterPair(const std::string& pairing_uid, const std::string& registration_token) override;
  Result<std::string> GetPellowAuthTokenFromOstrelForClusterPair(const std::string& pairing_uid,
                                                                 const std::string& registration_token) override;
  Error PromoteEdgeNativeCloudConfig(const domain::TwoNodeMeta& meta) override;
  Error PublishApplianceEvent(const std::string& message, const std::string& reason) override;
  Error PutEvent(const models::V1Event& event) override;
  Error PutBulkEvents(const std::vector<openapi::Ptr<models::V1Event>>& events) override;
  Error PingOstrelEndpoint() override;
  // IsResourceNotFoundError below, as an operation of the interface.
  bool IsResourceNotFoundError(const Error& err) override;
  Result<openapi::Ptr<models::V1EdgeHostConfig>> GetEdgeHostDeviceConfig() override;
  // Nothing for a host the platform does not know ("ResourceNotFound").
  Error PublishHeartbeat(const models::V1EdgeHostHealth& health) override;
  // The edge host record of this device, or of the given device id (whose
  // token check it is).
  Result<openapi::Ptr<models::V1EdgeHostDevice>> GetEdgeHostDevice() override;
  Result<openapi::Ptr<models::V1EdgeHostDevice>> GetEdgeHostDeviceByID(const std::string& id) override;
  // Registers the host anonymously; on success the handler takes the tenant
  // and project of the answer and rebuilds its request context.
  Result<openapi::Ptr<models::V1EdgeHostDevice>> PairEdgeHostDevice(const models::V1EdgeHostDevice& device) override;
  // Nothing for a host the platform does not know or has not registered.
  Error UpdateEdgeDeviceInfo(const models::V1EdgeHostDevice& device) override;
  // The tunnel servers; the argument is not used (the token check is for
  // this device).
  Result<openapi::Ptr<models::V1TunnelConfiguration>> GetTunnelConfig(const std::string& edge_host_uid) override;
  // Nothing for a host the platform does not know ("ResourceNotFound").
  Error PublishSSHTunnelStatus(const models::V1TarvoTunnelStatus& status) override;
  Result<openapi::Ptr<models::V1AwsCloudConfig>> GetAwsCloudConfig(const std::string& uid) override;
  // Registry records with their password decoded on its own.
  Result<openapi::Ptr<models::V1PackRegistry>> GetPackServerCredential(const std::string& uid) override;
  Result<openapi::Ptr<models::V1HelmRegistry>> GetHelmServerCredential(const std::string& uid) override;
  Result<openapi::Ptr<models::V1OciRegistryEntity>> GetOCIServerCredential(const std::string& uid) override;
  // The pack registry record as the platform answers it (nothing decoded).
  Result<openapi::Ptr<models::V1PackRegistry>> GetPackRegistry(const std::string& uid);
  // A new pairing (anonymous); its uid.
  Result<std::string> CreateClusterPair(const models::V1TarvoEdgeNativeClusterPairEntity& pair) override;
  Result<openapi::Ptr<models::V1TarvoClusterPairStatus>> GetClusterPairStatus(
      const std::string& pairing_uid, const std::string& registration_token) override;
  Result<domain::Version> GetLatestServiceVersion(const std::string& service) override;
  Result<std::vector<domain::Manifest>> GetManifests(const std::string& service, const std::string& version,
                                                     const std::string& resource_file,
                                                     const domain::ManifestAction& action) override;

  // Sets the platform host (process-wide) and, with clientInit, prepares the
  // authentication client of the device road.
  void InitOstrelClient(const std::string& host, bool client_init);
  // Rebuilds the request context from DeviceId and ProjectUid.
  void RefreshContext();
  const http::ContextPtr& Context() const { return ctx_; }

 private:
  std::shared_ptr<tarvocluster::v1::ClientService> getClusterClientForCLi(const std::string& api_key);
  Result<std::shared_ptr<tarvocluster::v1::ClientService>> getClusterClient(const std::string& service,
                                                                            const std::string& device_id);
  Result<std::shared_ptr<event::v1::ClientService>> getEventClient(const std::string& service,
                                                                   const std::string& device_id);
  std::shared_ptr<tarvocluster::v1::ClientService> getClusterClientForEncryptionKey(const std::string& service,
                                                                                    const AuthToken& token);
  std::shared_ptr<tarvocluster::v1::ClientService> getAnonymousClusterClient();
  Error getNewAuthToken(const std::string& service, const std::string& device_id);
  Error refreshAuthToken(const std::string& service, const std::string& device_id);
  Error getEncryptionKey(const std::string& service, const AuthToken& token);
  Error handleError(const Error& err);
  // The error policy of the reads whose errors pass through the mapping.
  auto mappedErrors() {
    return [this](const Error& err) { return handleError(err); };
  }
  // One device read: the device client for device_id (after the token
  // check), the request that `send` makes with it, the policy `on_error`
  // for a failed request (an empty error answers no record and no error)
  // and the decoding of the record answered. Defined in internal.h.
  template <typename Send, typename OnError, typename Decode>
  auto deviceRead(const std::string& device_id, Send&& send, OnError&& on_error, Decode&& decode);
  Result<std::string> decodeKubeconfig(std::string text);
  http::ContextPtr ctx_;
};

// A handler for the platform at host (with an optional ":port"). Never fails.
std::shared_ptr<V1OstrelRestHandler> NewV1OstrelRestHandler(const std::string& device_id, const std::string& host,
                                                            bool insecure, const std::string& api_key,
                                                            const std::string& project_uid, bool client_init,
                                                            const domain::ProxyConfig& proxy,
                                                            const std::vector<std::string>& ca_certs);

// The handler's HTTP client: with an API key, proxies from the environment
// and TLS verified unless insecure; without one, the proxy record and the
// extra authorities as well. No overall time limit.
std::shared_ptr<http::Client> GetHttpClient(const domain::ProxyConfig& proxy, const std::vector<std::string>& ca_certs,
                                            bool insecure, const std::string& api_key);

// Test seams of the device road: the clock of the token ages and the wait
// between two token-check attempts (empty functions restore the defaults).
void SetClock(std::function<std::chrono::system_clock::time_point()> now);
void SetAuthRetrySleeper(std::function<void(std::chrono::nanoseconds)> sleep);
// The process-wide device token and encryption key.
std::optional<AuthToken> CurrentToken();
void SetCurrentToken(std::optional<AuthToken> token);
std::string EncryptionKey();
// Forgets token and key, as in a fresh process.
void ClearDeviceState();

// "Code: %s, Msg: %s, Ref: %s, Details: %v" of the error's server record.
std::string ToErrMsg(const Error& err);
// True for the codes "ResourceNotFound" and "Not Found".
bool IsResourceNotFoundError(const Error& err);

// True when a manifest read for a deletion failed only because the manifest
// does not exist ("RequestError", "RepoFileNotFound", "StatusInternalServerError").
bool IsDeleteManifestNotExistError(const Error& err);

// PRINT_HTTP exactly "true", read once: every request and answer is dumped
// (credentials masked).
bool PrintHTTP();
// The host every handler of the process talks to (the latest constructed).
std::string PlatformHost();

}  // namespace nerith::ostrel::v1
