// The pairing operations and the AWS cloud configuration read of the
// handler's device road against the local platform server.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/response.h"
#include "ostapi/apiutil/transport/v1_error.h"
#include "ostapi/models/models.h"
#include "platform/json/json.h"
#include "tests/pkg/service-handler/ostrel/v1/device_fixture.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

constexpr const char* kPair = "/v1/tarvoclusters/edge-native/pair";

class PairingOpsTest : public DeviceTest {
 protected:
  // The one request for path, with the request context of the handler.
  RecordedRequest One(const std::string& path) {
    auto r = OnlyRequest(path);
    EXPECT_EQ(r.Query("edgeHostID"), "device-1") << path;
    return r;
  }
  static std::string Code(const nerith::Error& err) { return ostapi::apiutil::ToV1ErrorObj(err)->Code; }
  // The least spec that validates.
  static models::V1TarvoEdgeNativeClusterPairEntitySpec Spec() {
    models::V1TarvoEdgeNativeClusterPairEntitySpec spec;
    spec.machinepoolconfig.SetPresent();
    spec.profiles.SetPresent();
    spec.registrationToken = "reg-1";
    spec.zorvikAgentVersion = "v4.6.21";
    return spec;
  }
};

TEST_F(PairingOpsTest, CreateClusterPair) {
  auto pair = models::V1TarvoEdgeNativeClusterPairEntity{};
  models::V1ObjectMetaInputEntity meta;
  meta.name = "edge-pair";
  pair.metadata = openapi::Ptr<models::V1ObjectMetaInputEntity>::Of(std::move(meta));
  pair.spec = openapi::Ptr<models::V1TarvoEdgeNativeClusterPairEntitySpec>::Of(Spec());
  ASSERT_FALSE(pair.Validate()) << pair.Validate().Text();

  server_.Script(kPair, {Step{.status = 201, .body = R"({"uid":"pair-1"})", .headers = {{"AuditUid", "a-1"}}},
                         Step{.status = 201, .body = "{}"}, Step{.status = 201, .body = ""},
                         Step{.status = 400, .body = ErrorBody("BadRequest")},
                         Step{.status = 200, .body = R"({"uid":"pair-2"})"}});
  auto uid = handler_->CreateClusterPair(pair);
  ASSERT_TRUE(uid) << uid.error().Message();
  EXPECT_EQ(*uid, "pair-1");
  auto r = One(kPair);
  EXPECT_EQ(r.method, "POST");
  // No device token: neither a login nor the header.
  EXPECT_FALSE(r.headers.count("Authorization"));
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());
  // The body is the entity the caller built, as it is (the token in clear).
  EXPECT_EQ(json::Parse(r.body).value(), json::Parse(R"({"metadata":{"name":"edge-pair"},
      "spec":{"machinepoolconfig":[],"profiles":[],"registrationToken":"reg-1","zorvikAgentVersion":"v4.6.21"}})")
                                             .value());

  // An answer without a uid (an empty object, an empty body) is an error,
  // not an empty name.
  for (int i = 0; i < 2; ++i) {
    auto none = handler_->CreateClusterPair(pair);
    ASSERT_FALSE(none) << i;
    EXPECT_EQ(none.error().Message(), "the platform answered the pairing request without a uid");
  }
  // Errors come back as the transport made them; a 200 is not the answer
  // of a creation.
  auto bad = handler_->CreateClusterPair(pair);
  ASSERT_FALSE(bad);
  EXPECT_EQ(Code(bad.error()), "BadRequest");
  EXPECT_FALSE(handler_->CreateClusterPair(pair));
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());
}

