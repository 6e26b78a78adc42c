// The REST implementation of the platform handler, on the API-key road of
// the command line: every request carries the header "ApiKey", the project
// header "ProjectUid" and the query value "edgeHostID" of the handler's
// request context, and goes through the handler's one HTTP client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/user_data.h"
#include "pkg/service-handler/ostrel/ostrel.h"
#include "platform/http/client.h"
#include "platform/http/context.h"

namespace nerith::tarvocluster::v1 {
class ClientService;
}  // namespace nerith::tarvocluster::v1

namespace nerith::ostrel::v1 {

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

  // Sets the platform host (process-wide) and, with clientInit, prepares the
  // authentication client of the device road.
  void InitOstrelClient(const std::string& host, bool client_init);
  // Rebuilds the request context from DeviceId and ProjectUid.
  void RefreshContext();
  const http::ContextPtr& Context() const { return ctx_; }

 private:
  std::shared_ptr<tarvocluster::v1::ClientService> getClusterClientForCLi(const std::string& api_key);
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

// True when a manifest read for a deletion failed only because the manifest
// does not exist ("RequestError", "RepoFileNotFound", "StatusInternalServerError").
bool IsDeleteManifestNotExistError(const Error& err);

// PRINT_HTTP exactly "true", read once: every request and answer is dumped
// (credentials masked).
bool PrintHTTP();
// The host every handler of the process talks to (the latest constructed).
std::string PlatformHost();

}  // namespace nerith::ostrel::v1
