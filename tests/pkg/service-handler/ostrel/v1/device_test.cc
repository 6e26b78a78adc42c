// The handler's device road against the local platform server: login,
// refresh, re-login, encryption key, and the identity-service token.
#include <gtest/gtest.h>


#include "ostapi/models/auth.h"
#include "pkg/fs/fs.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "pkg/store/store.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "tests/pkg/service-handler/ostrel/v1/device_fixture.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::Step;

TEST_F(DeviceTest, LoginKeyAndAuthorizationHeader) {
  auto tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(*tok, "tok-1");
  EXPECT_EQ(EncryptionKey(), kKey);

  auto login = server_.RequestsFor(kLogin);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].method, "POST");
  EXPECT_EQ(json::Parse(login[0].body).value(),
            json::Parse(R"({"authToken":"svc-token","edgeHostUid":"device-1","serviceName":"brume"})").value());
  // The login goes without the request context and without credentials.
  EXPECT_EQ(login[0].raw_query, "");
  EXPECT_EQ(login[0].Header("Authorization"), "");
  auto key = server_.RequestsFor(kKeyPath);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(key[0].Query("edgeHostID"), "device-1");

  // A fresh token and a known key make no request.
  server_.ClearRequests();
  ASSERT_TRUE(handler_->GetAuthTokenString(kDeviceServiceName, "device-1"));
  EXPECT_TRUE(server_.Requests().empty());

  // A device request carries the token.
  EXPECT_TRUE(handler_->IsConnected());
  auto ping = server_.RequestsFor("/v1/health/ping");
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Header("Authorization"), "tok-1");
  EXPECT_FALSE(ping[0].HasQuery("edgeHostID"));
}

TEST_F(DeviceTest, TokenAges) {
  ASSERT_TRUE(handler_->GetAuthTokenString(kDeviceServiceName, "device-1"));
  // Expired 4 minutes ago: refreshed, and the key fetched again.
  now_ += std::chrono::seconds(600 + 240);
  server_.ClearRequests();
  server_.Always("/v1/auth/refresh/tok-1", Step{.body = R"({"Authorization":"tok-2","isMfa":false})"});
  auto tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(*tok, "tok-2");
  auto refresh = server_.RequestsFor("/v1/auth/refresh/tok-1");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].Query("setCookie"), "true");
  EXPECT_EQ(refresh[0].Query("edgeHostID"), "device-1");
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());
  EXPECT_EQ(server_.RequestsFor(kKeyPath).size(), 1u);
  EXPECT_EQ(CurrentToken()->expiry, now_ + std::chrono::seconds(600));

  // Expired 6 minutes ago: a new login.
  now_ += std::chrono::seconds(600 + 360);
  server_.ClearRequests();
  tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_TRUE(tok);
  EXPECT_EQ(*tok, "tok-1");
  EXPECT_EQ(server_.RequestsFor(kLogin).size(), 1u);
  EXPECT_TRUE(server_.RequestsFor("/v1/auth/refresh/tok-2").empty());

  // A refresh refused as unauthorised logs in again in the same attempt.
  now_ += std::chrono::seconds(601);
  server_.ClearRequests();
  server_.Always(kLogin, Step{.body = R"({"Authorization":"tok-3","isMfa":false})"});
  server_.Script("/v1/auth/refresh/tok-1",
                 {Step{.status = 401, .body = R"({"code":"UnauthorizedAccess","message":"expired"})"}});
  tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(*tok, "tok-3");
  EXPECT_EQ(server_.RequestsFor(kLogin).size(), 1u);
  EXPECT_TRUE(sleeps_.empty());

  // After a reset the next request logs in and fetches the key again.
  handler_->ResetToken();
  server_.ClearRequests();
  EXPECT_TRUE(handler_->IsConnected());
  EXPECT_EQ(server_.RequestsFor(kLogin).size(), 1u);
  EXPECT_EQ(server_.RequestsFor(kKeyPath).size(), 1u);
}

TEST_F(DeviceTest, FailedChecksAreRetriedFiveTimes) {
  server_.Always(kLogin, Step{.status = 403, .body = R"({"code":"Forbidden","message":"no"})"});
  auto err = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Message().starts_with("failed to acquire auth token for service brume. "))
      << err.error().Message();
  EXPECT_EQ(server_.RequestsFor(kLogin).size(), 5u);
  EXPECT_EQ(sleeps_, std::vector<std::chrono::nanoseconds>(4, std::chrono::seconds(5)));
  EXPECT_TRUE(Logged("Failed to retry auth operation: " + err.error().Message())) << logs_;

  // The connection check answers false without a ping.
  EXPECT_FALSE(handler_->IsConnected());
  EXPECT_TRUE(server_.RequestsFor("/v1/health/ping").empty());
  EXPECT_TRUE(Logged("failed to get cluster client to check ostrel connection")) << logs_;
}