TEST_F(PairingOpsTest, GetClusterPairStatus) {
  const std::string path = "/v1/tarvoclusters/pair/pair-1/status";
  server_.Script(path, {Step{.body = R"({"pairingClusterName":"edge-1","pairingClusterUid":"c-1","state":"paired"})"},
                        Step{.status = 403, .body = ErrorBody("Forbidden")}});
  auto st = handler_->GetClusterPairStatus("pair-1", "reg-1");
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(*st);
  EXPECT_EQ((*st)->pairingClusterName, "edge-1");
  EXPECT_EQ((*st)->pairingClusterUid, "c-1");
  EXPECT_EQ((*st)->state, "paired");
  auto r = One(path);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.Query("registrationToken"), "reg-1");
  EXPECT_FALSE(r.headers.count("Authorization"));
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());

  // An error is logged with the uid and returned unchanged, with no new
  // login (the mapping of the device reads does not apply).
  auto denied = handler_->GetClusterPairStatus("pair-1", "reg-1");
  ASSERT_FALSE(denied);
  EXPECT_EQ(Code(denied.error()), "Forbidden");
  EXPECT_TRUE(Logged("failed to get pair status for uid pair-1 from ostrel ")) << logs_;
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());
  EXPECT_FALSE(Logged("reg-1")) << logs_;

  // An empty token is not sent at all.
  server_.ClearRequests();
  server_.Always(path, Step{.body = "{}"});
  auto empty = handler_->GetClusterPairStatus("pair-1", "");
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, models::V1TarvoClusterPairStatus{});
  EXPECT_FALSE(One(path).HasQuery("registrationToken"));
}

TEST_F(PairingOpsTest, GetAwsCloudConfig) {
  const std::string path = "/v1/cloudconfigs/aws/cfg-1";
  server_.Always(path, Step{.body = R"({"kind":"AwsCloudConfig","metadata":{"name":"cfg","uid":"cfg-1"},
      "spec":{"clusterConfig":{"region":"eu-west-1","sshKeyName":")" +
                                   Encipher("key-1") + R"(","hybridConfig":{"systemsManager":{"activationCode":")" +
                                   Encipher("act-1") + R"("}}},
              "machinePoolConfig":[{"name":"pool-a","instanceType":"t3.large","rootDeviceSize":5000}]},
      "status":{"images":[{"id":"ami-1"}],"isAddonLayer":true}})"});
  auto cfg = handler_->GetAwsCloudConfig("cfg-1");
  ASSERT_TRUE(cfg) << cfg.error().Message();
  ASSERT_TRUE(*cfg);
  const auto& c = **cfg;
  EXPECT_EQ(c.kind, "AwsCloudConfig");
  EXPECT_EQ(c.metadata->uid, "cfg-1");
  ASSERT_TRUE(c.spec && c.spec->clusterConfig);
  EXPECT_EQ(c.spec->clusterConfig->region, "eu-west-1");
  // "{cipher}" values are deciphered all through the record.
  EXPECT_EQ(c.spec->clusterConfig->sshKeyName, "key-1");
  EXPECT_EQ(c.spec->clusterConfig->hybridConfig->systemsManager->activationCode, "act-1");
  ASSERT_EQ(c.spec->machinePoolConfig.size(), 1u);
  EXPECT_EQ(c.spec->machinePoolConfig[0]->rootDeviceSize, 5000);
  // Passed through without validation: the pool lacks isControlPlane.
  EXPECT_FALSE(c.spec->machinePoolConfig[0]->isControlPlane);
  EXPECT_TRUE(c.status->isAddonLayer);
  auto r = One(path);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.Header("Authorization"), "tok-1");

  // Errors are returned unchanged, "ResourceNotFound" included.
  auto missing = handler_->GetAwsCloudConfig("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Code(missing.error()), "ResourceNotFound");

  server_.Always("/v1/cloudconfigs/aws/cfg-2", Step{.status = 401, .body = ErrorBody("UnauthorizedAccess")});
  server_.ClearRequests();
  auto unauth = handler_->GetAwsCloudConfig("cfg-2");
  ASSERT_FALSE(unauth);
  EXPECT_EQ(Code(unauth.error()), "UnauthorizedAccess");
  EXPECT_TRUE(server_.RequestsFor(kLogin).empty());

  // A value that does not decipher fails the read.
  server_.Always("/v1/cloudconfigs/aws/cfg-3",
                 Step{.body = R"({"spec":{"clusterConfig":{"vpcId":"{cipher}AAAAAAAAAAAAAAAAAAAAAAAA"}}})"});
  EXPECT_FALSE(handler_->GetAwsCloudConfig("cfg-3"));
  EXPECT_TRUE(Logged("Failed to decode AwsCloudConfig")) << logs_;

  // A failed token check stops the read before any request.
  server_.Always(kLogin, Step{.status = 403, .body = ErrorBody("Forbidden")});
  ClearDeviceState();
  server_.ClearRequests();
  EXPECT_FALSE(handler_->GetAwsCloudConfig("cfg-1"));
  EXPECT_TRUE(server_.RequestsFor(path).empty());
}

}  // namespace
}  // namespace nerith::ostrel::v1
