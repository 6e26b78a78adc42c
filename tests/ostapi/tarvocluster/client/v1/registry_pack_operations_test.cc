// Registry, pack catalogue, profile pack and application operations of the
// cluster client against the local platform server: the defaults of the
// parameter constructors, what a caller's own record sends, the answers and
// their texts, a GET with a body, and the pack logo download.
#include <gtest/gtest.h>

#include <functional>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "platform/io/io.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::OneRequestServer;
using nerith::testing::ExpectRequests;
using nerith::testing::Outcome;
using nerith::testing::PlatformServer;
using nerith::testing::RequestCase;
using nerith::testing::RecordedRequest;
using nerith::testing::Step;
namespace transport = ostapi::transport;

// Keeps the operation ID of every operation it hands on.
class Recording : public transport::ClientTransport {
 public:
  // The wrapped transport is shared, so the caller can still configure the runtime after handing
  // it over.
  explicit Recording(std::shared_ptr<transport::ClientTransport> next) : next_(std::move(next)) {}
  Result<std::any> Submit(const transport::ClientOperation& op) override {
    // The ID is noted before the call goes on, so an operation that then fails still leaves its ID
    // behind.
    ids.push_back(op.id);
    return next_->Submit(op);
  }
  std::vector<std::string> ids;

 private:
  std::shared_ptr<transport::ClientTransport> next_;
};

// Every call passes from the client through Recording to the runtime, and from there over TLS to
// the platform server. GoogleTest builds a new fixture for each test, so recorded IDs, scripted
// answers and requests do not carry over from one test to the next.
class RegistryPackOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // client_.
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    auto rt = transport::New(server_.HostPort(), "", {"https"});
    // The server's own certificate is given as the trusted CA. The runtime speaks https only here,
    // so verification needs this certificate to accept the server.
    rt->Transport = http::NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}});
    rt->RetryDelay = std::chrono::milliseconds(1);
    recording_ = std::make_shared<Recording>(rt);
    client_ = New(recording_, nullptr);
  }
  // The one request the server got for `path`.
  RecordedRequest Only(const std::string& path) {
    auto reqs = server_.RequestsFor(path);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function returns a record.
    EXPECT_EQ(reqs.size(), 1u) << path;
    // With no request, an empty record is returned instead of calling back() on an empty vector,
    // which would be undefined. With several, the last one is returned after the failure has been
    // noted.
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }
  PlatformServer server_;
  std::shared_ptr<Recording> recording_;
  std::shared_ptr<ClientService> client_;
};

