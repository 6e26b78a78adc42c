// The device operations of the platform handler and their error mapping.
#include <chrono>

#include "domain/two_node.h"
#include "kelvo/pkg/crypto/crypto.h"
#include "ostapi/apiutil/transport/response.h"
#include "ostapi/apiutil/transport/v1_error.h"
#include "ostapi/event/client/v1/events.h"
#include "ostapi/event/client/v1/v1_client.h"
#include "ostapi/models/base.h"
#include "ostapi/models/clusters.h"
#include "ostapi/models/devicerequests.h"
#include "ostapi/models/edge.h"
#include "ostapi/models/edgehosts.h"
#include "ostapi/models/edgenative.h"
#include "ostapi/models/models.h"
#include "ostapi/models/profilerequests.h"
#include "ostapi/tarvocluster/client/v1/cloudconfigs.h"
#include "ostapi/tarvocluster/client/v1/clusterdevice.h"
#include "ostapi/tarvocluster/client/v1/clusters.h"
#include "ostapi/tarvocluster/client/v1/edgehosts.h"
#include "ostapi/tarvocluster/client/v1/health.h"
#include "ostapi/tarvocluster/client/v1/pairing.h"
#include "ostapi/tarvocluster/client/v1/services.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "platform/io/io.h"
#include "platform/logging/logger.h"

namespace nerith::ostrel::v1 {

namespace eventc = ::nerith::event::v1;
namespace transport = ::nerith::ostapi::transport;


// Carries out the device's reads, reports and downloads against the platform. The usual path gets
// a client through the token check, fills the parameters, hands context and HTTP client to
// Prepare, sends the request and decodes the payload before passing it on. Pairing calls and the
// plain ping take an anonymous client and skip the token check. Some reads send their errors
// through handleError, which can turn a failure into an empty result, while other operations
// return the error as it came. Decoding relies on the encryption key that the token check has
// stored, so the client has to be obtained first.
std::string ToErrMsg(const Error& err) {
  auto e = ostapi::apiutil::ToV1ErrorObj(err);
  return fmt::format("Code: {}, Msg: {}, Ref: {}, Details: {}", e->Code, e->Message, e->Ref,
                     transport::DetailsText(e->Details));
}

// Two codes count as missing, "ResourceNotFound" and "Not Found". An empty error is not a missing
// resource and gives false before the conversion is tried.
bool IsResourceNotFoundError(const Error& err) {
  if (!err) return false;
  auto code = ostapi::apiutil::ToV1ErrorObj(err)->Code;
  return code == "ResourceNotFound" || code == "Not Found";
}

// The full qualification is needed: the bare name would find this method again and recurse without
// end.
bool V1OstrelRestHandler::IsResourceNotFoundError(const Error& err) {
  return ::nerith::ostrel::v1::IsResourceNotFoundError(err);
}

// Sorts a failed request into three outcomes. "UnauthorizedAccess" triggers a new login and gives
// no error if that works; "ResourceNotFound" gives no error at once; other codes come back as a
// new error built from the message text. The failed request is not sent again here, so after a
// successful login the caller still has no data and answers with an empty result.
Error V1OstrelRestHandler::handleError(const Error& err) {
  auto code = ostapi::apiutil::ToV1ErrorObj(err)->Code;
  if (code == "UnauthorizedAccess") {
    logging::Info("Getting new auth token");
    // Callers reach this point after getClusterClient has released the lock. It is taken again
    // because the login replaces the token and key that other operations share.
    std::lock_guard lk(internal::HandlerLock());
    if (auto lerr = getNewAuthToken(kDeviceServiceName, DeviceId)) {
      logging::Errorf("failed to get edge auth token {}", lerr);
      return lerr;
    }
    return Error();
  }
  if (code == "ResourceNotFound") return Error();
  return Error::New(ToErrMsg(err));
}

// The request is a lambda that deviceRead runs with the client. It captures uid and the handler by
// reference, so it must run before this method returns and must not be stored. The last two
// arguments are the treatment of errors and the decoding of the record.
Result<openapi::Ptr<models::V1TarvoCluster>> V1OstrelRestHandler::GetTarvoCluster(const std::string& uid) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1TarvoClustersGetParams();
        params->UID = uid;
        params->IncludeNonTarvoLabels = true;
        params->ResolvePackValues = true;
        params->timeout = std::chrono::nanoseconds(0);
        Prepare(params, ctx_, HttpClient);
        return c.V1TarvoClustersGet(params);
      },
      mappedErrors(), Decoder("Failed to decode TarvoCluster"));
}

