// Profile and cluster-variable operations of the cluster client against the
// local platform server, and the request records they carry.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "platform/json/json.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/support/model_support.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::Step;
using openapi::Failure;

class ProfileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    auto rt = ostapi::transport::New(server_.HostPort(), "", {"https"});
    rt->Transport = http::NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}});
    rt->Debug = false;
    client_ = New(rt, nullptr);
  }
  PlatformServer server_;
  std::shared_ptr<ClientService> client_;
};

TEST_F(ProfileOperations, CreateAndListProfiles) {
  server_.Script("/v1/clusterprofiles",
                 {Step{.status = 201, .body = R"({"uid":"profile-1"})", .headers = {{"AuditUid", "audit-7"}}},
                  Step{.body = R"({"items":[{"metadata":{"name":"edge"},"spec":{"version":"1.0.0"},)"
                               R"("status":{"isPublished":true}}],"listmeta":{"count":1}})"}});
  auto body = openapi::Ptr<models::V1ClusterProfileEntity>::Of({});
  body->metadata.emplace().name = "edge";
  auto& spec = body->spec.emplace();
  spec.version = "1.0.0";
  auto& draft = spec.template_.emplace();
  draft.type = "add-on";
  auto pack = openapi::Ptr<models::V1PackManifestEntity>::Of({});
  pack->name = "nginx";
  pack->type = "helm";
  draft.packs.push_back(pack);
  auto create = NewV1ClusterProfilesCreateParams();
  create->Body = body;
  auto created = client_->V1ClusterProfilesCreate(create);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->Payload->uid, "profile-1");
  EXPECT_EQ((*created)->AuditUID, "audit-7");

  auto list = client_->V1ClusterProfilesList(nullptr);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ((*list)->Payload->items.size(), 1u);
  const auto& got = *(*list)->Payload->items[0];
  EXPECT_EQ(got.metadata->name, "edge");
  EXPECT_TRUE(got.status->isPublished);
  EXPECT_EQ((*list)->Payload->listmeta->count, 1);
  EXPECT_FALSE((*list)->Payload->Validate());

  auto reqs = server_.RequestsFor("/v1/clusterprofiles");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Keys in field order; the draft pack's absent manifests and the absent
  // variables are written as null; the body ends with a line break.
  EXPECT_EQ(reqs[0].body,
            R"({"metadata":{"creationTimestamp":"0001-01-01T00:00:00.000Z","deletionTimestamp":)"
            R"("0001-01-01T00:00:00.000Z","lastModifiedTimestamp":"0001-01-01T00:00:00.000Z","name":"edge"},)"
            R"("spec":{"template":{"packs":[{"manifests":null,"name":"nginx","type":"helm"}],"type":"add-on"},)"
            R"("variables":null,"version":"1.0.0"}})" "\n");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].Query("limit"), "50");
}

TEST_F(ProfileOperations, VariablesOfAProfileAndOfACluster) {
  server_.Script("/v1/clusterprofiles/p-1/variables", {Step{.status = 204}});
  server_.Script("/v1/tarvoclusters/c-1/variables",
                 {Step{.body = R"([{"profileUid":"p-1","variables":[{"name":"region","format":"string",)"
                               R"("value":"eu","defaultValue":"us"}]},null])"}});
  auto names = openapi::Ptr<models::V1VariableNames>::Of({});
  names->variables = {"region", "zone"};
  auto params = NewV1ClusterProfilesUIDVariablesDeleteParams();
  params->UID = "p-1";
  params->Body = names;
  auto deleted = client_->V1ClusterProfilesUIDVariablesDelete(params);
  ASSERT_TRUE(deleted) << deleted.error().Message();

  auto get = NewV1TarvoClustersUIDVariablesGetParams();
  get->UID = "c-1";
  auto vars = client_->V1TarvoClustersUIDVariablesGet(get);
  ASSERT_TRUE(vars) << vars.error().Message();
  const auto& payload = (*vars)->Payload;
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[0]->profileUid, "p-1");
  EXPECT_EQ(payload[0]->variables[0]->value, "eu");
  EXPECT_FALSE(payload[1]);  // a null element stays absent

  auto del = server_.RequestsFor("/v1/clusterprofiles/p-1/variables");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].method, "DELETE");
  EXPECT_EQ(del[0].body, R"({"variables":["region","zone"]})" "\n");
}

// Decodes `text`, writes it back into `written`, checks that the written form
// decodes to the same record, and returns the record's validation.
template <typename T>
Failure RoundTrip(const std::string& text, std::string* written) {
  T v;
  Error e = v.UnmarshalBinary(text);
  EXPECT_FALSE(e) << text << ": " << e.Message();
  auto w = v.MarshalBinary();
  EXPECT_TRUE(w);
  if (w) *written = *w;
  T again;
  EXPECT_FALSE(again.UnmarshalBinary(*written));
  EXPECT_EQ(again, v) << *written;
  return v.Validate();
}

TEST(ProfileRequests, DecodeValidateAndWriteBack) {
  struct Case {
    std::string name;
    std::string json;
    std::string shape;  // failure names; "" = valid
    Failure (*decode_validate)(const std::string&, std::string* written);
  };
  using models::V1ClusterProfileCloneMetaInputEntity;
  using models::V1ClusterProfileEntity;
  using models::V1ClusterProfileImportEntity;
  using models::V1TarvoClusterVariableUpdateEntity;
  const std::string var = R"({"name":"region","format":"ipv4cidr"})";
  Case cases[] = {
      // Variables name their failures from the root of the profile.
      {"equal variables", R"({"spec":{"variables":[)" + var + "," + var + "]}}", "((spec.variables))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"one variable, bad format", R"({"spec":{"variables":[{"name":"a","format":"IPv4"}]}})", "(((format)))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"draft type outside the list", R"({"spec":{"template":{"type":"addon"}}})", "(((type)))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"import keeps its own names", R"({"spec":{"variables":[)" + var + "," + var + "]}}", "((variables))",
       &RoundTrip<V1ClusterProfileImportEntity>},
      {"import metadata is never validated", R"({"metadata":{"name":""},"spec":{"template":{"type":"anything"}}})",
       "", &RoundTrip<V1ClusterProfileImportEntity>},
      // The clone target's scope is checked even when absent.
      {"clone without scope", R"({"name":"","target":{"projectUid":"x"}})", "((scope))",
       &RoundTrip<V1ClusterProfileCloneMetaInputEntity>},
      {"clone without name", R"({"target":{"scope":"project"}})", "(name)",
       &RoundTrip<V1ClusterProfileCloneMetaInputEntity>},
      {"cluster variables: both failures", R"({"variables":[{"value":"v"}]})", "(profileUid (name))",
       &RoundTrip<V1TarvoClusterVariableUpdateEntity>},
  };
  for (const Case& c : cases) {
    std::string written;
    EXPECT_EQ(testsupport::FailureShape(c.decode_validate(c.json, &written)), c.shape) << c.name << ": " << written;
  }

  // What is always written and what only when set.
  models::V1ClusterProfileCloneMetaInputEntity clone;
  clone.target.emplace();
  EXPECT_EQ(*clone.MarshalBinary(), R"({"name":null,"target":{"scope":""}})");
  models::V1Variable v;
  EXPECT_EQ(*v.MarshalBinary(),
            R"({"defaultValue":"","hidden":false,"immutable":false,"isSensitive":false,"name":null,"required":false})");
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
