// The device road of the platform handler: the device token's life cycle,
// the encryption key and the clients built over the device token.
#include <atomic>

#include "kelvo/pkg/crypto/crypto.h"
#include "ostapi/apiutil/transport/response.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/auth/client/v1/auth.h"
#include "ostapi/auth/client/v1/v1_client.h"
#include "ostapi/event/client/v1/v1_client.h"
#include "ostapi/models/auth.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/health.h"
#include "ostapi/tarvocluster/client/v1/services.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/service-handler/ostrel/v1/internal.h"
#include "pkg/utils/retry.h"
#include "platform/logging/logger.h"
#include "platform/openapi/formats.h"

namespace nerith::ostrel::v1 {

namespace authc = ::nerith::auth::v1;
namespace eventc = ::nerith::event::v1;
namespace transport = ::nerith::ostapi::transport;
using internal::HandlerLock;
using internal::State;

namespace {

// Keeps one device token and one encryption key for the whole process and builds the platform
// clients that send this token. Whoever wants a device client goes through ValidateAuthToken under
// the handler lock: it logs in, refreshes the token or fetches the key as needed, and the current
// token then goes into the client's header. Login and refresh store their token themselves, and
// the key fetch needs that token, so the token comes first. Code that decodes answers reads the
// stored key and has to run after a successful check. The handler lock orders these multi-step
// changes; the inner mutex covers single reads and writes.
constexpr auto kTokenLifetime = std::chrono::seconds(600);
// Counted from the expiry, not from the login. With a login at second 0 the expiry is 600: up to
// 600 the token is used as it is, after 600 and up to 900 it is refreshed, and past 900 a new
// login replaces it.
constexpr auto kNewLoginMargin = std::chrono::seconds(300);
constexpr unsigned kCheckAttempts = 5;
constexpr auto kCheckDelay = std::chrono::seconds(5);

// One instance serves the process, so all handler objects share the token, the key, the clock and
// the sleeper.
struct DeviceState {
  // Guards only the values below; the handler lock orders their changes.
  std::mutex mu;
  // No value means that the next token check logs in. The expiry inside is computed from the local
  // clock, not read from the platform's answer.
  std::optional<AuthToken> current;
  std::string key;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};

DeviceState& Device() {
  static DeviceState s;
  return s;
}

// The clock function is copied out and called after the mutex is released, so a replacement clock
// may itself use this state without locking the mutex twice.
std::chrono::system_clock::time_point Now() {
  std::function<std::chrono::system_clock::time_point()> now;
  {
    std::lock_guard lk(Device().mu);
    now = Device().now;
  }
  return now ? now() : std::chrono::system_clock::now();
}

void SetKey(std::string key) {
  std::lock_guard lk(Device().mu);
  Device().key = std::move(key);
}

// A missing token and a token without payload both give an empty text, which ValidateAuthToken
// turns into an error.
std::string TokenText(const std::optional<AuthToken>& t) {
  return t && t->token ? t->token->Authorization : std::string();
}

// Takes the mutex of the shared handler state, not the device one. The copied pointer keeps the
// client alive for the caller even if the state is changed meanwhile; it may be null, so callers
// test it.
std::shared_ptr<authc::ClientService> AuthClient() {
  std::lock_guard lk(State().mu);
  return State().auth_client;
}

Error NoAuthClient() { return Error::New("the authentication client is not initialised"); }

}  // namespace

// An empty function brings back the system clock. Expiries already stored are not recomputed, so a
// clock that jumps can make the current token look fresh or expired at the next check.
void SetClock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lk(Device().mu);
  Device().now = std::move(now);
}

// A token check copies the sleeper before its first attempt, so a check already retrying keeps the
// one it has.
void SetAuthRetrySleeper(std::function<void(std::chrono::nanoseconds)> sleep) {
  std::lock_guard lk(Device().mu);
  Device().sleep = std::move(sleep);
}

std::optional<AuthToken> CurrentToken() {
  std::lock_guard lk(Device().mu);
  return Device().current;
}

void SetCurrentToken(std::optional<AuthToken> token) {
  std::lock_guard lk(Device().mu);
  Device().current = std::move(token);
}

