// The irregular shapes of the authentication and event clients against the
// local platform server: url-encoded forms, the header parameter, declared
// error records, cookie defaults, answers without a body, list payloads, the
// trailing slash and bodies on DELETE.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/response.h"
#include "ostapi/auth/client/v1/oidc.h"
#include "ostapi/auth/client/v1/signin.h"
#include "ostapi/auth/client/v1/sso.h"
#include "ostapi/auth/client/v1/auth.h"
#include "ostapi/auth/client/v1/orgs.h"
#include "ostapi/auth/client/v1/v1_client.h"
#include "ostapi/event/client/v1/events.h"
#include "ostapi/event/client/v1/notifications.h"
#include "ostapi/event/client/v1/v1_client.h"
#include "ostapi/models/models.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"

namespace nerith {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;
namespace auth = nerith::auth::v1;
namespace event = nerith::event::v1;

// The authentication and event clients over one runtime bound to a fresh
// platform server.
class SignInOperations : public nerith::testing::ClusterClientTest {
 protected:
  void SetUp() override {
    ClusterClientTest::SetUp();
    auto rt = nerith::testing::TestRuntime(server_);
    auth_ = auth::New(rt, nullptr);
    events_ = event::New(rt, nullptr);
  }
  std::shared_ptr<auth::ClientService> auth_;
  std::shared_ptr<event::ClientService> events_;
};

TEST_F(SignInOperations, FormsAndTheHeaderParameter) {
  // The token endpoint: grant_type defaults to authorization_code; fields
  // travel url-encoded under the form media type.
  server_.Always("/v1/oidc/tenant/t1/token", Step{.body = R"({"access_token":"a","expires_in":60})"});
  auto token = auth::NewV1OidcTenantTokenPostParams();
  token->TenantUID = "t1";
  auto got = auth_->V1OidcTenantTokenPost(token);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Payload->ExpiresIn, 60);
  RecordedRequest sent = Only("/v1/oidc/tenant/t1/token");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "grant_type=authorization_code");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded")
      << "form fields go with the form media type, never labelled as JSON";
  token->GrantType = "";
  token->Code = "c&d";
  token->RedirectURI = "https://app.example.test/cb";
  ASSERT_TRUE(auth_->V1OidcTenantTokenPost(token));
  EXPECT_EQ(Only("/v1/oidc/tenant/t1/token").body, "code=c%26d&redirect_uri=https%3A%2F%2Fapp.example.test%2Fcb");

  // SAML: the form in the body, authToken in the query; an empty form is an
  // empty body of the form media type.
  server_.Always("/v1/auth/org/acme/saml/callback", Step{.body = R"({"Authorization":"jwt"})"});
  auto saml = auth::NewV1SamlCallbackParams();
  saml->Org = "acme";
  saml->RelayState = "r";
  saml->SAMLResponse = "PHNhbWw+";
  saml->AuthToken = "q";
  auto cb = auth_->V1SamlCallback(saml);
  ASSERT_TRUE(cb) << cb.error().Message();
  EXPECT_EQ((*cb)->Payload->Authorization, "jwt");
  sent = Only("/v1/auth/org/acme/saml/callback");
  EXPECT_EQ(sent.body, "RelayState=r&SAMLResponse=PHNhbWw%2B");
  EXPECT_EQ(sent.raw_query, "authToken=q");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  server_.Always("/v1/auth/org/acme/saml/logout", Step{.status = 204});
  auto logout = auth::NewV1SamlLogoutParams();
  logout->Org = "acme";
  auto out = auth_->V1SamlLogout(logout);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ((*out)->AuditUID, "");
  sent = Only("/v1/auth/org/acme/saml/logout");
  EXPECT_EQ(sent.body_size, 0u);
  EXPECT_EQ(sent.raw_query, "");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");

  // User info: the Authorization header goes out on every call, empty too.
  server_.Always("/v1/oidc/tenant/t1/userinfo", Step{.body = R"({"sub":"u","updated_at":5})"});
  auto info = auth::NewV1OidcTenantUserInfoParams();
  info->TenantUID = "t1";
  info->Authorization = "Bearer abc";
  auto claims = auth_->V1OidcTenantUserInfo(info);
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ((*claims)->Payload->UpdatedAt, 5);
  EXPECT_EQ(Only("/v1/oidc/tenant/t1/userinfo").Header("Authorization"), "Bearer abc");

  // The authorization request leaves out every empty text, required ones too.
  server_.Always("/v1/oidc/tenant/t1/auth", Step{.body = "{}"});
  auto authz = auth::NewV1OidcAuthParams();
  authz->TenantUID = "t1";
  authz->Scope = "openid";
  authz->Nonce = "";
  ASSERT_TRUE(auth_->V1OidcAuth(authz));
  EXPECT_EQ(Only("/v1/oidc/tenant/t1/auth").raw_query, "scope=openid");
}

