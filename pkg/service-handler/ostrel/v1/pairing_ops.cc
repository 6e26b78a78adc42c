// The pairing operations of the device road (sent without the device token:
// the registration token in the request is the credential) and the read of an
// AWS cloud configuration.
#include "ostapi/models/aws.h"
#include "ostapi/models/models.h"
#include "ostapi/models/pairing.h"
#include "ostapi/tarvocluster/client/v1/cloudconfigs.h"
#include "ostapi/tarvocluster/client/v1/pairing.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "platform/logging/logger.h"

namespace nerith::ostrel::v1 {

Result<std::string> V1OstrelRestHandler::CreateClusterPair(const models::V1TarvoEdgeNativeClusterPairEntity& pair) {
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1TarvoClustersEdgeNativePairCreateParams();
  params->Body = openapi::Ptr<models::V1TarvoEdgeNativeClusterPairEntity>::Of(pair);
  Prepare(params, ctx_, HttpClient);
  auto res = client->V1TarvoClustersEdgeNativePairCreate(params);
  if (!res) return Fail(res.error());
  // A pairing the caller cannot name is of no use to it: an answer without
  // a uid is an error rather than an empty name.
  const auto& payload = (*res)->Payload;
  if (!payload || !payload->uid) return Fail(Error::New("the platform answered the pairing request without a uid"));
  return *payload->uid;
}

Result<openapi::Ptr<models::V1TarvoClusterPairStatus>> V1OstrelRestHandler::GetClusterPairStatus(
    const std::string& pairing_uid, const std::string& registration_token) {
  auto client = getAnonymousClusterClient();
  auto params = cluster::NewV1TarvoClustersPairUIDStatusParams();
  params->UID = pairing_uid;
  params->RegistrationToken = registration_token;
  Prepare(params, ctx_, HttpClient);
  auto res = client->V1TarvoClustersPairUIDStatus(params);
  if (!res) {
    logging::Errorf("failed to get pair status for uid {} from ostrel {}", pairing_uid, res.error());
    return Fail(res.error());
  }
  return (*res)->Payload;
}

Result<openapi::Ptr<models::V1AwsCloudConfig>> V1OstrelRestHandler::GetAwsCloudConfig(const std::string& uid) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1CloudConfigsAwsGetParams();
        params->ConfigUID = uid;
        Prepare(params, ctx_, HttpClient);
        return c.V1CloudConfigsAwsGet(params);
      },
      Unchanged, Decoder("Failed to decode AwsCloudConfig"));
}

}  // namespace nerith::ostrel::v1