std::string EncryptionKey() {
  std::lock_guard lk(Device().mu);
  return Device().key;
}

// Drops token and key together but leaves clock and sleeper in place. The next check logs in, and
// that login also fetches the key.
void ClearDeviceState() {
  std::lock_guard lk(Device().mu);
  Device().current.reset();
  Device().key.clear();
}

// ---- clients ----

std::shared_ptr<cluster::ClientService> V1OstrelRestHandler::getClusterClientForEncryptionKey(
    const std::string& service, const AuthToken& token) {
  (void)service;
  // The caller supplies the token and no check runs here. getClusterClient would call
  // ValidateAuthToken, which may itself be in the middle of fetching the key, and the two would
  // recurse.
  auto rt = internal::NewRuntime();
  rt->DefaultAuthentication = transport::HeaderAuth("Authorization", TokenText(token));
  return cluster::New(rt, &openapi::DefaultFormats());
}

// No authentication is set on the runtime, so this client can be had before any login.
std::shared_ptr<cluster::ClientService> V1OstrelRestHandler::getAnonymousClusterClient() {
  return cluster::New(internal::NewRuntime(), &openapi::DefaultFormats());
}

namespace {

// The runtime of a device client: the token check, then the current token
// as the "Authorization" header, all under the handler lock.
Result<std::shared_ptr<transport::Runtime>> DeviceRuntime(V1OstrelRestHandler& h, const std::string& service,
                                                         const std::string& device_id) {
  std::lock_guard lk(HandlerLock());
  if (auto err = h.ValidateAuthToken(service, device_id)) return Fail(err);
  auto rt = internal::NewRuntime();
  // The text is read once, when the client is built, so a later refresh does not reach a client
  // already handed out; operations therefore ask for a client per call. Still holding the lock
  // keeps ResetToken or another login from changing the token between check and read.
  rt->DefaultAuthentication = transport::HeaderAuth("Authorization", TokenText(CurrentToken()));
  return rt;
}

}  // namespace

// The handler lock is free again when the client is returned, so the request itself runs without
// it.
Result<std::shared_ptr<cluster::ClientService>> V1OstrelRestHandler::getClusterClient(const std::string& service,
                                                                                      const std::string& device_id) {
  auto rt = DeviceRuntime(*this, service, device_id);
  if (!rt) return Fail(rt.error());
  return cluster::New(*rt, &openapi::DefaultFormats());
}

Result<std::shared_ptr<eventc::ClientService>> V1OstrelRestHandler::getEventClient(const std::string& service,
                                                                                   const std::string& device_id) {
  auto rt = DeviceRuntime(*this, service, device_id);
  if (!rt) return Fail(rt.error());
  return eventc::New(*rt, &openapi::DefaultFormats());
}

// ---- the token life cycle ----

Error V1OstrelRestHandler::ValidateAuthToken(const std::string& service, const std::string& device_id) {
  // One attempt of the retry below; it reads the state afresh each time. If a first login stored
  // its token but the key fetch failed, the next attempt finds a valid token, skips the login and
  // fetches just the missing key.
  auto check = [&]() -> Error {
    auto current = CurrentToken();
    auto now = Now();
    Error err;
    if (!current) {
      err = getNewAuthToken(service, device_id);
    } else if (now > current->expiry + kNewLoginMargin) {
      err = getNewAuthToken(service, device_id);
    } else if (now > current->expiry) {
      err = refreshAuthToken(service, device_id);
    }
    if (err) return err;
    // Matters when the token is still fresh but no key is stored; the branches above fetch the key
    // themselves.
    if (EncryptionKey().empty()) {
      auto token = CurrentToken();
      if (auto kerr = getEncryptionKey(service, token ? *token : AuthToken{})) return kerr;
    }
    // Catches a stored token without text, for instance one put in place by SetCurrentToken,
    // before a client is built with an empty header value.
    if (TokenText(CurrentToken()).empty()) return Error::New("authorization auth token is empty");
    return Error();
  };
  std::function<void(std::chrono::nanoseconds)> sleep;
  {
    // The mutex is released before the retry starts, because the check locks it again through
    // CurrentToken and would otherwise deadlock.
    std::lock_guard lk(Device().mu);
    sleep = Device().sleep;
  }
  // Callers hold the handler lock throughout, so other device operations wait while the attempts
  // and their pauses run.
  auto err = utils::Retry(check, kCheckDelay, kCheckAttempts, sleep);
  if (err) {
    logging::Error("Failed to retry auth operation ", err);
    return err;
  }
  return Error();
}