TEST_F(SignInOperations, DefaultsAndAnswersWithoutABody) {
  // setCookie: true from the constructor and for a call without a record.
  server_.Always("/v1/auth/authenticate", Step{.body = R"({"Authorization":"t","isMfa":false})"});
  ASSERT_TRUE(auth_->V1Authenticate(nullptr));
  EXPECT_EQ(Only("/v1/auth/authenticate").raw_query, "setCookie=true");
  auto login = auth::NewV1AuthenticateParams();
  login->SetCookie = false;
  login->Body.emplace().password = "pw";
  ASSERT_TRUE(auth_->V1Authenticate(login));
  RecordedRequest sent = Only("/v1/auth/authenticate");
  EXPECT_EQ(sent.raw_query, "setCookie=false");
  EXPECT_EQ(sent.body, R"({"password":"pw"})" "\n");
  login->SetCookie.reset();
  ASSERT_TRUE(auth_->V1Authenticate(login));
  EXPECT_EQ(Only("/v1/auth/authenticate").raw_query, "");

  // Logout's token only when not empty.
  server_.Always("/v1/auth/logout", Step{.body = R"({"redirectUrl":"/"})"});
  auto bye = auth::NewV1AuthLogoutParams();
  bye->Token = "";
  ASSERT_TRUE(auth_->V1AuthLogout(bye));
  EXPECT_EQ(Only("/v1/auth/logout").raw_query, "");

  // 204 and 200 answers that carry only the audit identifier.
  server_.Script("/v1/auth/token/validate", {Step{.status = 204}, Step{.status = 200, .body = "{}"}});
  auto valid = auth_->V1AuthTokenValidate(nullptr);
  ASSERT_TRUE(valid) << valid.error().Message();
  EXPECT_EQ((*valid)->AuditUID, "");
  EXPECT_EQ((*valid)->Error(), "[POST /v1/auth/token/validate][204] v1AuthTokenValidateNoContent ");
  auto undeclared = auth_->V1AuthTokenValidate(nullptr);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().Code(), 200);
  server_.Always("/v1/auth/tunnel", Step{.body = "not json", .headers = {{"AuditUid", "a-7"}}});
  auto tunnel = auth_->V1AuthTunnel(nullptr);
  ASSERT_TRUE(tunnel) << tunnel.error().Message();
  EXPECT_EQ((*tunnel)->AuditUID, "a-7") << "the body is left unread";
  EXPECT_EQ((*tunnel)->Error(), "[POST /v1/auth/tunnel][200] v1AuthTunnelOK ");

  // Lists held by value.
  server_.Always("/v1/auth/mfa/devices", Step{.body = "[]"});
  auto devices = auth_->V1AuthMfaDevicesList(nullptr);
  ASSERT_TRUE(devices) << devices.error().Message();
  EXPECT_TRUE((*devices)->Payload.empty());
  server_.Always("/v1/auth/sso/idps", Step{.body = R"([{"id":"g","name":"G"}])"});
  auto idps = auth_->V1SsoIdps(nullptr);
  ASSERT_TRUE(idps) << idps.error().Message();
  ASSERT_EQ((*idps)->Payload.size(), 1u);
  EXPECT_EQ((*idps)->Payload[0]->name, "G");

  // Upper-case IDs keep their case where stored; texts begin in lower case.
  server_.Always("/v1/oidc/tenant/t1/.well-known/jwks.json", Step{.body = R"({"keys":[{"kid":"k"}]})"});
  auto jwks = auth::NewV1OidcTenantWellKnownJWKsJSONParams();
  jwks->TenantUID = "t1";
  auto keys = auth_->V1OidcTenantWellKnownJWKsJSON(jwks);
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ((*keys)->Error().substr(0, 66),
            "[GET /v1/oidc/tenant/{tenantUid}/.well-known/jwks.json][200] v1Oid");
  EXPECT_NE((*keys)->Error().find("v1OidcTenantWellKnownJWKsJsonOK"), std::string::npos);
}

