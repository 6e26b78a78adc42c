// State shared by the handler's roads; not for use outside this folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/edge_content.h"
#include "kelvo/pkg/crypto/crypto.h"
#include "ostapi/models/edge.h"
#include "ostapi/tarvocluster/client/v1/services.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "platform/errors/error.h"
#include "platform/http/client.h"
#include "platform/http/context.h"
#include "platform/logging/logger.h"

namespace nerith::auth::v1 {
class ClientService;
}  // namespace nerith::auth::v1
namespace nerith::models {
struct V1ServiceVersion;
struct V1ServiceManifest;
}  // namespace nerith::models
namespace nerith::ostapi::transport {
class Runtime;
}  // namespace nerith::ostapi::transport

namespace nerith::ostrel::v1 {
std::string EncryptionKey();
}  // namespace nerith::ostrel::v1

namespace nerith::ostrel::v1::internal {

struct PlatformState {
  std::mutex mu;
  std::string host;
  std::vector<std::string> schemes{"https"};
  std::shared_ptr<auth::v1::ClientService> auth_client;
};
PlatformState& State();

// The process-wide, non-re-entrant lock of the transport builders.
std::mutex& HandlerLock();

// A fresh runtime for the platform host and schemes, debug dumps on when
// PRINT_HTTP asks for them.
std::shared_ptr<ostapi::transport::Runtime> NewRuntime();

// The version in a service's latest-version answer (a YAML document); an
// empty version, logged, when the answer holds none.
Result<domain::Version> LatestVersionOf(const models::V1ServiceVersion* payload, const std::string& service);
// The manifests of a manifest answer; none, logged, when it holds none.
std::vector<domain::Manifest> ManifestsOf(const models::V1ServiceManifest* payload, const std::string& service);

// Decodes the "{cipher}" values of a whole answer with the process-wide
// encryption key; a failure is logged as the message followed by the error.
template <typename T>
Error DecodeModel(T& model, const char* message) {
  if (auto err = crypto::Decode(model, ::nerith::ostrel::v1::EncryptionKey())) {
    logging::Error(message, err);
    return err;
  }
  return Error();
}

// Gives an operation's parameters the handler's request context and client.
template <typename P>
void Prepare(P& params, const http::ContextPtr& ctx, const std::shared_ptr<http::Client>& client) {
  params->Context = ctx;
  params->HTTPClient = client;
}

// The decoding of a whole answer, as a policy of device reads.
inline auto Decoder(const char* message) {
  return [message](auto& model) { return DecodeModel(model, message); };
}
// No decoding, and errors returned as they are.
inline constexpr auto NoDecoding = [](const auto&) { return Error(); };
inline Error Unchanged(const Error& err) { return err; }

}  // namespace nerith::ostrel::v1::internal

namespace nerith::ostrel::v1 {

// The names the operation sources of this folder share.
namespace cluster = ::nerith::tarvocluster::v1;
using internal::DecodeModel;
using internal::Decoder;
using internal::NoDecoding;
using internal::Prepare;
using internal::Unchanged;

namespace internal {

// The parameters of a latest-version read, logged as both reads log them.
inline auto LatestVersionParams(const std::string& service, const std::string& device_id) {
  logging::Infof("Fetching latest version for service '{}'", service);
  auto params = cluster::NewV1ServiceVersionGetParams();
  params->ServiceName = service;
  if (!device_id.empty()) params->EdgeHostUID = device_id;
  return params;
}

// The parameters of a manifest read, logged as both reads log them.
inline auto ManifestParams(const std::string& service, const std::string& version, const std::string& resource_file,
                           const domain::ManifestAction& action, const std::string& device_id) {
  auto params = cluster::NewV1ServiceManifestGetParams();
  params->ServiceName = service;
  params->Version = version;
  params->Action = action;
  if (!device_id.empty()) params->EdgeHostUID = device_id;
  if (!resource_file.empty()) {
    logging::Infof("Fetching manifest from service {} and version '{}' for action {} with file name {}", service,
                   version, action, resource_file);
    params->ResourceFilename = resource_file;
  } else {
    logging::Infof("Fetching manifest of service {} and version '{}' for action {}", service, version, action);
  }
  return params;
}

// A failed manifest read: no manifests when a deletion finds none,
// otherwise the error, logged.
inline Result<std::vector<domain::Manifest>> ManifestFailure(const Error& err, const std::string& service,
                                                             const std::string& version,
                                                             const domain::ManifestAction& action) {
  if (action == domain::kManifestActionDelete && IsDeleteManifestNotExistError(err)) {
    return std::vector<domain::Manifest>{};
  }
  logging::Infof("Failed to fetch manifest for service '{}' and version {} for action '{}'. {}", service, version,
                 action, err);
  return Fail(err);
}

}  // namespace internal

template <typename Send, typename OnError, typename Decode>
auto V1OstrelRestHandler::deviceRead(const std::string& device_id, Send&& send, OnError&& on_error, Decode&& decode) {
  using Answer = std::invoke_result_t<Send&, cluster::ClientService&>;
  using Payload = std::remove_cvref_t<decltype(std::declval<Answer&>().value()->Payload)>;
  using Out = Result<Payload>;
  auto client = getClusterClient(kDeviceServiceName, device_id);
  if (!client) return Out(Fail(client.error()));
  auto res = send(**client);
  if (!res) {
    if (auto err = on_error(res.error())) return Out(Fail(err));
    return Out(Payload());
  }
  auto payload = (*res)->Payload;
  if (payload) {
    if (auto err = decode(*payload)) return Out(Fail(err));
  }
  return Out(std::move(payload));
}

}  // namespace nerith::ostrel::v1