TEST_F(DeviceTest, EmptyAnswersLeaveTheState) {
  ASSERT_TRUE(handler_->GetAuthTokenString(kDeviceServiceName, "device-1"));
  auto before = CurrentToken();
  // A login answer without a token fails and keeps the old token.
  server_.Always(kLogin, Step{.body = R"({"isMfa":false})"});
  auto t = handler_->GetNewAuthToken(kDeviceServiceName, "device-1");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "authorization auth token is empty");
  EXPECT_EQ(CurrentToken()->token->Authorization, before->token->Authorization);
  EXPECT_EQ(CurrentToken()->expiry, before->expiry);
  // A refresh answer without a token.
  server_.Always("/v1/auth/refresh/tok-1", Step{.body = R"({"isMfa":false})"});
  EXPECT_EQ(handler_->RefreshAuthToken("tok-1", kDeviceServiceName, "device-1").Message(),
            "authorization auth token is empty in payload while refreshing auth token");
  // An empty key fails the attempt and keeps the old key; the next attempt
  // passes with the new token and the known key.
  server_.Always(kKeyPath, Step{.body = R"({"encryptionKey":""})"});
  handler_->ResetToken();
  server_.Always(kLogin, Step{.body = R"({"Authorization":"tok-9","isMfa":false})"});
  auto tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_TRUE(tok);
  EXPECT_EQ(*tok, "tok-9");
  EXPECT_EQ(EncryptionKey(), kKey);
  EXPECT_EQ(sleeps_.size(), 1u);
  EXPECT_TRUE(Logged("encryption key is empty")) << logs_;
  // Without a known key every attempt fails.
  ClearDeviceState();
  tok = handler_->GetAuthTokenString(kDeviceServiceName, "device-1");
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().Message(), "encryption key is empty");
  EXPECT_EQ(EncryptionKey(), "");
}

TEST_F(DeviceTest, LoginBody) {
  struct Case {
    std::string api_key, service_token, tenant, device, want;
  } cases[] = {
      {"api-1", "svc-1", "tenant-1", "dev-1",
       R"({"authToken":"svc-1","edgeHostUid":"dev-1","serviceName":"brume","tenantUid":"tenant-1"})"},
      {"api-1", "", "", "", R"({"authToken":"api-1","serviceName":"brume"})"},
      {"", "", "", "", R"({"serviceName":"brume"})"},
  };
  for (const auto& c : cases) {
    handler_->ApiKey = c.api_key;
    handler_->ServiceAuthToken = c.service_token;
    handler_->TenantId = c.tenant;
    server_.ClearRequests();
    ASSERT_TRUE(handler_->GetNewAuthToken(kDeviceServiceName, c.device));
    auto login = server_.RequestsFor(kLogin);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(json::Parse(login[0].body).value(), json::Parse(c.want).value()) << login[0].body;
  }
}

TEST_F(DeviceTest, PellowTokenInAFreshProcess) {
  const std::string pellow = "/v1/auth/services/edge/pellowAuthToken";
  server_.Always(pellow, Step{.body = R"({"token":")" + Encipher("pellow-secret") + R"("})"});
  // No key is known yet: it is fetched (after a login) before the token is
  // decoded.
  auto tok = handler_->GetPellowAuthTokenFromOstrel("cluster-1", nullptr);
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(*tok, "pellow-secret");
  auto req = server_.RequestsFor(pellow);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(json::Parse(req[0].body).value(),
            json::Parse(R"({"edgeAuthToken":"svc-token","edgeHostUid":"device-1","tarvoClusterUid":"cluster-1"})")
                .value());
  EXPECT_EQ(req[0].Header("Authorization"), "");

  // A plain token needs no key.
  ClearDeviceState();
  server_.ClearRequests();
  server_.Always(pellow, Step{.body = R"({"token":"plain"})"});
  tok = handler_->GetPellowAuthTokenFromOstrel("", nullptr);
  ASSERT_TRUE(tok);
  EXPECT_EQ(*tok, "plain");
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());

  // A token that does not decipher is an error, not an empty success.
  server_.Always(pellow, Step{.body = R"({"token":"{cipher}AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})"});
  tok = handler_->GetPellowAuthTokenFromOstrel("", nullptr);
  EXPECT_FALSE(tok);
  EXPECT_TRUE(Logged("Failed to decode PellowAuthToken")) << logs_;

  server_.Always(pellow, Step{.body = R"({})"});
  tok = handler_->GetPellowAuthTokenFromOstrel("", nullptr);
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().Message(), "authorization auth token is empty");
  EXPECT_TRUE(Logged("Failed to get pellow auth key. authorization auth token is empty")) << logs_;
}

}  // namespace
}  // namespace nerith::ostrel::v1
