// Creating, importing, pricing and validating clusters per cloud, against the
// local platform server: the rate calls' default period, the custom cloud type
// in the path, the created uid with its audit header, the plain-text values of
// virtual clusters, and the optional identifiers of the acquire calls.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

using CloudClusterOperations = nerith::testing::ClusterClientTest;

// With a null params pointer the request still carries periodType=hourly, while a params record
// made directly, without the New function, has no default. The first half checks the null call,
// the loop checks hand-made records.
TEST_F(CloudClusterOperations, RatePeriodDefaultsToHourlyOnlyThroughTheConstructor) {
  const std::string path = "/v1/tarvoclusters/maas/rate";
  server_.Always(path, Step{.body = R"({"rate":{"total":1.5}})"});
  auto rated = client_->V1TarvoClustersMaasRate(nullptr);
  ASSERT_TRUE(rated) << rated.error().Message();
  RecordedRequest sent = Only(path);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.raw_query, "periodType=hourly");
  EXPECT_EQ(sent.body_size, 0u) << "no body set, none sent";
  EXPECT_EQ(NewV1TarvoClustersMaasRateParams()->timeout, std::chrono::seconds(30));
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // two spaces, the text of the payload, is not pinned down here.
  EXPECT_EQ((*rated)->Error().rfind("[POST /v1/tarvoclusters/maas/rate][200] v1TarvoClustersMaasRateOK  ", 0), 0u);

  // A record the caller makes sends no period unless it holds a non-empty one.
  struct Case {
    // Unset leaves the field untouched, while "" assigns an empty string. Both must give an empty
    // query, so the two cases differ only in what the caller did.
    std::optional<std::string> period;
    std::string query;
  } cases[] = {{std::nullopt, ""}, {"", ""}, {"monthly", "periodType=monthly"}};
  for (const auto& c : cases) {
    auto p = std::make_shared<V1TarvoClustersMaasRateParams>();
    if (c.period) p->PeriodType = *c.period;
    // Engages the optional body with a default value, so a body is sent even though nothing in it
    // was filled in.
    p->Body.emplace();
    ASSERT_TRUE(client_->V1TarvoClustersMaasRate(p));
    // Only also forgets the recorded requests, so each pass finds exactly one. Without that the
    // second pass would count two and fail.
    sent = Only(path);
    EXPECT_EQ(sent.raw_query, c.query) << c.period.value_or("(unset)");
    // The newline is a separate ordinary literal because \n inside a raw string would be a
    // backslash and an n.
    EXPECT_EQ(sent.body, R"({"machinepoolconfig":null})" "\n");
  }
}

// The answer is registered under the decoded path, and raw_path shows what went over the wire. The
// slash inside the value must travel as %2F, or "my cloud/x" would split into two segments.
TEST_F(CloudClusterOperations, CustomCloudTypeIsOnePathSegment) {
  server_.Always("/v1/tarvoclusters/cloudTypes/my cloud/x", Step{.status = 201, .body = R"({"uid":"u-1"})"});
  auto p = NewV1TarvoClustersCustomCreateParams();
  p->CloudType = "my cloud/x";
  auto created = client_->V1TarvoClustersCustomCreate(p);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(Only("/v1/tarvoclusters/cloudTypes/my cloud/x").raw_path, "/v1/tarvoclusters/cloudTypes/my%20cloud%2Fx");
  EXPECT_EQ((*created)->Payload->uid, "u-1");

  server_.Always("/v1/tarvoclusters/cloudTypes/nutanix/validate", Step{.body = R"({"profiles":[]})"});
  auto v = NewV1TarvoClustersCustomValidateParams();
  v->CloudType = "nutanix";
  auto validated = client_->V1TarvoClustersCustomValidate(v);
  ASSERT_TRUE(validated) << validated.error().Message();
  // An empty JSON array must decode to a present, empty list, not to the null state.
  EXPECT_FALSE((*validated)->Payload->profiles.IsNull());
}