// The password bodies are records of this client, always sent: an unset
// field goes as null, and their failures carry the "body." prefix.
TEST_F(SignInOperations, PasswordBodiesAreAlwaysSent) {
  server_.Always("/v1/auth/password/tok/activate", Step{.status = 204});
  auto activate = auth::NewV1PasswordActivateParams();
  activate->PasswordToken = "tok";
  auto done = auth_->V1PasswordActivate(activate);
  ASSERT_TRUE(done) << done.error().Message();
  RecordedRequest sent = Only("/v1/auth/password/tok/activate");
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.body, R"({"password":null})" "\n");
  auth::V1PasswordActivateBody empty;
  auto failed = empty.Validate(nullptr);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Code(), 422);
  EXPECT_EQ(failed.Text(), "validation failure list:\nbody.password in body is required");

  // The reset request answers 204 with its audit identifier; a 200 is not its answer.
  server_.Script("/v1/auth/user/password/reset", {Step{.status = 204}, Step{.status = 200, .body = "{}"}});
  auto request = auth::NewV1PasswordResetRequestParams();
  request->Body.EmailID = "a@example.test";
  auto asked = auth_->V1PasswordResetRequest(request);
  ASSERT_TRUE(asked) << asked.error().Message();
  EXPECT_EQ((*asked)->AuditUID, "");
  EXPECT_EQ(Only("/v1/auth/user/password/reset").body, R"({"emailId":"a@example.test"})" "\n");
  auto undeclared = auth_->V1PasswordResetRequest(request);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().Code(), 200);
}

TEST_F(SignInOperations, DeclaredErrorRecords) {
  // Through the transport a 500 is its TransportError; the reader itself
  // knows the declared record.
  server_.Always("/v1/auth/logout", Step{.status = 500, .body = R"({"code":"Internal","message":"m"})"});
  auto failed = auth_->V1AuthLogout(nullptr);
  ASSERT_FALSE(failed);
  auto te = ostapi::transport::AsTransportError(failed.error());
  ASSERT_TRUE(te);
  EXPECT_EQ(te->HttpCode, 500);
  server_.Always("/v1/oidc/tenant/t1/userinfo", Step{.status = 401, .body = R"({"code":"Unauthorized"})"});
  auto info = auth::NewV1OidcTenantUserInfoParams();
  info->TenantUID = "t1";
  auto denied = auth_->V1OidcTenantUserInfo(info);
  ASSERT_FALSE(denied);
  te = ostapi::transport::AsTransportError(denied.error());
  ASSERT_TRUE(te);
  EXPECT_EQ(te->HttpCode, 401);
}