// The answer wraps the state in a larger entity: the whole entity is decoded, then its status part
// alone is returned. An empty pointer without error can mean a missing cluster, a missing payload,
// or a refused token that has just been replaced, so callers have to test the pointer.
Result<openapi::Ptr<models::V1TarvoClusterState>> V1OstrelRestHandler::GetTarvoClusterStatus(const std::string& uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1TarvoClustersUIDStatusParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1TarvoClustersUIDStatus(params);
  if (!res) {
    // No error from handleError means the failure was absorbed, and the empty pointer below stands
    // for it.
    if (auto err = handleError(res.error())) return Fail(err);
    return openapi::Ptr<models::V1TarvoClusterState>();
  }
  auto payload = (*res)->Payload;
  if (!payload) return openapi::Ptr<models::V1TarvoClusterState>();
  // Has to precede the return, since the status handed out is part of the payload decoded here.
  if (auto err = DecodeModel(*payload, "Failed to decode TarvoClusterStatusEntity")) return Fail(err);
  return payload->status;
}

// Returns the variables as a list. An empty list does not prove that the cluster has none: a
// missing cluster, or a refused token followed by a successful login, gives the same answer.
Result<std::vector<openapi::Ptr<models::V1TarvoClusterVariables>>> V1OstrelRestHandler::GetTarvoClusterVariables(
    const std::string& uid) {
  using Out = std::vector<openapi::Ptr<models::V1TarvoClusterVariables>>;
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1TarvoClustersUIDVariablesGetParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1TarvoClustersUIDVariablesGet(params);
  if (!res) {
    if (auto err = handleError(res.error())) return Fail(err);
    return Out{};
  }
  Out out((*res)->Payload.begin(), (*res)->Payload.end());
  for (auto& v : out) {
    // Null entries are skipped by the decoding but stay in the list, so its length matches the
    // answer and callers must expect nulls.
    if (!v) continue;
    // One entry that cannot be decoded fails the whole call; the entries already decoded are not
    // returned.
    if (auto err = DecodeModel(*v, "Failed to decode TarvoClusterVariables")) return Fail(err);
  }
  return out;
}

// Passes Unchanged for the errors where GetTarvoCluster passes mappedErrors(), so the two reads do
// not share their error treatment.
Result<openapi::Ptr<models::V1EdgeNativeCloudConfig>> V1OstrelRestHandler::GetEdgeNativeCloudConfig(
    const std::string& uid) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1CloudConfigsEdgeNativeGetParams();
        params->ConfigUID = uid;
        Prepare(params, ctx_, HttpClient);
        return c.V1CloudConfigsEdgeNativeGet(params);
      },
      Unchanged, Decoder("Failed to decode EdgeNativeCloudConfig"));
}

// The pool is addressed by two values, the uid of the cloud configuration and the pool's name
// within it. Errors get the same treatment as in GetEdgeNativeCloudConfig.
Result<openapi::Ptr<models::V1HybridEdgeNativeMachinePoolConfig>> V1OstrelRestHandler::GetHybridMachinePool(
    const std::string& config_uid, const std::string& pool_name) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1AwsCloudConfigsEdgeNativeMachinePoolGetParams();
        params->ConfigUID = config_uid;
        params->MachinePoolName = pool_name;
        Prepare(params, ctx_, HttpClient);
        return c.V1AwsCloudConfigsEdgeNativeMachinePoolGet(params);
      },
      Unchanged, Decoder("Failed to decode AwsCloudConfigsEdgeNativeMachinePool"));
}

// Asks for the images of the "edge-native" cloud type, whatever the caller's cluster is. Failures
// are logged and returned without handleError, so here a missing resource is an error and not an
// empty list.
Result<std::vector<openapi::Ptr<models::V1ServiceImage>>> V1OstrelRestHandler::GetServiceImages(
    const std::string& version, bool fips) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1ServicesImagesGetParams();
  params->CloudTypes = "edge-native";
  params->IsFipsEnabled = fips;
  // An empty version is left out of the request instead of being sent as an empty value.
  if (!version.empty()) params->Version = version;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1ServicesImagesGet(params);
  if (!res) {
    logging::Error("Failed to get service images", res.error());
    return Fail(res.error());
  }
  std::vector<openapi::Ptr<models::V1ServiceImage>> out;
  auto payload = (*res)->Payload;
  // An answer without payload is not a failure; it gives an empty list.
  if (payload) {
    if (auto err = DecodeModel(*payload, "Failed to decode ServiceImages")) return Fail(err);
    out.assign(payload->serviceImages.begin(), payload->serviceImages.end());
  }
  return out;
}

