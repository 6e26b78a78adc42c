// The edge host operations of the platform handler: the host's own record
// (read, registration, update), its tunnel servers and its tunnel status.
#include "ostapi/apiutil/transport/response.h"
#include "ostapi/models/base.h"
#include "ostapi/models/edgedevice.h"
#include "ostapi/models/models.h"
#include "ostapi/models/tunnel.h"
#include "ostapi/tarvocluster/client/v1/edgehosts.h"
#include "ostapi/tarvocluster/client/v1/tunnel.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "platform/logging/logger.h"

namespace nerith::ostrel::v1 {

namespace {

using DevicePtr = openapi::Ptr<models::V1EdgeHostDevice>;

// The platform's code for a failed request, compared as text by the update and status calls below
// to tell an unknown host from a real failure.
std::string ErrorCode(const Error& err) { return ostapi::apiutil::ToV1ErrorObj(err)->Code; }

}  // namespace

Result<openapi::Ptr<models::V1EdgeHostDevice>> V1OstrelRestHandler::GetEdgeHostDevice() {
  return GetEdgeHostDeviceByID(DeviceId);
}

// The token check is made for the given id, not for DeviceId. Success can come with a null
// pointer, because the error mapping may turn a failure into no error, so callers test the pointer
// as well as the result.
Result<openapi::Ptr<models::V1EdgeHostDevice>> V1OstrelRestHandler::GetEdgeHostDeviceByID(const std::string& id) {
  return deviceRead(
      id,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1EdgeHostDevicesUIDGetParams();
        params->UID = id;
        params->ResolvePackValues = false;
        Prepare(params, ctx_, HttpClient);
        return c.V1EdgeHostDevicesUIDGet(params);
      },
      mappedErrors(), Decoder("Failed to decode EdgeHostDevice"));
}

Result<openapi::Ptr<models::V1EdgeHostDevice>> V1OstrelRestHandler::PairEdgeHostDevice(
    const models::V1EdgeHostDevice& device) {
  const models::V1ObjectEntity* project = nullptr;
  // Spec, host and project may each be null, so all three are tested in order. The pointer borrows
  // from the device argument and serves the log line alone.
  if (device.spec && device.spec->host && device.spec->host->project) project = device.spec->host->project.get();
  if (project) {
    logging::Infof("auto registering device with ostrel in project with name {} and uid {}", project->name,
                   project->uid);
  } else {
    logging::Info("auto registering device with ostrel");
  }

  // Registration is anonymous and carries no request context: the device
  // has no project yet.
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1EdgeHostDevicesRegisterParams();
  params->Body = DevicePtr::Of(device);
  params->HTTPClient = HttpClient;
  auto res = client->V1EdgeHostDevicesRegister(params);
  if (!res) {
    logging::Error(res.error(), "failed to register edge device with id " + (device.metadata ? device.metadata->uid : std::string()));
    return Fail(res.error());
  }
  logging::Info("registered device without auto-registration key");
  auto payload = (*res)->Payload;
  // An answer without a payload or without aclmeta leaves this null. Registration still counts as
  // successful, and both uids below are then cleared instead of keeping their earlier values.
  const models::V1ACLMeta* acl = payload && payload->aclmeta ? payload->aclmeta.get() : nullptr;
  TenantId = acl ? acl->tenantUid : std::string();
  ProjectUid = acl ? acl->projectUid : std::string();
  // Has to follow the ProjectUid assignment: the context is a snapshot, and without this call
  // later requests would still carry the former project header, or none.
  RefreshContext();
  return payload;
}

Error V1OstrelRestHandler::UpdateEdgeDeviceInfo(const models::V1EdgeHostDevice& device) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1EdgeHostDevicesUIDUpdateParams();
  params->UID = DeviceId;
  params->Body = DevicePtr::Of(device);
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1EdgeHostDevicesUIDUpdate(params);
  if (res) return Error();
  auto code = ErrorCode(res.error());
  // An unknown or unregistered host ends as success, before anything is logged or mapped. Other
  // codes go on to the log line and handleError.
  if (code == "ResourceNotFound" || code == "EdgeHostDeviceNotRegistered") return Error();
  // Logged ahead of the mapping, since handleError can answer an empty error and this line is then
  // the trace left of the failure.
  logging::Errorf("failed to update edge host {}", ToErrMsg(res.error()));
  return handleError(res.error());
}

Result<openapi::Ptr<models::V1TunnelConfiguration>> V1OstrelRestHandler::GetTunnelConfig(
    const std::string& /*edge_host_uid*/) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        // No UID is set on these params. The device is identified by the edgeHostID query value
        // that RefreshContext put into ctx_.
        auto params = cluster::NewV1TunnelConfigurationParams();
        Prepare(params, ctx_, HttpClient);
        return c.V1TunnelConfiguration(params);
      },
      mappedErrors(), Decoder("Failed to decode TunnelConfig"));
}

Error V1OstrelRestHandler::PublishSSHTunnelStatus(const models::V1TarvoTunnelStatus& status) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return client.error();
  auto params = cluster::NewV1EdgeHostDevicesUIDTunnelStatusUpdateParams();
  params->UID = DeviceId;
  params->Body = openapi::Ptr<models::V1TarvoTunnelStatus>::Of(status);
  // Sent without the request context.
  params->HTTPClient = HttpClient;
  auto res = (*client)->V1EdgeHostDevicesUIDTunnelStatusUpdate(params);
  // Apart from "ResourceNotFound", the error goes back as received. It skips handleError, so an
  // "UnauthorizedAccess" answer reaches the caller and starts no new login here.
  if (!res && ErrorCode(res.error()) != "ResourceNotFound") return res.error();
  return Error();
}

}  // namespace nerith::ostrel::v1
