// The handler's registry reads: pack, Helm and OCI registry credentials for
// the device, and the pack registry record as the platform answers it.
#include "kelvo/pkg/crypto/crypto.h"
#include "ostapi/models/models.h"
#include "ostapi/models/registries.h"
#include "ostapi/tarvocluster/client/v1/registries.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "platform/logging/logger.h"

namespace nerith::ostrel::v1 {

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
template <typename AuthOf>
auto CredentialDecoder(AuthOf auth_of) {
  return [auth_of](auto& record) {
    if (auto err = DecodeModel(record, kDecodeFailure)) return err;
    return DecodePassword(auth_of(record));
  };
}

// The Helm and OCI reads log their failures (both with the Helm read's
// message) and return them as they are.
Error HelmFailure(const Error& err) {
  logging::Error(err, kHelmFailure);
  return err;
}

constexpr auto SpecAuth = [](auto& record) -> models::V1RegistryAuth* {
  return record.spec ? record.spec->auth.get() : nullptr;
};
constexpr auto OwnAuth = [](models::V1OciRegistryEntity& record) { return record.auth.get(); };

// The pack registry read of both pack operations.
auto PackRegistryRequest(const std::string& uid, const http::ContextPtr& ctx,
                         const std::shared_ptr<http::Client>& client) {
  return [&uid, &ctx, &client](cluster::ClientService& c) {
    auto params = cluster::NewV1RegistriesPackUIDGetParams();
    params->UID = uid;
    Prepare(params, ctx, client);
    return c.V1RegistriesPackUIDGet(params);
  };
}

}  // namespace

Result<openapi::Ptr<models::V1PackRegistry>> V1OstrelRestHandler::GetPackServerCredential(const std::string& uid) {
  return deviceRead(DeviceId, PackRegistryRequest(uid, ctx_, HttpClient), mappedErrors(), CredentialDecoder(SpecAuth));
}

Result<openapi::Ptr<models::V1HelmRegistry>> V1OstrelRestHandler::GetHelmServerCredential(const std::string& uid) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1RegistriesHelmUIDGetParams();
        params->UID = uid;
        Prepare(params, ctx_, HttpClient);
        return c.V1RegistriesHelmUIDGet(params);
      },
      HelmFailure, CredentialDecoder(SpecAuth));
}

Result<openapi::Ptr<models::V1OciRegistryEntity>> V1OstrelRestHandler::GetOCIServerCredential(const std::string& uid) {
  return deviceRead(
      DeviceId,
      [&](cluster::ClientService& c) {
        auto params = cluster::NewV1OciRegistriesGetParams();
        params->UID = uid;
        Prepare(params, ctx_, HttpClient);
        return c.V1OciRegistriesGet(params);
      },
      HelmFailure, CredentialDecoder(OwnAuth));
}

Result<openapi::Ptr<models::V1PackRegistry>> V1OstrelRestHandler::GetPackRegistry(const std::string& uid) {
  return deviceRead(DeviceId, PackRegistryRequest(uid, ctx_, HttpClient), Unchanged, NoDecoding);
}

}  // namespace nerith::ostrel::v1