TEST_F(CloudClusterOperations, CreateAndImportAnswerTheNewUidWithTheAuditHeader) {
  // The answers are used in order, one per call: the first create gets the uid and header, the
  // second a bare 201.
  server_.Script("/v1/tarvoclusters/gke", {Step{.status = 201, .body = R"({"uid":"g-1"})", .headers = {{"AuditUid", "a-7"}}},
                                           Step{.status = 201}});
  auto gke = NewV1TarvoClustersGkeCreateParams();
  gke->Body.emplace().spec.emplace().cloudAccountUid = "acc";
  auto created = client_->V1TarvoClustersGkeCreate(gke);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "a-7");
  EXPECT_EQ((*created)->Payload->uid, "g-1");
  RecordedRequest sent = Only("/v1/tarvoclusters/gke");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // Only this fragment is searched for, so other fields of the body may change without breaking
  // the test.
  EXPECT_NE(sent.body.find(R"("cloudAccountUid":"acc")"), std::string::npos) << sent.body;
  // No header and no body: an empty audit uid and an empty uid.
  created = client_->V1TarvoClustersGkeCreate(gke);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "");
  // Stops the test on a null payload, since the next line dereferences it.
  ASSERT_TRUE((*created)->Payload);
  EXPECT_FALSE((*created)->Payload->uid.has_value());

  // Each kind accepts only its own status.
  const nerith::testing::MismatchCase mismatches[] = {
      {"/v1/tarvoclusters/aws/import", 200, [&] { return client_->V1TarvoClustersAwsImport(nullptr).error(); }},
      {"/v1/tarvoclusters/generic/rate", 201, [&] { return client_->V1TarvoClustersGenericRate(nullptr).error(); }},
      {"/v1/tarvoclusters/openstack/validate", 201,
       [&] { return client_->V1TarvoClustersOpenStackValidate(nullptr).error(); }},
      {"/v1/tarvoclusters/virtual/values", 201, [&] { return client_->V1TarvoClustersVirtualValues(nullptr).error(); }},
  };
  // The statuses are all 2xx, yet each call must return an error with that code, such as 200 for
  // the import, after exactly one request.
  nerith::testing::ExpectMismatches(server_, mismatches);
}

// JSON answers must hold a string, so "abc" in quotes loses them and bare abc fails, while text
// answers are kept as they are. An empty JSON answer gives an empty string.
TEST_F(CloudClusterOperations, VirtualValuesArePlainText) {
  const std::string path = "/v1/tarvoclusters/virtual/values";
  struct Case {
    std::string content_type, body;
    std::optional<std::string> payload;  // unset: the call fails
  } cases[] = {
      {"application/json", R"("abc")", "abc"},
      {"text/plain", "abc", "abc"},
      {"text/html", "<b>abc</b>", "<b>abc</b>"},
      {"application/json", "", ""},
      {"application/json", "abc", std::nullopt},
      {"application/json", R"({"a":1})", std::nullopt},
      {"application/json", "[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    server_.Always(path, Step{.body = c.body, .content_type = c.content_type});
    auto got = client_->V1TarvoClustersVirtualValues(nullptr);
    if (!c.payload) {
      EXPECT_FALSE(got) << c.body;
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error().Message();
    EXPECT_EQ((*got)->GetPayload(), *c.payload);
    // The payload is appended undecorated, so "abc" ends the text as abc, without quotes.
    EXPECT_EQ((*got)->Error(), "[GET /v1/tarvoclusters/virtual/values][200] v1TarvoClustersVirtualValuesOK  " + *c.payload);
  }
  // The loop does not clear the records between calls, so this takes the first one instead of
  // using Only, which expects exactly one.
  RecordedRequest sent = server_.RequestsFor(path).at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.raw_query, "");
  EXPECT_EQ(sent.body_size, 0u);
}

TEST_F(CloudClusterOperations, AcquireSendsOnlyTheIdentifiersThatAreSet) {
  server_.Always("/v1/tarvoclusters/acquire/create", Step{.body = R"({"metadata":{"uid":"c-1"}})"});
  auto got = client_->V1TarvoClusterAcquireCreate(nullptr);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Payload->metadata->uid, "c-1");
  RecordedRequest sent = Only("/v1/tarvoclusters/acquire/create");
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.raw_query, "");

  server_.Always("/v1/tarvoclusters/acquire/delete", Step{.body = "{}"});
  auto p = NewV1TarvoClusterAcquireDeleteParams();
  // Set but empty counts as not set: HasQuery below requires the name itself to be absent, not
  // merely its value empty.
  p->EdgeHostUID = "";
  p->HostClusterUID = "h";
  p->OrvaneUID = "o";
  ASSERT_TRUE(client_->V1TarvoClusterAcquireDelete(p));
  sent = Only("/v1/tarvoclusters/acquire/delete");
  EXPECT_FALSE(sent.HasQuery("edgeHostUid"));
  EXPECT_EQ(sent.Query("hostClusterUid"), "h");
  EXPECT_EQ(sent.Query("orvaneUid"), "o");
  EXPECT_FALSE(sent.HasQuery("havloUid"));
  EXPECT_FALSE(sent.HasQuery("orvaneMode"));

  // Replaces the answer given for this path above. A 204 is a success in HTTP, but this call does
  // not accept it, so it comes back as an error with code 204.
  server_.Always("/v1/tarvoclusters/acquire/create", Step{.status = 204});
  Error e = client_->V1TarvoClusterAcquireCreate(nullptr).error();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), 204);
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