TEST_F(SignInOperations, EventAndNotificationShapes) {
  // The trailing slash stays; limit 50 from the defaults.
  server_.Always("/v1/notifications/", Step{.body = R"({"items":[]})"});
  auto list = events_->V1NotificationsList(nullptr);
  ASSERT_TRUE(list) << list.error().Message();
  RecordedRequest sent = Only("/v1/notifications/");
  EXPECT_EQ(sent.raw_path, "/v1/notifications/");
  EXPECT_EQ(sent.raw_query, "limit=50");
  EXPECT_EQ((*list)->Error().substr(0, 34), "[GET /v1/notifications/][200] v1No");

  // isDone is a text, sent as set.
  server_.Always("/v1/notifications/cluster/c1", Step{.body = R"({"items":[]})"});
  auto of = event::NewV1NotificationsObjTypeUIDListParams();
  of->ObjectKind = "cluster";
  of->ObjectUID = "c1";
  of->IsDone = "maybe";
  ASSERT_TRUE(events_->V1NotificationsObjTypeUIDList(of));
  EXPECT_EQ(Only("/v1/notifications/cluster/c1").raw_query, "isDone=maybe&limit=50");

  // A PATCH without a body, the uid escaped as one segment.
  server_.Always("/v1/notifications/n 1/ack", Step{.status = 204});
  auto ack = event::NewV1NotificationsUIDAckParams();
  ack->UID = "n 1";
  ASSERT_TRUE(events_->V1NotificationsUIDAck(ack));
  sent = Only("/v1/notifications/n 1/ack");
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.raw_path, "/v1/notifications/n%201/ack");
  EXPECT_EQ(sent.body_size, 0u);

  // The context window defaults to 3 and is left out when unset.
  server_.Always("/v1/events/e/components/cluster/c/context", Step{.body = R"({"items":[]})"});
  auto ctx = event::NewV1EventsUIDComponentsObjTypeUIDContextListParams();
  ctx->EventUID = "e";
  ctx->ObjectKind = "cluster";
  ctx->ObjectUID = "c";
  ASSERT_TRUE(events_->V1EventsUIDComponentsObjTypeUIDContextList(ctx));
  EXPECT_EQ(Only("/v1/events/e/components/cluster/c/context").raw_query, "windowPeriod=3");
  ctx->WindowPeriod.reset();
  ASSERT_TRUE(events_->V1EventsUIDComponentsObjTypeUIDContextList(ctx));
  EXPECT_EQ(Only("/v1/events/e/components/cluster/c/context").raw_query, "");

  // Two deletes carry a body.
  server_.Always("/v1/events/components", Step{.status = 204});
  auto del = event::NewV1EventsComponentsDeleteParams();
  del->Body.emplace();
  ASSERT_TRUE(events_->V1EventsComponentsDelete(del));
  sent = Only("/v1/events/components");
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_GT(sent.body_size, 0u);
  server_.Always("/v1/events/components/cluster", Step{.status = 204});
  auto kinds = event::NewV1EventsComponentsObjTypeUidsDeleteParams();
  kinds->ObjectKind = "cluster";
  kinds->Body.emplace();
  ASSERT_TRUE(events_->V1EventsComponentsObjTypeUidsDelete(kinds));
  sent = Only("/v1/events/components/cluster");
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_GT(sent.body_size, 0u);

  // The bulk create answers a bare list of identifiers and reads no header.
  server_.Always("/v1/events/components/bulk",
                 Step{.status = 201, .body = R"([{"uid":"a"},{"uid":"b"}])", .headers = {{"AuditUid", "x"}}});
  auto bulk = event::NewV1EventsComponentsCreateBulkParams();
  auto made = events_->V1EventsComponentsCreateBulk(bulk);
  ASSERT_TRUE(made) << made.error().Message();
  ASSERT_EQ((*made)->Payload.size(), 2u);
  EXPECT_EQ((*made)->Payload[1]->uid, "b");
  EXPECT_EQ(Only("/v1/events/components/bulk").body_size, 0u) << "an unset list sends no body";
  server_.Always("/v1/events/components", Step{.status = 201, .body = R"({"uid":"e1"})", .headers = {{"AuditUid", "a-3"}}});
  auto one = events_->V1EventsComponentsCreate(nullptr);
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ((*one)->AuditUID, "a-3");
}

}  // namespace
}  // namespace nerith