// Logs in and stores the new token itself, but does not fetch the key; getNewAuthToken adds that
// step.
Result<AuthToken> V1OstrelRestHandler::GetNewAuthToken(const std::string& service, const std::string& device_id) {
  auto client = AuthClient();
  if (!client) return Fail(Error::Format("failed to acquire auth token for service {}. {}", service, NoAuthClient()));
  models::V1EdgeServiceLogin body;
  body.serviceName = service;
  if (!device_id.empty()) body.edgeHostUid = device_id;
  if (!ApiKey.empty()) body.authToken = ApiKey;
  // Comes after the API key line, so the service token wins when both are set.
  if (!ServiceAuthToken.empty()) body.authToken = ServiceAuthToken;
  if (!TenantId.empty()) body.tenantUid = TenantId;
  auto params = authc::NewV1EdgeServicesLoginParams();
  params->Body = openapi::Ptr<models::V1EdgeServiceLogin>::Of(std::move(body));
  params->HTTPClient = HttpClient;
  auto res = client->V1EdgeServicesLogin(params);
  if (!res) return Fail(Error::Format("failed to acquire auth token for service {}. {}", service, res.error()));
  const auto& payload = (*res)->Payload;
  if (payload && !payload->Authorization.empty()) {
    AuthToken t{payload, Now() + kTokenLifetime};
    SetCurrentToken(t);
    return t;
  }
  return Fail(Error::New("authorization auth token is empty"));
}

// If the key fetch fails, the error is returned although the new token is already stored.
Error V1OstrelRestHandler::getNewAuthToken(const std::string& service, const std::string& device_id) {
  auto t = GetNewAuthToken(service, device_id);
  if (!t) return t.error();
  return getEncryptionKey(service, *t);
}

// Trades the token text for a new token and stores it. When the platform answers that the old one
// is unauthorised, it logs in instead and succeeds if that login does; other failures go to the
// caller. The key is not touched either way.
Error V1OstrelRestHandler::RefreshAuthToken(const std::string& token, const std::string& service,
                                            const std::string& device_id) {
  auto client = AuthClient();
  if (!client) return NoAuthClient();
  auto params = authc::NewV1AuthRefreshParams();
  params->Token = token;
  params->SetCookie = true;
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1AuthRefresh(params);
  if (!res) {
    if (ostapi::apiutil::ToV1ErrorObj(res.error())->Code == "UnauthorizedAccess") {
      auto t = GetNewAuthToken(service, device_id);
      return t ? Error() : t.error();
    }
    return res.error();
  }
  const auto& payload = (*res)->Payload;
  if (payload && !payload->Authorization.empty()) {
    SetCurrentToken(AuthToken{payload, Now() + kTokenLifetime});
    return Error();
  }
  return Error::New("authorization auth token is empty in payload while refreshing auth token");
}

// An error left by the refresh leads to a full login and is itself dropped, so the caller sees the
// login's error instead. The key is then fetched with whatever token is now current.
Error V1OstrelRestHandler::refreshAuthToken(const std::string& service, const std::string& device_id) {
  if (RefreshAuthToken(TokenText(CurrentToken()), service, device_id)) {
    if (auto err = getNewAuthToken(service, device_id)) return err;
  }
  auto token = CurrentToken();
  return getEncryptionKey(service, token ? *token : AuthToken{});
}

// An answer without payload gives an empty key and no error; getEncryptionKey turns that into a
// failure.
Result<std::string> V1OstrelRestHandler::GetEncryptionKey(const std::string& service, const AuthToken& token) {
  logging::Infof("Getting encryption key for service {}", service);
  auto client = getClusterClientForEncryptionKey(service, token);
  auto params = cluster::NewV1ServiceEncryptionKeyGetParams();
  params->ServiceName = service;
  params->Context = ctx_;
  params->HTTPClient = HttpClient;
  auto res = client->V1ServiceEncryptionKeyGet(params);
  if (!res) return Fail(res.error());
  const auto& payload = (*res)->Payload;
  return payload ? payload->encryptionKey : std::string();
}

