// The handler's registry reads: pack, Helm and OCI registry credentials for
// the device, and the pack registry record as the platform answers it.
#include "kelvo/pkg/crypto/crypto.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "platform/logging/logger.h"

namespace nerith::ostrel::v1 {

namespace cluster = ::nerith::tarvocluster::v1;

using internal::DecodeModel;
using internal::Prepare;

namespace {

// The message of every decoding failure of the credential reads.
constexpr const char* kDecodeFailure = "Failed to decode TarvoCluster";
constexpr const char* kHelmFailure = "failed to get helm server credentials from ostrel";

// Deciphers the registry password on its own and writes the plain text back.
// A record without credentials is left as it is.
Error DecodePassword(models::V1RegistryAuth* auth) {
  if (!auth) return Error();
  std::string password = auth->password;
  if (auto err = crypto::Decode(password, EncryptionKey())) {
    logging::Error(kDecodeFailure, err);
    return err;
  }
  auth->password = std::move(password);
  return Error();
}

// The whole answer deciphered, then its password on its own.
template <typename T>
Error DecodeCredential(T& record, models::V1RegistryAuth* (*auth_of)(T&)) {
  if (auto err = DecodeModel(record, kDecodeFailure)) return err;
  return DecodePassword(auth_of(record));
}

template <typename T>
models::V1RegistryAuth* SpecAuth(T& record) {
  return record.spec ? record.spec->auth.get() : nullptr;
}

models::V1RegistryAuth* OwnAuth(models::V1OciRegistryEntity& record) { return record.auth.get(); }

}  // namespace

Result<openapi::Ptr<models::V1PackRegistry>> V1OstrelRestHandler::GetPackServerCredential(const std::string& uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1RegistriesPackUIDGetParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1RegistriesPackUIDGet(params);
  if (!res) {
    if (auto err = handleError(res.error())) return Fail(err);
    return openapi::Ptr<models::V1PackRegistry>();
  }
  auto payload = (*res)->Payload;
  if (payload) {
    if (auto err = DecodeCredential<models::V1PackRegistry>(*payload, SpecAuth)) return Fail(err);
  }
  return payload;
}

Result<openapi::Ptr<models::V1HelmRegistry>> V1OstrelRestHandler::GetHelmServerCredential(const std::string& uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1RegistriesHelmUIDGetParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1RegistriesHelmUIDGet(params);
  if (!res) {
    logging::Error(res.error(), kHelmFailure);
    return Fail(res.error());
  }
  auto payload = (*res)->Payload;
  if (payload) {
    if (auto err = DecodeCredential<models::V1HelmRegistry>(*payload, SpecAuth)) return Fail(err);
  }
  return payload;
}

Result<openapi::Ptr<models::V1OciRegistryEntity>> V1OstrelRestHandler::GetOCIServerCredential(const std::string& uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1OciRegistriesGetParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1OciRegistriesGet(params);
  if (!res) {
    // The OCI read reports its failures with the Helm read's message.
    logging::Error(res.error(), kHelmFailure);
    return Fail(res.error());
  }
  auto payload = (*res)->Payload;
  if (payload) {
    if (auto err = DecodeCredential<models::V1OciRegistryEntity>(*payload, OwnAuth)) return Fail(err);
  }
  return payload;
}

Result<openapi::Ptr<models::V1PackRegistry>> V1OstrelRestHandler::GetPackRegistry(const std::string& uid) {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) return Fail(client.error());
  auto params = cluster::NewV1RegistriesPackUIDGetParams();
  params->UID = uid;
  Prepare(params, ctx_, HttpClient);
  auto res = (*client)->V1RegistriesPackUIDGet(params);
  if (!res) return Fail(res.error());
  return (*res)->Payload;
}

}  // namespace nerith::ostrel::v1
