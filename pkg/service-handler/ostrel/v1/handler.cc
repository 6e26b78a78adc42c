/*
 * Builds the platform's REST handler and carries out its API-key operations: pack and definition
 * downloads, service versions, manifests and images. Host, schemes and authentication client are
 * process-wide and guarded by State().mu, so the handler constructed last decides the host for
 * clients built afterwards. Each API-key operation obtains a fresh client from
 * getClusterClientForCLi, adds the handler's context and HTTP client to its params, sends the
 * request, and returns the error or the unpacked payload. The context is a snapshot of DeviceId
 * and ProjectUid, so RefreshContext must run after either changes.
 */
#include "pkg/service-handler/ostrel/v1/handler.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/auth/client/v1/v1_client.h"
#include "ostapi/models/base.h"
#include "ostapi/models/clusters.h"
#include "ostapi/models/edge.h"
#include "ostapi/tarvocluster/client/v1/clusters.h"
#include "ostapi/tarvocluster/client/v1/profiles.h"
#include "ostapi/tarvocluster/client/v1/services.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/fs/fs.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "pkg/store/store.h"
#include "pkg/utils/http_utils.h"
#include "platform/logging/logger.h"
#include "platform/openapi/formats.h"

namespace nerith::ostrel::v1 {

namespace transport = ::nerith::ostapi::transport;

namespace internal {

// Built on first use, which the language makes thread-safe and independent of static
// initialisation order. That covers construction only: the fields read or written here are
// accessed under the state's own mu.
PlatformState& State() {
  static PlatformState s;
  return s;
}

// Separate from State().mu. getClusterClientForCLi takes this lock first and State().mu inside it,
// so code that needs both must keep that order or risk a deadlock.
std::mutex& HandlerLock() {
  static std::mutex mu;
  return mu;
}

// Copies host and schemes under the lock and builds the runtime outside it. A runtime therefore
// keeps the host it was built with, even if another handler sets a new one. Callers must not hold
// State().mu, which is taken here.
std::shared_ptr<transport::Runtime> NewRuntime() {
  std::string host;
  std::vector<std::string> schemes;
  {
    std::lock_guard sl(State().mu);
    host = State().host;
    schemes = State().schemes;
  }
  auto rt = transport::New(host, "", schemes);
  if (PrintHTTP()) rt->Debug = true;
  return rt;
}

// Parses the version record held as YAML text. Missing or empty content gives a default Version
// and no error, just a log line, so callers must check the fields; malformed YAML gives an error.
// For example, the content "version: 4.2.1" sets Version to "4.2.1" and leaves BuildId and
// MajorVersion at their defaults.
Result<domain::Version> LatestVersionOf(const models::V1ServiceVersion* payload, const std::string& service) {
  if (payload && payload->spec && payload->spec->latestVersion && !payload->spec->latestVersion->content.empty()) {
    domain::Version v;
    try {
      YAML::Node doc = YAML::Load(payload->spec->latestVersion->content);
      if (doc.IsMap()) {
        // Absent keys are skipped. A key that holds a list or mapping makes the string conversion
        // throw, which ends in the catch below.
        if (doc["version"]) v.Version = doc["version"].as<std::string>();
        if (doc["buildId"]) v.BuildId = doc["buildId"].as<std::string>();
        if (doc["majorVersion"]) v.MajorVersion = doc["majorVersion"].as<std::string>();
      } else if (!doc.IsNull()) {
        // Thrown so that a bare scalar or a list takes the same log-and-fail path as a syntax
        // error. A null document, such as content made up of comments alone, passes and yields the
        // default Version.
        throw YAML::Exception(doc.Mark(), "the document is not a mapping");
      }
    } catch (const YAML::Exception& e) {
      auto err = Error::Format("yaml: {}", e.what());
      logging::Errorf("failed to unmarshal content yaml {}", err);
      return Fail(err);
    }
    return v;
  }
  logging::Errorf("failed to get latest version for service {} as content is empty", service);
  return domain::Version{};
}

std::vector<domain::Manifest> ManifestsOf(const models::V1ServiceManifest* payload, const std::string& service) {
  std::vector<domain::Manifest> out;
  if (payload && payload->spec && !payload->spec->manifests.empty()) {
    for (const auto& m : payload->spec->manifests) {
      // Null entries are dropped, so the result can be shorter than the platform's list; the order
      // of the rest is kept.
      if (!m) continue;
      // Filled by position, content before name. Both are strings, so swapping them would still
      // compile.
      out.push_back({m->content, m->name});
    }
    return out;
  }
  logging::Infof("failed to get latest manifest for service {} as content is empty", service);
  return out;
}

}  // namespace internal

using internal::HandlerLock;
using internal::State;

namespace {

// Strips whitespace at both ends and keeps it inside: " a b " becomes "a b", and a blank string
// becomes empty. The cast to unsigned char is needed because std::isspace is undefined for
// negative char values.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool PrintHTTP() {
  static const bool on = [] {
    const char* v = std::getenv("PRINT_HTTP");
    // The null test comes first because a string_view must not be built from a null pointer, which
    // getenv returns for an unset variable.
    return v && std::string_view(v) == "true";
  }();
  return on;
}

std::string PlatformHost() {
  std::lock_guard lk(State().mu);
  return State().host;
}

std::shared_ptr<http::Client> GetHttpClient(const domain::ProxyConfig& proxy, const std::vector<std::string>& ca_certs,
                                            bool insecure, const std::string& api_key) {
  std::shared_ptr<http::RoundTripper> t;
  // With an API key, the proxy record and ca_certs are ignored even when they are filled in.
  if (!api_key.empty()) {
    t = http::NewTransport({.proxy = utils::GetHttpProxyFunc({}, {}, {}), .tls = {.insecure_skip_verify = insecure}});
  } else {
    t = utils::GetHttpTransport(proxy.HTTPProxy, proxy.HTTPSProxy, proxy.NoProxy, ca_certs, insecure);
  }
  return std::make_shared<http::Client>(t);
}

std::shared_ptr<V1OstrelRestHandler> NewV1OstrelRestHandler(const std::string& device_id, const std::string& host,
                                                           bool insecure, const std::string& api_key,
                                                           const std::string& project_uid, bool client_init,
                                                           const domain::ProxyConfig& proxy,
                                                           const std::vector<std::string>& ca_certs) {
  auto h = std::make_shared<V1OstrelRestHandler>();
  h->HttpClient = GetHttpClient(proxy, ca_certs, insecure, api_key);
  h->DeviceId = device_id;
  h->ProjectUid = project_uid;
  h->ApiKey = api_key;
  // Needs DeviceId and ProjectUid, so it comes after both assignments.
  h->RefreshContext();
  if (api_key.empty()) {
    // The device road logs in with the service token of the device store.
    auto token = store::AuthToken(fs::FS());
    // A missing token does not stop construction: ServiceAuthToken stays empty and the handler is
    // still returned.
    if (token) {
      h->ServiceAuthToken = *token;
    } else {
      std::string exe;
      if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        // Arguments in this file are separated by NUL bytes, so stopping at the first one leaves
        // just the program path.
        for (int c; (c = std::fgetc(f)) != EOF && c != '\0';) exe.push_back(static_cast<char>(c));
        std::fclose(f);
      }
      // Keeps the part after the last slash: for "/opt/bin/nerith-agent" the slash is at 8, so the
      // text from 9 on is "nerith-agent". A path without a slash is kept whole. If the file could
      // not be opened the name is empty, and the error is logged.
      exe = exe.substr(exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/') + 1);
      if (exe != "nerith-agent") logging::Errorf("service auth token not available: {}", token.error());
    }
  }
  h->InitOstrelClient(host, client_init);
  return h;
}

void V1OstrelRestHandler::RefreshContext() {
  auto ctx = http::Context::WithValue(http::Context::Background(), transport::CustomQueryParamsKey(),
                                      transport::QueryValues{{"edgeHostID", DeviceId}});
  // Without a project the header is left out, not sent empty. As the context starts again from
  // Background, an earlier project header does not survive.
  if (!ProjectUid.empty()) {
    ctx = http::Context::WithValue(ctx, transport::CustomHeadersKey(), transport::Values{{{"ProjectUid", ProjectUid}}});
  }
  ctx_ = ctx;
}

void V1OstrelRestHandler::InitOstrelClient(const std::string& host, bool client_init) {
  {
    std::lock_guard lk(State().mu);
    State().schemes = {"https"};
    State().host = host;
  }
  // The host is already stored by now, even when no authentication client is wanted; an existing
  // auth_client is then left as it is.
  if (!client_init) return;
  // NewRuntime reads the host set above and takes State().mu itself, which is why the lock is
  // released before this call and taken again to store the client.
  auto client = ::nerith::auth::v1::New(internal::NewRuntime(), &openapi::DefaultFormats());
  std::lock_guard lk(State().mu);
  State().auth_client = std::move(client);
}

std::shared_ptr<cluster::ClientService> V1OstrelRestHandler::getClusterClientForCLi(const std::string& api_key) {
  std::lock_guard lk(HandlerLock());
  auto rt = internal::NewRuntime();
  // Set on the runtime, so the operations need not add the key to their own params.
  rt->DefaultAuthentication = transport::HeaderAuth("ApiKey", api_key);
  return cluster::New(rt, &openapi::DefaultFormats());
}

Error V1OstrelRestHandler::DownloadClusterProfilePacksFromCLi(const std::string& profile_uid, io::Writer& writer) {
  auto client = getClusterClientForCLi(ApiKey);
  auto params = cluster::NewV1ClusterProfilesUIDXqcDownloadParams();
  params->UID = profile_uid;
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1ClusterProfilesUIDXqcDownload(params, writer);
  return res ? Error() : res.error();
}

Error V1OstrelRestHandler::DownloadClusterPacksFromCLi(const std::string& cluster_uid, io::Writer& writer) {
  auto client = getClusterClientForCLi(ApiKey);
  auto params = cluster::NewV1TarvoClustersUIDDownloadParams();
  params->UID = cluster_uid;
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1TarvoClustersUIDDownload(params, writer);
  return res ? Error() : res.error();
}

// Builds a cluster definition from a comma-separated list of profile uids and streams the answer
// to writer. No piece is dropped: "a1, b2" gives "a1" and "b2", while an empty string gives one
// entry with an empty uid.
Error V1OstrelRestHandler::DownloadXqcCLI(io::Writer& writer, const std::string& name, const std::string& profile_uids,
                                          const std::string& cloud_type) {
  auto client = getClusterClientForCLi(ApiKey);
  models::V1ClusterDefinitionSpecEntity spec;
  spec.cloudType = cloud_type.empty() ? std::string("edge-native") : cloud_type;
  spec.profiles.SetPresent();
  std::string_view rest = profile_uids;
  for (;;) {
    auto comma = rest.find(',');
    models::V1ClusterDefinitionProfileEntity entry;
    entry.uid = Trim(rest.substr(0, comma));
    spec.profiles.push_back(openapi::Ptr<models::V1ClusterDefinitionProfileEntity>::Of(std::move(entry)));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  models::V1ObjectMetaInputEntity meta;
  meta.name = name;
  models::V1ClusterDefinitionEntity body;
  body.metadata = openapi::Ptr<models::V1ObjectMetaInputEntity>::Of(std::move(meta));
  body.spec = openapi::Ptr<models::V1ClusterDefinitionSpecEntity>::Of(std::move(spec));
  auto params = cluster::NewV1TarvoClustersXqcDownloadParams();
  params->Body = openapi::Ptr<models::V1ClusterDefinitionEntity>::Of(std::move(body));
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1TarvoClustersXqcDownload(params, writer);
  return res ? Error() : res.error();
}

Result<domain::Version> V1OstrelRestHandler::GetLatestServiceVersionCLI(const std::string& service) {
  auto client = getClusterClientForCLi(ApiKey);
  auto params = internal::LatestVersionParams(service, DeviceId);
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1ServiceVersionGet(params);
  if (!res) {
    logging::Errorf("Failed to fetch latest version for service '{}'. {}", service, res.error());
    return Fail(res.error());
  }
  // Success does not promise a version: a null payload or empty content comes back as a default
  // Version.
  return internal::LatestVersionOf((*res)->Payload.get(), service);
}

Result<std::vector<domain::Manifest>> V1OstrelRestHandler::GetManifestsForCLI(const std::string& service,
                                                                              const std::string& version,
                                                                              const std::string& resource_file,
                                                                              const domain::ManifestAction& action) {
  logging::Infof("Fetching manifest for service {} and version {} for action {}", service, version, action);
  auto client = getClusterClientForCLi(ApiKey);
  logging::Infof("Fetching manifest of service {} and version '{}' for action {}", service, version, action);
  auto params = internal::ManifestParams(service, version, resource_file, action, DeviceId);
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1ServiceManifestGet(params);
  // The request error is not returned directly; ManifestFailure picks the answer from the error,
  // service, version and action.
  if (!res) return internal::ManifestFailure(res.error(), service, version, action);
  return internal::ManifestsOf((*res)->Payload.get(), service);
}

Result<std::vector<openapi::Ptr<models::V1ServiceImage>>> V1OstrelRestHandler::GetServiceImagesCLI(
    const std::string& version, bool fips) {
  auto client = getClusterClientForCLi(ApiKey);
  auto params = cluster::NewV1ServicesImagesGetParams();
  params->CloudTypes = "edge-native";
  params->IsFipsEnabled = fips;
  // An empty version leaves the parameter unset instead of sending an empty value.
  if (!version.empty()) params->Version = version;
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1ServicesImagesGet(params);
  if (!res) {
    logging::Error("Failed to get service images", res.error());
    return Fail(res.error());
  }
  std::vector<openapi::Ptr<models::V1ServiceImage>> out;
  const auto& payload = (*res)->Payload;
  // A missing payload yields an empty list and no error. Entries are taken over as they are,
  // without the null filter that ManifestsOf applies.
  if (payload) out.assign(payload->serviceImages.begin(), payload->serviceImages.end());
  return out;
}

// Judges by the code alone and cannot tell which action was under way, so it is meaningful only
// after a manifest read for a deletion. "ResourceNotFound", for instance, gives false.
bool IsDeleteManifestNotExistError(const Error& err) {
  auto code = ostapi::apiutil::ToV1ErrorObj(err)->Code;
  return code == "RequestError" || code == "RepoFileNotFound" || code == "StatusInternalServerError";
}

}  // namespace nerith::ostrel::v1