// Each row gives a label, the path, the scripted answer, the call, and then the method, query and
// body that the server must have seen. The lambdas capture the fixture by reference and do nothing
// until ExpectRequests invokes them.
TEST_F(RegistryPackOperations, WhatEachRequestCarries) {
  // Works for every record type with a UID member. The parameter is a copy of the pointer, not of
  // the record, so the value is set on the caller's record, and returning the pointer lets the
  // helper sit inside the call expression.
  auto uid = [](auto params, const char* v) {
    params->UID = v;
    return params;
  };
  const RequestCase cases[] = {
      // Without a record, or with the constructor's record: the defaults.
      {"metadata scope", "/v1/registries/metadata", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1RegistriesMetadata(nullptr)); }, "GET", "scope=all", ""},
      {"pack list", "/v1/registries/pack", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1RegistriesPackList(nullptr)); }, "GET", "limit=50&scope=all", ""},
      {"pack summary list", "/v1/registries/pack/summary", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1RegistriesPackSummaryList(nullptr)); }, "GET", "limit=50&scope=all", ""},
      {"pack create", "/v1/registries/pack", Step{.status = 201, .body = R"({"uid":"r"})"},
       [&] { return Outcome(client_->V1RegistriesPackCreate(nullptr)); }, "POST", "scope=all&skipPackSync=false", ""},
      {"pack sync", "/v1/registries/pack/r1/sync", Step{.status = 202},
       [&] { return Outcome(client_->V1RegistriesPackUIDSync(uid(NewV1RegistriesPackUIDSyncParams(), "r1"))); },
       "POST", "forceSync=false", ""},
      {"helm list", "/v1/registries/helm", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1RegistriesHelmList(nullptr)); }, "GET", "limit=50&scope=all", ""},
      {"helm summary list", "/v1/registries/helm/summary", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1RegistriesHelmSummaryList(nullptr)); }, "GET", "limit=50&scope=all", ""},
      {"helm create", "/v1/registries/helm", Step{.status = 201, .body = R"({"uid":"r"})"},
       [&] { return Outcome(client_->V1RegistriesHelmCreate(nullptr)); }, "POST", "scope=all", ""},
      {"helm sync", "/v1/registries/helm/r1/sync", Step{.status = 202},
       [&] { return Outcome(client_->V1RegistriesHelmUIDSync(uid(NewV1RegistriesHelmUIDSyncParams(), "r1"))); },
       "POST", "forceSync=false", ""},
      {"ecr create", "/v1/registries/oci/ecr", Step{.status = 201, .body = R"({"uid":"r"})"},
       [&] { return Outcome(client_->V1EcrRegistriesCreate(nullptr)); }, "POST", "skipPackSync=false", ""},
      {"ecr sync", "/v1/registries/oci/r1/ecr/sync", Step{.status = 202},
       [&] { return Outcome(client_->V1EcrRegistriesUIDSync(uid(NewV1EcrRegistriesUIDSyncParams(), "r1"))); },
       "POST", "forceSync=false", ""},
      {"basic create", "/v1/registries/oci/basic", Step{.status = 201, .body = R"({"uid":"r"})"},
       [&] { return Outcome(client_->V1BasicOciRegistriesCreate(nullptr)); }, "POST", "skipPackSync=false", ""},
      {"basic sync", "/v1/registries/oci/r1/basic/sync", Step{.status = 202},
       [&] { return Outcome(client_->V1BasicOciRegistriesUIDSync(uid(NewV1BasicOciRegistriesUIDSyncParams(), "r1"))); },
       "POST", "forceSync=false", ""},
      {"image registry", "/v1/registries/oci/image", Step{.body = "{}"},
       [&] { return Outcome(client_->V1OciImageRegistryGet(nullptr)); }, "GET", "", ""},
      {"oci summary", "/v1/registries/oci/summary", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1OciRegistriesSummary(nullptr)); }, "GET", "", ""},
      {"pack summaries", "/v1/packs", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1PacksSummaryList(nullptr)); }, "GET", "limit=50", ""},
      {"pack search", "/v1/packs/search", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1PacksSearch(nullptr)); }, "POST", "limit=50", ""},
      {"pack by name and registry", "/v1/packs/calico/registries/r1", Step{.body = "{}"},
       [&] {
         // Only the two path values are set here, so the expected cloudType=all has to come from
         // the constructor function.
         auto p = NewV1PacksNameRegistryUIDListParams();
         p->PackName = "calico";
         p->RegistryUID = "r1";
         return Outcome(client_->V1PacksNameRegistryUIDList(p));
       },
       "GET", "cloudType=all", ""},
      {"app macros", "/v1/appProfiles/macros", Step{.body = R"({"macros":[]})"},
       [&] { return Outcome(client_->V1AppProfilesMacrosList(nullptr)); }, "GET", "", ""},
      // A record the caller builds sends what the caller set, and nothing else.
      {"limit 0 sent, empty scope not", "/v1/registries/helm",  Step{.body = R"({"items":[]})"},
       [&] {
         // make_shared bypasses the constructor function, so its limit=50 and scope=all are
         // absent. The limit tells unset from zero and is sent as limit=0, whereas an empty scope
         // counts as unset. Together with the order this leaves limit=0&orderBy=name.
         auto p = std::make_shared<V1RegistriesHelmListParams>();
         p->Limit = 0;
         p->Scope = "";
         p->OrderBy = "name";
         return Outcome(client_->V1RegistriesHelmList(p));
       },
       "GET", "limit=0&orderBy=name", ""},
      {"sync without forceSync", "/v1/registries/oci/r2/ecr/sync", Step{.status = 202},
       [&] { return Outcome(client_->V1EcrRegistriesUIDSync(uid(std::make_shared<V1EcrRegistriesUIDSyncParams>(), "r2"))); },
       "POST", "", ""},
      {"forceSync true", "/v1/registries/helm/r2/sync", Step{.status = 202},
       [&] {
         // The record starts without forceSync, as the row above shows by its empty query. Only
         // the assignment below puts the parameter on the wire, as the text true.
         auto p = uid(std::make_shared<V1RegistriesHelmUIDSyncParams>(), "r2");
         p->ForceSync = true;
         return Outcome(client_->V1RegistriesHelmUIDSync(p));
       },
       "POST", "forceSync=true", ""},
      {"empty clusterUid not sent", "/v1/registries/oci/r3", Step{.body = "{}"},
       [&] {
         // The UID goes into the path, so r3 appears there, while the empty clusterUid must not
         // turn up as "clusterUid=" in the query.
         auto p = uid(std::make_shared<V1OciRegistriesGetParams>(), "r3");
         p->ClusterUID = "";
         return Outcome(client_->V1OciRegistriesGet(p));
       },
       "GET", "", ""},
      {"empty packUid not sent", "/v1/clusterprofiles/p1/packs/cni/config", Step{.body = R"({"items":[]})"},
       [&] {
         // PackUID is not touched, so this row covers a member left at its initial value, where
         // the clusterUid row above assigns an empty text.
         auto p = uid(std::make_shared<V1ClusterProfilesUIDPacksConfigGetParams>(), "p1");
         p->PackName = "cni";
         return Outcome(client_->V1ClusterProfilesUIDPacksConfigGet(p));
       },
       "GET", "", ""},
      {"packUid sent as given", "/v1/clusterprofiles/p2/packs/cni/config", Step{.body = R"({"items":[]})"},
       [&] {
         // The space in the value checks the query encoding: "pk 1" must travel as pk+1. The name
         // and the UID are path values and so do not show up in the query.
         auto p = uid(std::make_shared<V1ClusterProfilesUIDPacksConfigGetParams>(), "p2");
         p->PackName = "cni";
         p->PackUID = "pk 1";
         return Outcome(client_->V1ClusterProfilesUIDPacksConfigGet(p));
       },
       "GET", "packUid=pk+1", ""},
      {"empty includePackMeta not sent", "/v1/clusterprofiles/p1/packs/manifests", Step{.body = "{}"},
       [&] {
         auto p = uid(std::make_shared<V1ClusterProfilesUIDPacksManifestsGetParams>(), "p1");
         p->IncludePackMeta = "";
         return Outcome(client_->V1ClusterProfilesUIDPacksManifestsGet(p));
       },
       "GET", "", ""},
      {"apply without notify", "/v1/appDeployments/d1/profile/apply", Step{.status = 204},
       [&] {
         // Notify is text, not a flag, so empty means absent. The next row sends "yes" unchanged,
         // which shows that the value is not turned into true or false.
         auto p = uid(std::make_shared<V1AppDeploymentsUIDProfileApplyParams>(), "d1");
         p->Notify = "";
         return Outcome(client_->V1AppDeploymentsUIDProfileApply(p));
       },
       "PATCH", "", ""},
      {"apply notify as text", "/v1/appDeployments/d2/profile/apply", Step{.status = 204},
       [&] {
         auto p = uid(std::make_shared<V1AppDeploymentsUIDProfileApplyParams>(), "d2");
         p->Notify = "yes";
         return Outcome(client_->V1AppDeploymentsUIDProfileApply(p));
       },
       "PATCH", "notify=yes", ""},
      {"search body and paging in the query", "/v1/packs/search", Step{.body = R"({"items":[]})"},
       [&] {
         // This record is built without the constructor function, so the default limit=50 seen in
         // the earlier search row is missing. An offset of 0 is a set value and is sent as
         // offset=0.
         auto p = std::make_shared<V1PacksSearchParams>();
         p->Offset = 0;
         // The body pointer needs an object before the next line can reach through it.
         p->Body = openapi::Ptr<models::V1PacksFilterSpec>::Of({});
         // The filter is optional, so emplace() creates it before layer is assigned. In the
         // expected JSON the members left unset, sort among them, appear as null rather than being
         // dropped, and the encoder ends the text with a newline.
         p->Body->filter.emplace().layer = {"cni"};
         return Outcome(client_->V1PacksSearch(p));
       },
       "POST", "offset=0",
       R"({"filter":{"addOnSubType":null,"addOnType":null,"environment":null,"layer":["cni"],"registryUid":null,)"
       R"("source":null,"state":null,"type":null},"sort":null})" "\n"},
      {"tier manifest update", "/v1/appProfiles/a/tiers/t/manifests/m", Step{.status = 204},
       [&] {
         // Three identifiers fill one path. The distinct values a, t and m would reveal a swap,
         // since the server is asked for /v1/appProfiles/a/tiers/t/manifests/m.
         auto p = uid(std::make_shared<V1AppProfilesUIDTiersUIDManifestsUIDUpdateParams>(), "a");
         p->TierUID = "t";
         p->ManifestUID = "m";
         p->Body = openapi::Ptr<models::V1ManifestRefUpdateEntity>::Of({});
         p->Body->name = "m.yaml";
         return Outcome(client_->V1AppProfilesUIDTiersUIDManifestsUIDUpdate(p));
       },
       "PUT", "", R"({"name":"m.yaml"})" "\n"},
  };
  // The calls are made here. The table must still be alive at this point, as it holds the lambdas
  // and the expected texts.
  ExpectRequests(server_, cases);
}