// The export goes into the caller's writer during the request and is not decoded here. The
// returned error is what tells a finished download from a broken one, so callers must look at it
// before using what was written.
Error V1OstrelRestHandler::DownloadClusterPacks(const std::string& cluster_uid, io::Writer& writer) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1TarvoClustersUIDDownloadParams();
  params->UID = cluster_uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1TarvoClustersUIDDownload(params, writer);
  if (!res) {
    logging::Error(res.error(), "Failed to download cluster export from ostrel");
    return res.error();
  }
  return Error();
}

// Removes up to two layers, in this order: first the encryption, then base64. For example,
// "YXBpVmVyc2lvbg==" becomes "apiVersion". When the text is not base64 it is returned as it is
// after the first step, so both forms are accepted.
Result<std::string> V1OstrelRestHandler::decodeKubeconfig(std::string text) {
  // Works on the by-value copy in place. The key is there because both callers have obtained a
  // device client first, and that check fails without a key.
  if (auto err = crypto::Decode(text, EncryptionKey())) {
    logging::Error("Failed to decode Kubeconfig", err);
    return Fail(err);
  }
  if (auto raw = crypto::DecodeBase64(text)) return *raw;
  return text;
}

// Returns the kubeconfig as plain text. Request errors are returned as they came, without
// handleError, so a missing cluster is an error here and not an empty text.
Result<std::string> V1OstrelRestHandler::GetKubeconfig(const std::string& cluster_uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  logging::Infof("Get kubeconfig from ostrel for cluster {}", cluster_uid);
  auto params = cluster::NewV1TarvoClustersUIDKubeConfigParams();
  params->UID = cluster_uid;
  params->Frp = false;
  Prepare(params, ctx_, HttpClient);
  // The body is collected in memory instead of being streamed on, since decodeKubeconfig needs the
  // whole text at once.
  io::StringWriter body;
  auto res = (*client)->V1TarvoClustersUIDKubeConfig(params, body);
  if (!res) {
    logging::Error(res.error(), "Failed to get kubeconfig from ostrel");
    return Fail(res.error());
  }
  logging::Info("Got kubeconfig from ostrel");
  return decodeKubeconfig(body.str());
}

// Runs the same steps as GetKubeconfig against the token kubeconfig request, and shares
// decodeKubeconfig, so a change to the decoding affects both.
Result<std::string> V1OstrelRestHandler::GetAdminTokenKubeconfig(const std::string& cluster_uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  logging::Infof("Get admin token kubeconfig from ostrel for cluster {}", cluster_uid);
  auto params = cluster::NewV1TarvoClustersUIDTokenKubeConfigGetParams();
  params->UID = cluster_uid;
  Prepare(params, ctx_, HttpClient);
  io::StringWriter body;
  auto res = (*client)->V1TarvoClustersUIDTokenKubeConfigGet(params, body);
  if (!res) {
    logging::Error(res.error(), "Failed to get admin token kubeconfig from ostrel");
    return Fail(res.error());
  }
  logging::Info("Got admin token kubeconfig from ostrel");
  return decodeKubeconfig(body.str());
}

// Sends the condition as the caller filled it, times included; UpdateClusterStatus is the variant
// that sets them. An error is returned without handleError, so an unknown cluster is reported to
// the caller.
Error V1OstrelRestHandler::PutTarvoClusterStatusCondition(const std::string& cluster_uid,
                                                          const models::V1ClusterCondition& condition) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1TarvoClustersUpdateStatusConditionParams();
  params->UID = cluster_uid;
  params->Body = openapi::Ptr<models::V1ClusterCondition>::Of(condition);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1TarvoClustersUpdateStatusCondition(params);
  return res ? Error() : res.error();
}

Error V1OstrelRestHandler::UpdateClusterStatus(const std::string& cluster_uid, const std::string& reason,
                                               const std::string& status, const std::string& condition_type) {
  // Cut down to whole seconds, so 1700000000.9 becomes 1700000000. This is the system clock
  // itself; a clock set through SetClock has no effect here.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  models::V1ClusterCondition c;
  c.reason = reason;
  c.status = status;
  c.type = condition_type;
  c.lastProbeTime = models::V1Time::FromUnix(now.count());
  // Both times get the one value read above, so they cannot differ by a second within a condition.
  c.lastTransitionTime = c.lastProbeTime;
  return PutTarvoClusterStatusCondition(cluster_uid, c);
}