// The stored key is replaced after a non-empty answer and not before, so a failed fetch leaves the
// former key in place.
Error V1OstrelRestHandler::getEncryptionKey(const std::string& service, const AuthToken& token) {
  auto key = GetEncryptionKey(service, token);
  if (!key) {
    logging::Errorf("Failed to get encryption key for service {}. {}", service, key.error());
    return key.error();
  }
  if (key->empty()) {
    logging::Error("encryption key is empty");
    return Error::New("encryption key is empty");
  }
  SetKey(std::move(*key));
  return Error();
}

// Check and read share one lock, so the text returned belongs to the token just checked.
Result<std::string> V1OstrelRestHandler::GetAuthTokenString(const std::string& service,
                                                            const std::string& device_id) {
  std::lock_guard lk(HandlerLock());
  if (auto err = ValidateAuthToken(service, device_id)) return Fail(err);
  return TokenText(CurrentToken());
}

// The key stays stored, but the login that follows fetches it again.
void V1OstrelRestHandler::ResetToken() {
  std::lock_guard lk(HandlerLock());
  SetCurrentToken(std::nullopt);
}

// False can come from a failed login or key fetch as well as from the ping, and may arrive after
// the retries are used up.
bool V1OstrelRestHandler::IsConnected() {
  auto client = getClusterClient(kDeviceServiceName, DeviceId);
  if (!client) {
    logging::Errorf("failed to get cluster client to check ostrel connection {}", client.error());
    return false;
  }
  auto params = cluster::NewV1HealthPingParams();
  params->timeout = std::chrono::nanoseconds(0);
  params->HTTPClient = HttpClient;
  return static_cast<bool>((*client)->V1HealthPing(params));
}

// Sends the service token and device id in the body through the authentication client, so a plain
// token is returned without a device login. The device key matters when the answer is enciphered.
Result<std::string> V1OstrelRestHandler::GetPellowAuthTokenFromOstrel(const std::string& cluster_uid,
                                                                      const http::ContextPtr& ctx) {
  auto client = AuthClient();
  if (!client) {
    logging::Error("Failed to get pellow auth key. ", NoAuthClient());
    return Fail(NoAuthClient());
  }
  models::V1AuthPellowTokenRequest body;
  body.edgeAuthToken = ServiceAuthToken;
  body.edgeHostUid = DeviceId;
  body.tarvoClusterUid = cluster_uid;
  auto params = authc::NewV1EdgePellowAuthTokenGetParams();
  params->Body = openapi::Ptr<models::V1AuthPellowTokenRequest>::Of(std::move(body));
  params->Context = ctx;
  params->HTTPClient = HttpClient;
  auto res = client->V1EdgePellowAuthTokenGet(params);
  if (!res) {
    logging::Error("Failed to get pellow auth key. ", res.error());
    return Fail(res.error());
  }
  auto payload = (*res)->Payload;
  if (!payload || payload->token.empty()) {
    logging::Error("Failed to get pellow auth key. ", "authorization auth token is empty");
    return Fail(Error::New("authorization auth token is empty"));
  }
  // In a fresh process the key is not known yet: the token check fetches it
  // before an enciphered token is decoded.
  if (EncryptionKey().empty() && payload->token.find(crypto::kMarker) != std::string::npos) {
    // Held just for the check, which may replace the shared token and key; decoding then works on
    // a copy of the key.
    std::lock_guard lk(HandlerLock());
    if (auto err = ValidateAuthToken(kDeviceServiceName, DeviceId)) {
      logging::Error("Failed to decode PellowAuthToken", err);
      return Fail(err);
    }
  }
  // A token without the marker is returned as received. Decode changes the payload in place, which
  // is why the token field is read again below.
  if (payload->token.find(crypto::kMarker) != std::string::npos) {
    if (auto err = crypto::Decode(*payload, EncryptionKey())) {
      logging::Error("Failed to decode PellowAuthToken", err);
      return Fail(err);
    }
  }
  return payload->token;
}

}  // namespace nerith::ostrel::v1