// Each block scripts an answer for one path, makes the call, and then checks the payload, the
// audit identifier or the text. Error() is called on successful answers too, where it gives a
// one-line description of the answer and does not signal a failure.
TEST_F(RegistryPackOperations, AnswersAndTheirTexts) {
  // Creation: the new uid and the audit identifier.
  server_.Script("/v1/registries/pack", {Step{.status = 201, .body = R"({"uid":"r-9"})", .headers = {{"AuditUid", "a-1"}}}});
  auto created = client_->V1RegistriesPackCreate(nullptr);
  // This has to be fatal, because the lines after it dereference the result. The message is only
  // evaluated when the check fails.
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->Payload->uid, "r-9");
  EXPECT_EQ((*created)->AuditUID, "a-1");
  // The text is made of method and path, status, the answer's name, two spaces and the payload as
  // JSON. Answers without a payload end after a single space, as the synchronisation text below
  // does.
  EXPECT_EQ((*created)->Error(), R"([POST /v1/registries/pack][201] v1RegistriesPackCreateCreated  {"uid":"r-9"})");

  // Synchronisation: 202 with and without the header; the body is not read.
  server_.Script("/v1/registries/oci/r/basic/sync",
                 {Step{.status = 202, .body = "not json", .headers = {{"AuditUid", "a-2"}}}, Step{.status = 202}});
  // One record serves both calls, so the difference between the two results comes from the
  // scripted steps, which are used up in order.
  auto p = NewV1BasicOciRegistriesUIDSyncParams();
  p->UID = "r";
  auto synced = client_->V1BasicOciRegistriesUIDSync(p);
  // The first step's body is not valid JSON, so the call could not succeed if the reader tried to
  // decode it.
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ((*synced)->AuditUID, "a-2");
  synced = client_->V1BasicOciRegistriesUIDSync(p);
  ASSERT_TRUE(synced);
  // A missing header gives an empty identifier and is no error. The previous value "a-2" must not
  // survive in the new answer.
  EXPECT_EQ((*synced)->AuditUID, "");
  // The text shows the path pattern with {uid}, not the value "r" that was sent.
  EXPECT_EQ((*synced)->Error(), "[POST /v1/registries/oci/{uid}/basic/sync][202] v1BasicOciRegistriesUidSyncAccepted ");

  // Validation: 204 with the audit identifier; the ID keeps its capital V,
  // the text does not.
  server_.Script("/v1/registries/pack/validate", {Step{.status = 204, .headers = {{"AuditUid", "a-3"}}}});
  auto valid = client_->V1RegistriesPackValidate(nullptr);
  ASSERT_TRUE(valid) << valid.error().Message();
  EXPECT_EQ((*valid)->AuditUID, "a-3");
  EXPECT_EQ((*valid)->Error(), "[POST /v1/registries/pack/validate][204] v1RegistriesPackValidateNoContent ");
  // The ID is read from the operation that passed through Recording, so back() refers to the call
  // just made. It has to be checked before another call is added.
  EXPECT_EQ(recording_->ids.back(), "V1RegistriesPackValidate");
  server_.Script("/v1/registries/helm/validate", {Step{.status = 204}});
  auto helm = client_->V1RegistriesHelmValidate(nullptr);
  ASSERT_TRUE(helm);
  EXPECT_EQ((*helm)->AuditUID, "");
  EXPECT_EQ(recording_->ids.back(), "V1RegistriesHelmValidate");

  // One pack of a profile: capital V in the ID, lower case in the text.
  server_.Script("/v1/clusterprofiles/p/packs/cni", {Step{.body = R"({"spec":{"macros":{"resolved":{"a":"1"}}}})"}});
  // Both path values are needed: "p" and "cni" produce the scripted path
  // /v1/clusterprofiles/p/packs/cni.
  auto pn = NewV1ClusterProfilesUIDPacksNameGetParams();
  pn->UID = "p";
  pn->PackName = "cni";
  auto pack = client_->V1ClusterProfilesUIDPacksNameGet(pn);
  ASSERT_TRUE(pack) << pack.error().Message();
  // The ID spells Uid where the method spells UID, so it cannot be derived from the method name by
  // copying.
  EXPECT_EQ(recording_->ids.back(), "V1ClusterProfilesUidPacksNameGet");
  EXPECT_EQ((*pack)->Payload->spec->macros->resolved.at("a"), "1");
  // The expected text is completed with the payload's own encoding, which keeps this check
  // independent of how the many unset members are written. It therefore fixes the prefix and not
  // the JSON itself.
  EXPECT_EQ((*pack)->Error(), "[GET /v1/clusterprofiles/{uid}/packs/{packName}][200] v1ClusterProfilesUidPacksNameGetOK  " +
                                  *(*pack)->Payload->MarshalBinary());

  // The readme and the texts of two application profile records.
  server_.Script("/v1/packs/k/readme", {Step{.body = R"({"readme":"# k"})"}});
  auto rp = NewV1PacksUIDReadmeParams();
  rp->UID = "k";
  auto readme = client_->V1PacksUIDReadme(rp);
  ASSERT_TRUE(readme);
  EXPECT_EQ((*readme)->Error(), R"([GET /v1/packs/{uid}/readme][200] v1PacksUidReadmeOK  {"readme":"# k"})");
  // No request is made for these two. The answer records are built directly, as their texts depend
  // only on the record.
  EXPECT_EQ(NewV1AppProfilesUIDUpdateNoContent()->Error(), "[PUT /v1/appProfiles/{uid}][204] v1AppProfilesUidUpdateNoContent ");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix. What follows, the text of an unfilled payload, is left open.
  EXPECT_EQ(NewV1AppProfilesUIDTiersPatchCreated()->Error().rfind(
                "[PATCH /v1/appProfiles/{uid}/tiers][201] v1AppProfilesUidTiersPatchCreated  ", 0),
            0u);

  // An empty body of a declared 200 gives an empty payload.
  server_.Script("/v1/appDeployments/d", {Step{.body = ""}});
  auto gp = NewV1AppDeploymentsUIDGetParams();
  gp->UID = "d";
  auto got = client_->V1AppDeploymentsUIDGet(gp);
  ASSERT_TRUE(got) << got.error().Message();
  // The payload must exist before it can be compared. The next line then shows that it equals a
  // default-constructed deployment, so nothing was invented for the empty body.
  ASSERT_TRUE((*got)->Payload);
  EXPECT_EQ(*(*got)->Payload, models::V1AppDeployment{});
}

// A 2xx status is not enough for success: it must be one the operation declares. The pack sync,
// for instance, accepts 202, and the tier patch 201, so the 200 and 204 scripted here have to come
// back as errors.
TEST_F(RegistryPackOperations, UndeclaredSuccessStatusesAreErrors) {
  struct Case {
    std::string name;
    std::string path;
    // Used three times: as the status the server answers, as the expected error code, and inside
    // the expected message.
    int status;
    std::function<Error()> call;
  } cases[] = {
      {"sync answered 200", "/v1/registries/helm/r/sync", 200,
       [&] {
         auto p = NewV1RegistriesHelmUIDSyncParams();
         p->UID = "r";
         return Outcome(client_->V1RegistriesHelmUIDSync(p));
       }},
      {"ecr validation answered 200", "/v1/registries/oci/ecr/validate", 200,
       [&] { return Outcome(client_->V1EcrRegistriesValidate(nullptr)); }},
      {"tier patch answered 204", "/v1/appProfiles/a/tiers", 204,
       [&] {
         auto p = NewV1AppProfilesUIDTiersPatchParams();
         p->UID = "a";
         return Outcome(client_->V1AppProfilesUIDTiersPatch(p));
       }},
      {"deployment delete answered 200", "/v1/appDeployments/d", 200,
       [&] {
         auto p = NewV1AppDeploymentsUIDDeleteParams();
         p->UID = "d";
         return Outcome(client_->V1AppDeploymentsUIDDelete(p));
       }},
  };
  for (auto& c : cases) {
    server_.ClearRequests();
    // HTTP allows no body with a 204, so that case is answered with an empty one and the others
    // with an empty JSON object.
    server_.Always(c.path, Step{.status = c.status, .body = c.status == 204 ? "" : "{}"});
    // Outcome reduces the differently typed results to a plain Error, which lets one loop handle
    // all the operations. An Error that tests true means the call failed.
    Error e = c.call();
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e.Code(), c.status) << c.name;
    // The message ends in {} for each status, even for the 204 that had no body. For that case the
    // tail reads "(status 204): {}".
    EXPECT_EQ(e.Message(), "response status code does not match any response statuses defined for this endpoint in "
                           "the swagger spec (status " + std::to_string(c.status) + "): {}")
        << c.name;
  }
}

// This test uses plain http and a server that keeps the raw request head and body, so it can check
// the exact bytes of a GET that carries a body. It needs nothing from the fixture.
TEST(ResolvedValuesGet, CarriesItsBody) {
  OneRequestServer server(R"({"resolved":{"a.b":"1"}})");
  // A port of 0 would mean there is nothing to connect to, so the test stops before a client is
  // built.
  ASSERT_GT(server.Port(), 0);
  auto rt = transport::New("127.0.0.1:" + std::to_string(server.Port()), "", {"http"});
  // Without retries the client makes a single attempt, so the head and body examined below belong
  // to that attempt.
  rt->RetryAttempts = 0;
  auto client = New(rt, nullptr);
  auto p = NewV1ClusterProfilesUIDPacksResolvedValuesGetParams();
  p->UID = "p";
  p->Body = openapi::Ptr<models::V1PackParamsEntity>::Of({});
  p->Body->references = {"a.b", "c"};
  auto got = client->V1ClusterProfilesUIDPacksResolvedValuesGet(p);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Payload->resolved.at("a.b"), "1");
  // The match at position 0 covers the complete request line. As HTTP/1.1 follows the path
  // directly, it also shows that no query was added.
  EXPECT_EQ(server.head.rfind("GET /v1/clusterprofiles/p/packs/resolvedValues HTTP/1.1\r\n", 0), 0u) << server.head;
  EXPECT_NE(server.head.find("Content-Type: application/json\r\n"), std::string::npos) << server.head;
  // The references go out in the order they were given, and the JSON encoder adds the final
  // newline.
  EXPECT_EQ(server.body, R"({"references":["a.b","c"]})" "\n");
}

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string Bytes(const char (&s)[N]) {
  // N includes the literal's terminating NUL, hence N - 1. The length has to be passed: built from
  // the pointer alone, the string would end at the first NUL, which would cut kPng to its first 8
  // bytes.
  return std::string(s, N - 1);
}

// The smallest PNG and GIF images and a JPEG frame: the bytes must arrive
// unchanged, NUL bytes and all.
const std::string kPng = Bytes(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\rIDATx\x9c" "c\xf8\x0f\0\0\x01\x01\0\x05\x18\xd8N\0\0\0\0IEND\xae" "B`\x82");
// The break before D has a reason too: D is a hex digit and would otherwise extend the \x02 in
// front of it.
const std::string kGif = Bytes(
    "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
    "D\x01\0;");
const std::string kJpeg = Bytes("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9");

// The image bytes go to a writer the caller owns, and the answer refers to that writer instead of
// holding a copy. Each declared image type is tried once, followed by one that is not declared.
TEST_F(RegistryPackOperations, PackLogoIsWrittenIntoTheCallersSink) {
  struct Case {
    std::string type;
    std::string body;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"image/png", kPng, {{"Cache-Control", "max-age=3600"}, {"Expires", "Wed, 21 Oct 2026 07:28:00 GMT"}}},
      {"image/gif", kGif, {}},
      {"image/jpeg", kJpeg, {{"Cache-Control", "no-cache"}}},
  };
  for (const auto& c : cases) {
    // The three rounds use the same path, and Only() expects exactly one request for it, so the
    // requests of earlier rounds have to go first.
    server_.ClearRequests();
    server_.Script("/v1/packs/pk-1/logo", {Step{.body = c.body, .content_type = c.type, .headers = c.headers}});
    auto p = NewV1PacksPackUIDLogoParams();
    p->PackUID = "pk-1";
    // A new sink for each round, so its content can be compared with this image alone.
    io::StringWriter sink;
    auto got = client_->V1PacksPackUIDLogo(p, sink);
    ASSERT_TRUE(got) << c.type << ": " << got.error().Message();
    EXPECT_EQ(sink.str(), c.body) << c.type;
    // Compares addresses: the payload is the caller's own sink, which must therefore outlive any
    // use of the answer's payload.
    EXPECT_EQ((*got)->GetPayload(), &sink);
    // Gives the header value the case scripted, or an empty text if it has none. For the GIF, both
    // Cache-Control and Expires are thus expected to be empty.
    auto header = [&](const char* n) { return c.headers.count(n) ? c.headers.at(n) : std::string(); };
    EXPECT_EQ((*got)->CacheControl, header("Cache-Control")) << c.type;
    EXPECT_EQ((*got)->Expires, header("Expires")) << c.type;
    EXPECT_EQ((*got)->Error().rfind("[GET /v1/packs/{packUid}/logo][200] v1PacksPackUidLogoOK  ", 0), 0u);
    auto r = Only("/v1/packs/pk-1/logo");
    std::vector<std::string> accept;
    // Accept may occur several times in a request, so all its entries are collected. The three
    // types must arrive as separate values in this order, not as one comma-separated value.
    for (auto [it, end] = r.headers.equal_range("Accept"); it != end; ++it) accept.push_back(it->second);
    EXPECT_EQ(accept, (std::vector<std::string>{"image/gif", "image/jpeg", "image/png"})) << c.type;
  }

  // A type outside the three has no consumer: nothing reaches the sink.
  server_.Always("/v1/packs/pk-2/logo", Step{.body = "<svg/>", .content_type = "image/svg+xml"});
  auto p = NewV1PacksPackUIDLogoParams();
  p->PackUID = "pk-2";
  io::StringWriter sink;
  auto got = client_->V1PacksPackUIDLogo(p, sink);
  ASSERT_FALSE(got);
  // The status is a declared 200, so the failure comes from the content type alone. The sink is
  // checked afterwards to show that the body was not written before the error was found.
  EXPECT_NE(got.error().Message().find("no consumer"), std::string::npos) << got.error().Message();
  EXPECT_EQ(sink.str(), "");
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