// Uses the anonymous client: the registration token in the body identifies the request, so no
// device login is needed and a failing token check cannot block the rejection.
Error V1OstrelRestHandler::RejectClusterPair(const std::string& pairing_uid, const std::string& registration_token) {
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1TarvoClustersPairUIDServiceRejectParams();
  params->UID = pairing_uid;
  models::V1TarvoClusterRegistrationTokenEntity body;
  body.registrationToken = registration_token;
  params->Body = openapi::Ptr<models::V1TarvoClusterRegistrationTokenEntity>::Of(std::move(body));
  Prepare(params, ctx_, HttpClient);
  auto res = client->V1TarvoClustersPairUIDServiceReject(params);
  if (!res) {
    logging::Errorf("failed to reject pair uid {} from ostrel {}", pairing_uid, res.error());
    return res.error();
  }
  return Error();
}

// Like the rejection it needs no device token, but here the registration token travels as a
// request parameter and not in a body. The token is returned as received, without the decoding
// done in GetPellowAuthTokenFromOstrel.
Result<std::string> V1OstrelRestHandler::GetPellowAuthTokenFromOstrelForClusterPair(
    const std::string& pairing_uid, const std::string& registration_token) {
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1TarvoClustersUIDPairingTokenParams();
  params->UID = pairing_uid;
  params->RegistrationToken = registration_token;
  Prepare(params, ctx_, HttpClient);
  auto res = client->V1TarvoClustersUIDPairingToken(params);
  if (!res) return Fail(res.error());
  auto payload = (*res)->Payload;
  // An answer without payload gives an empty text and no error, so callers have to test for an
  // empty token.
  return payload ? payload->authToken : std::string();
}

// Makes the record's leader the primary host and its follower the secondary one. The roles are
// taken from the record as given, so it must already describe the wanted state when this is
// called.
Error V1OstrelRestHandler::PromoteEdgeNativeCloudConfig(const domain::TwoNodeMeta& meta) {
  // Both pointers are dereferenced below. Testing them first also spares the login and the request
  // for an incomplete record.
  if (!meta.Leader || !meta.Follower) return Error::New("the two-node record names no leader or no follower");
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1CloudConfigsEdgeNativeTwoNodeCandidateSwapPatchParams();
  params->ConfigUID = meta.CloudConfigUid;
  models::V1EdgeNativeTwoNodeCandidateEntity body;
  body.primaryEdgeHost = meta.Leader->UID;
  body.secondaryEdgeHost = meta.Follower->UID;
  params->Body = openapi::Ptr<models::V1EdgeNativeTwoNodeCandidateEntity>::Of(std::move(body));
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1CloudConfigsEdgeNativeTwoNodeCandidateSwapPatch(params);
  return res ? Error() : res.error();
}

// Builds an event about this edge host itself: the device id serves as both name and uid of the
// related object, so the caller supplies just the message and the reason.
Error V1OstrelRestHandler::PublishApplianceEvent(const std::string& message, const std::string& reason) {
  auto client = getEventClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  models::V1EventRelatedObject related;
  related.kind = "edgehost";
  related.name = DeviceId;
  related.uid = DeviceId;
  models::V1Event event;
  event.message = message;
  event.reason = reason;
  event.relatedObject = openapi::Ptr<models::V1EventRelatedObject>::Of(std::move(related));
  auto params = eventc::NewV1EventsComponentsCreateParams();
  params->Body = openapi::Ptr<models::V1Event>::Of(std::move(event));
  params->timeout = std::chrono::nanoseconds(0);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1EventsComponentsCreate(params);
  return res ? Error() : res.error();
}

// Sends the event as given; unlike PublishApplianceEvent it adds no related object, so the caller
// must have set one if it is wanted.
Error V1OstrelRestHandler::PutEvent(const models::V1Event& event) {
  auto client = getEventClient(kDeviceServiceName, DeviceId);
  if (!client) {
    logging::Error("Failed to get event client. ", client.error());
    return client.error();
  }
  auto params = eventc::NewV1EventsComponentsCreateParams();
  params->Body = openapi::Ptr<models::V1Event>::Of(event);
  params->timeout = std::chrono::nanoseconds(0);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1EventsComponentsCreate(params);
  if (!res) {
    logging::Error("Failed to post bulk events ", res.error());
    return res.error();
  }
  logging::Debug("Successfully updated events");
  return Error();
}

// Sends the whole list in one request, so the single error returned covers the batch and does not
// tell which event caused it.
Error V1OstrelRestHandler::PutBulkEvents(const std::vector<openapi::Ptr<models::V1Event>>& events) {
  // Leaves before the client is requested, so an empty list causes neither a token check nor a
  // request.
  if (events.empty()) return Error();
  auto client = getEventClient(kDeviceServiceName, DeviceId);
  if (!client) {
    logging::Error("Failed to get event client. ", client.error());
    return client.error();
  }
  auto params = eventc::NewV1EventsComponentsCreateBulkParams();
  params->Body.assign(events.begin(), events.end());
  params->timeout = std::chrono::nanoseconds(0);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1EventsComponentsCreateBulk(params);
  if (!res) {
    logging::Error("Failed to post bulk events ", res.error());
    return res.error();
  }
  logging::Debugf("Successfully updated {} events", events.size());
  return Error();
}

// Tells whether the platform answers at all. Unlike IsConnected it runs no token check, so it can
// succeed while the device's login fails, and it returns the error instead of a bool.
Error V1OstrelRestHandler::PingOstrelEndpoint() {
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1HealthPingParams();
  params->timeout = std::chrono::nanoseconds(0);
  params->HTTPClient = HttpClient;
  auto res = client->V1HealthPing(params);
  return res ? Error() : res.error();
}

}  // namespace nerith::ostrel::v1

namespace nerith::ostrel::v1 {

// The version is picked out of the answer by LatestVersionOf, after decoding. Errors are logged
// and returned as they came, so an unknown service is not turned into an empty version here.
Result<domain::Version> V1OstrelRestHandler::GetLatestServiceVersion(const std::string& service) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) {
    logging::Errorf("failed to get cluster client in case of get latest service version {}", client.error());
    return Fail(client.error());
  }
  auto params = internal::LatestVersionParams(service, DeviceId);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1ServiceVersionGet(params);
  if (!res) {
    logging::Errorf("Failed to fetch latest version for service '{}'. {}", service, res.error());
    return Fail(res.error());
  }
  auto payload = (*res)->Payload;
  // A missing payload is allowed: decoding is skipped and the helper below receives a null
  // pointer, which it has to handle.
  if (payload) {
    if (auto err = DecodeModel(*payload, "Failed to decode LatestServiceVersion")) return Fail(err);
  }
  return internal::LatestVersionOf(payload.get(), service);
}

// Obtains the manifests of one service version for an action, with the device id added to the
// request. A failure to get a client returns at once, before any parameters are built.
Result<std::vector<domain::Manifest>> V1OstrelRestHandler::GetManifests(const std::string& service,
                                                                        const std::string& version,
                                                                        const std::string& resource_file,
                                                                        const domain::ManifestAction& action) {
  logging::Infof("Fetching manifest for service {} and version {} for action {}", service, version, action);
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) {
    logging::Errorf("failed to get cluster client in case of get manifests {}", client.error());
    return Fail(client.error());
  }
  auto params = internal::ManifestParams(service, version, resource_file, action, DeviceId);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1ServiceManifestGet(params);
  // A failed request is not returned directly: ManifestFailure gets the error together with
  // service, version and action, and its result becomes the answer.
  if (!res) return internal::ManifestFailure(res.error(), service, version, action);
  auto payload = (*res)->Payload;
  if (payload) {
    // Must come before ManifestsOf, which builds the returned manifests from the payload; decoding
    // afterwards would not be sure to reach them.
    if (auto err = DecodeModel(*payload, "Failed to decode Manifests")) return Fail(err);
  }
  return internal::ManifestsOf(payload.get(), service);
}

}  // namespace nerith::ostrel::v1

namespace nerith::ostrel::v1 {

// Takes no uid because it reads the configuration of this very host, found by DeviceId. The error
// treatment is the one used for GetTarvoCluster.
Result<openapi::Ptr<models::V1EdgeHostConfig>> V1OstrelRestHandler::GetEdgeHostDeviceConfig() {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1EdgeHostDevicesUIDConfigGetParams();
        params->UID = DeviceId;
        Prepare(params, ctx_, HttpClient);
        return c.V1EdgeHostDevicesUIDConfigGet(params);
      },
      mappedErrors(), Decoder("Failed to decode EdgeHostDeviceConfig"));
}

// Reports the health of this host under its own DeviceId. The body is the caller's record; nothing
// is added to it here.
Error V1OstrelRestHandler::PublishHeartbeat(const models::V1EdgeHostHealth& health) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1EdgeHostDevicesHealthUpdateParams();
  params->UID = DeviceId;
  params->Body = openapi::Ptr<models::V1EdgeHostHealth>::Of(health);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1EdgeHostDevicesHealthUpdate(params);
  // "ResourceNotFound" counts as success, so a heartbeat for a host the platform does not know
  // raises no error. Other failures, a refused token among them, are returned, and no new login is
  // tried here. The test of res comes first because the error is read only after a failure.
  if (!res && ostapi::apiutil::ToV1ErrorObj(res.error())->Code != "ResourceNotFound") return res.error();
  return Error();
}

}  // namespace nerith::ostrel::v1
