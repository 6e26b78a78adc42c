// Cloud account, private cloud gateway and installer operations of the
// cluster client against the local platform server: the defaults and
// left-out query values of the lists and lookups, the custom cloud type as one
// path segment, the MAAS patch list, the manifest downloads, the account
// validations with their own body records, the statuses a reader refuses, and
// credentials kept out of the request dumps.
#include <gtest/gtest.h>

#include <type_traits>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/accountinventory.h"
#include "ostapi/tarvocluster/client/v1/cloudaccounts.h"
#include "ostapi/tarvocluster/client/v1/gatewayaccounts.h"
#include "ostapi/tarvocluster/client/v1/gateways.h"
#include "ostapi/tarvocluster/client/v1/installers.h"
#include "platform/http/io.h"
#include "platform/openapi/model.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::ClusterClientTest;
using nerith::testing::ExpectMismatches;
using nerith::testing::ExpectRequests;
using nerith::testing::MismatchCase;
using nerith::testing::Outcome;
using nerith::testing::RequestCase;
using nerith::testing::Step;

// The operation record and the model of the same names live side by side.
static_assert(std::is_same_v<decltype(V1PcgSelfHostedParams::Body), openapi::Ptr<models::V1PcgSelfHostedParams>>);
// Checked at compile time, so a payload that took the operation's type instead of the model's
// would stop the build.
static_assert(std::is_same_v<decltype(V1TarvoInstallersOK::Payload), openapi::Ptr<models::V1TarvoInstallers>>);
// The validate bodies are held by value; the patch body is the list itself.
static_assert(std::is_same_v<decltype(V1OrvanesUIDVsphereAccountValidateParams::Body),
                             V1OrvanesUIDVsphereAccountValidateBody>);
// The list is held without a Ptr, so the list itself must tell absent from present and empty. The
// MAAS patch cases below rely on that.
static_assert(std::is_same_v<decltype(V1CloudAccountsMaasPatchParams::Body), models::V1CloudAccountsPatch>);
// Required query values are plain texts, the scopes nullable.
static_assert(std::is_same_v<decltype(V1VsphereAccountsUIDClusterResParams::Datacenter), std::string>);
// A plain string cannot tell unset from empty, so an empty required value is simply left out of
// the query, as the manifest case below expects.
static_assert(std::is_same_v<decltype(V1OrvanesMaasManifestParams::PairingCode), std::string>);
// The optional does tell unset from empty, yet the flavors case below expects an empty scope to be
// left out as well.
static_assert(std::is_same_v<decltype(V1OpenstackAccountsUIDFlavorsParams::Domain), std::optional<std::string>>);

using AccountGatewayOperations = ClusterClientTest;

// Each case gives a name, the path, the server's answer and the call, followed by the expected
// method, raw query and body. An empty last text means that no body may be sent. A null record,
// where a case passes one, must behave like a request with the defaults.
TEST_F(AccountGatewayOperations, DefaultsAndLeftOutQueryValues) {
  // Enough of an answer for the list readers, since these cases look at the request and not at the
  // items.
  const Step list{.body = R"({"items":[]})"};
  const Step none{.status = 204};
  const RequestCase cases[] = {
      {"AWS list without a record pages by 50", "/v1/cloudaccounts/aws", list,
       [&] { return Outcome(client_->V1CloudAccountsAwsList(nullptr)); }, "GET", "limit=50", ""},
      {"summary without a record pages by 50", "/v1/cloudaccounts/summary", list,
       [&] { return Outcome(client_->V1CloudAccountsListSummary(nullptr)); }, "GET", "limit=50", ""},
      {"vSphere list: empty filters left out, zero and negative numbers sent", "/v1/cloudaccounts/vsphere", list,
       [&] {
         auto p = NewV1CloudAccountsVsphereListParams();
         p->Filters = "";
         p->Fields = "";
         // A number that is set goes out as it stands, with no range check in the client: zero is
         // not taken for unset and -1 is not refused. The expected query has limit before offset
         // because the names are sorted, whatever the order of assignment.
         p->Offset = 0;
         p->Limit = -1;
         return Outcome(client_->V1CloudAccountsVsphereList(p));
       },
       "GET", "limit=-1&offset=0", ""},
      {"a list with every field unset sends no query", "/v1/cloudaccounts/azure", list,
       [&] {
         auto p = NewV1CloudAccountsAzureListParams();
         // Clears any page size the constructor has set, which leaves the query empty. The custom
         // list case below keeps its constructor's value and sends limit=50.
         p->Limit.reset();
         return Outcome(client_->V1CloudAccountsAzureList(p));
       },
       "GET", "", ""},
      {"AWS get with the constructor's record assumes no credentials", "/v1/cloudaccounts/aws/a-1",
       Step{.body = "{}"},
       [&] {
         // The flag is not touched here, so the expected false comes from the constructor. Being
         // set, it is sent although it is false.
         auto p = NewV1CloudAccountsAwsGetParams();
         p->UID = "a-1";
         return Outcome(client_->V1CloudAccountsAwsGet(p));
       },
       "GET", "assumeCredentials=false", ""},
      {"AWS get with the flag unset sends none", "/v1/cloudaccounts/aws/a-2", Step{.body = "{}"},
       [&] {
         auto p = NewV1CloudAccountsAwsGetParams();
         p->UID = "a-2";
         // Unset differs from false: after the reset the name disappears from the query
         // altogether.
         p->AssumeCredentials.reset();
         return Outcome(client_->V1CloudAccountsAwsGet(p));
       },
       "GET", "", ""},
      {"custom list names its cloud type", "/v1/cloudaccounts/cloudTypes/nutanix", list,
       [&] {
         auto p = NewV1CloudAccountsCustomListParams();
         p->CloudType = "nutanix";
         return Outcome(client_->V1CloudAccountsCustomList(p));
       },
       "GET", "limit=50", ""},
      {"create without a body", "/v1/cloudaccounts/cloudTypes/nutanix", Step{.status = 201, .body = R"({"uid":"c"})"},
       [&] {
         // The body stays unset, and the client must send the request without one instead of
         // refusing it or writing an empty object.
         auto p = NewV1CloudAccountsCustomCreateParams();
         p->CloudType = "nutanix";
         return Outcome(client_->V1CloudAccountsCustomCreate(p));
       },
       "POST", "", ""},
      {"MAAS patch with an absent list sends no body", "/v1/cloudaccounts/maas/m-1", none,
       [&] {
         // A new list counts as absent, so nothing is written. The next case differs from this one
         // just in its SetPresent call.
         auto p = NewV1CloudAccountsMaasPatchParams();
         p->UID = "m-1";
         return Outcome(client_->V1CloudAccountsMaasPatch(p));
       },
       "PATCH", "", ""},
      {"MAAS patch with a present empty list sends []", "/v1/cloudaccounts/maas/m-1", none,
       [&] {
         auto p = NewV1CloudAccountsMaasPatchParams();
         p->UID = "m-1";
         // Marks the list as given while it has no entries, which turns the body from nothing into
         // an empty array. The expected text ends in a newline because the encoder closes the JSON
         // value with one.
         p->Body.SetPresent();
         return Outcome(client_->V1CloudAccountsMaasPatch(p));
       },
       "PATCH", "", "[]\n"},
      {"MAAS patch entries", "/v1/cloudaccounts/maas/m-1", none,
       [&] {
         auto p = NewV1CloudAccountsMaasPatchParams();
         p->UID = "m-1";
         // Adding an entry is enough to have the list sent, with no call to SetPresent. The
         // expected text holds just the two members given here.
         p->Body.push_back(openapi::Ptr<models::V1HTTPPatch>::Of({.op = "remove", .path = "/spec/apiKey"}));
         return Outcome(client_->V1CloudAccountsMaasPatch(p));
       },
       "PATCH", "", "[{\"op\":\"remove\",\"path\":\"/spec/apiKey\"}]\n"},
      {"OpenStack flavors: an empty scope is left out", "/v1/cloudaccounts/openstack/o-1/properties/flavors", list,
       [&] {
         auto p = NewV1OpenstackAccountsUIDFlavorsParams();
         p->UID = "o-1";
         // Set but empty, which for this query value has the same effect as leaving it unset:
         // region is the sole name expected.
         p->Domain = "";
         p->Region = "RegionOne";
         return Outcome(client_->V1OpenstackAccountsUIDFlavors(p));
       },
       "GET", "region=RegionOne", ""},
      {"OpenStack projects take no scope", "/v1/cloudaccounts/openstack/o-1/properties/projects", list,
       [&] {
         auto p = NewV1OpenstackAccountsUIDProjectsParams();
         p->UID = "o-1";
         return Outcome(client_->V1OpenstackAccountsUIDProjects(p));
       },
       "GET", "", ""},
      {"MAAS pools are the resource pools", "/v1/cloudaccounts/maas/m-1/properties/resourcePools", list,
       [&] {
         auto p = NewV1MaasAccountsUIDPoolsParams();
         p->UID = "m-1";
         return Outcome(client_->V1MaasAccountsUIDPools(p));
       },
       "GET", "", ""},
      {"account cluster resources: an empty required value is left out, false is sent",
       "/v1/cloudaccounts/vsphere/v-1/properties/computecluster/resources", Step{.body = "{}"},
       [&] {
         auto p = NewV1VsphereAccountsUIDClusterResParams();
         p->UID = "v-1";
         // The space becomes "+" in the query, giving dc+1. The compute cluster is left empty on
         // purpose, and the client drops the name instead of sending it without a value or
         // refusing the call.
         p->Datacenter = "dc 1";
         p->UseQualifiedNetworkName = false;
         return Outcome(client_->V1VsphereAccountsUIDClusterRes(p));
       },
       "GET", "datacenter=dc+1&useQualifiedNetworkName=false", ""},
      {"gateway cluster resources take no network flag", "/v1/orvanes/vsphere/g-1/properties/computecluster/resources",
       Step{.body = "{}"},
       [&] {
         auto p = NewV1OrvanesUIDVsphereComputeclusterResParams();
         p->UID = "g-1";
         p->Computecluster = "cc";
         return Outcome(client_->V1OrvanesUIDVsphereComputeclusterRes(p));
       },
       "GET", "computecluster=cc", ""},
      {"gateway list without a record", "/v1/orvanes", list,
       [&] { return Outcome(client_->V1OrvanesList(nullptr)); }, "GET", "", ""},
      {"gateway list with an empty name", "/v1/orvanes", list,
       [&] {
         auto p = NewV1OrvanesListParams();
         // An empty name must give the same request as the null record in the case before: no
         // query at all.
         p->Name = "";
         return Outcome(client_->V1OrvanesList(p));
       },
       "GET", "", ""},
      {"manifest with an empty pairing code", "/v1/orvanes/maas/manifest", Step{.body = R"({"manifest":"m"})"},
       [&] { return Outcome(client_->V1OrvanesMaasManifest(nullptr)); }, "GET", "", ""},
      {"OVA location", "/v1/orvanes/vsphere/ova", Step{.body = R"({"location":"https://x/y.ova"})"},
       [&] { return Outcome(client_->V1OrvanesVsphereOvaGet(nullptr)); }, "GET", "", ""},
      {"migrate without a body", "/v1/orvanes/migrate", none,
       [&] { return Outcome(client_->V1OrvanesMigrate(nullptr)); }, "POST", "", ""},
      {"pool update without a body", "/v1/orvanes/vsphere/g-1/pools/p-1", none,
       [&] {
         auto p = NewV1OrvanesUIDPoolUpdateParams();
         // Two path values go into one path, g-1 before p-1, so swapping them would miss the
         // expected path.
         p->UID = "g-1";
         p->PoolUID = "p-1";
         return Outcome(client_->V1OrvanesUIDPoolUpdate(p));
       },
       "PUT", "", ""},
      {"register without a pairing code", "/v1/pcg/g-1/register", none,
       [&] {
         auto p = NewV1PcgUIDRegisterParams();
         // The pairing code is left unset, and the request still goes out, without a body. The
         // download test below covers the form with a code.
         p->UID = "g-1";
         return Outcome(client_->V1PcgUIDRegister(p));
       },
       "POST", "", ""},
      {"installer list takes no query", "/v1/installers/tarvo", list,
       [&] { return Outcome(client_->V1TarvoInstallers(nullptr)); }, "GET", "", ""},
      {"older installer form under /vsphere", "/v1/installers/tarvo/vsphere/i-1", Step{.body = "{}"},
       [&] {
         auto p = NewV1TarvoInstallerGetDeprecatedParams();
         p->UID = "i-1";
         return Outcome(client_->V1TarvoInstallerGetDeprecated(p));
       },
       "GET", "", ""},
  };
  // The table above holds just the calls as lambdas, and they run from here. The lambdas use the
  // fixture's client, so they must not outlive the test.
  ExpectRequests(server_, cases);
  // The timeout is a client-side default that shows in no request, so it is read from the record
  // directly.
  EXPECT_EQ(NewV1CloudAccountsAwsListParams()->timeout, std::chrono::seconds(30));
}

// A path value is one segment: a cloud type with "/" stays one, and a value
// that would leave an empty segment is refused before anything is sent.
TEST_F(AccountGatewayOperations, PathValuesStandAsOneSegment) {
  // The server is scripted by the decoded path, in which a/b looks like two segments. A match here
  // therefore does not prove the escaping, which is why the raw path is checked below.
  server_.Always("/v1/cloudaccounts/cloudTypes/a/b/u-1", Step{.status = 204});
  auto p = NewV1CloudAccountsCustomDeleteParams();
  p->CloudType = "a/b";
  p->UID = "u-1";
  auto r = client_->V1CloudAccountsCustomDelete(p);
  ASSERT_TRUE(r) << r.error().Message();
  // Only must also leave the server's request list empty, or the last check of this test would
  // still find this delete.
  auto req = Only("/v1/cloudaccounts/cloudTypes/a/b/u-1");
  // The slash inside the value is sent as %2F, while the slashes between segments stay as they
  // are.
  EXPECT_EQ(req.raw_path, "/v1/cloudaccounts/cloudTypes/a%2Fb/u-1");

  // The identifier is still set from above, so the empty cloud type alone causes the refusal. It
  // would otherwise give "cloudTypes//u-1".
  p->CloudType = "";
  EXPECT_FALSE(client_->V1CloudAccountsCustomDelete(p));
  // A null record has no identifier to put in the path, so it is refused in the same way as an
  // empty value.
  EXPECT_FALSE(client_->V1OrvanesUIDPoolsList(nullptr));
  EXPECT_FALSE(client_->V1TarvoInstallerDelete(nullptr));
  // Shows that the three refusals came from the client: a request that reached the server and
  // failed there would be listed.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AccountGatewayOperations, AnswersTheReadersTake) {
  // 201: the audit header, when present, and the identifier, also from an empty body.
  server_.Script("/v1/cloudaccounts/gcp", {Step{.status = 201, .body = R"({"uid":"g-1"})",
                                                .headers = {{"AuditUid", "audit-1"}}},
                                           Step{.status = 201}});
  // Takes the first scripted answer. The same call further down takes the second, which has
  // neither a body nor the header.
  auto created = client_->V1CloudAccountsGcpCreate(nullptr);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "audit-1");
  // The identifier is nullable inside the payload, hence the second dereference.
  EXPECT_EQ(*(*created)->GetPayload()->uid, "g-1");
  // Searching backwards from position 0 makes this a test of the prefix. The text after the
  // opening brace is the payload's and is not fixed here.
  EXPECT_EQ((*created)->Error().rfind("[POST /v1/cloudaccounts/gcp][201] v1CloudAccountsGcpCreateCreated  {", 0), 0u);
  created = client_->V1CloudAccountsGcpCreate(nullptr);
  ASSERT_TRUE(created) << created.error().Message();
  // A missing audit header reads as an empty text and is no error.
  EXPECT_EQ((*created)->AuditUID, "");
  // The payload record itself must exist even for an empty body, since it is dereferenced here.
  // Just its identifier is unset.
  EXPECT_FALSE((*created)->Payload->uid);

  // 204: an empty record.
  server_.Always("/v1/cloudaccounts/openstack/o-1", Step{.status = 204});
  auto del = NewV1CloudAccountsOpenStackDeleteParams();
  del->UID = "o-1";
  auto deleted = client_->V1CloudAccountsOpenStackDelete(del);
  ASSERT_TRUE(deleted) << deleted.error().Message();
  // The text shows the path's template with {uid}, not the o-1 that was sent, and it ends in a
  // space because no payload follows.
  EXPECT_EQ((*deleted)->Error(), "[DELETE /v1/cloudaccounts/openstack/{uid}][204] v1CloudAccountsOpenStackDeleteNoContent ");

  // 200 with an empty body: an empty payload.
  server_.Always("/v1/orvanes", Step{});
  // The answer is a default Step, with no body set. The reader must still supply a payload record,
  // so that a caller can walk its items without a null check.
  auto gateways = client_->V1OrvanesList(nullptr);
  ASSERT_TRUE(gateways) << gateways.error().Message();
  EXPECT_TRUE((*gateways)->Payload->items.empty());
  server_.Always("/v1/installers/tarvo/clusterprofile", Step{.body = R"({"kind":"ClusterProfile"})"});
  auto profile = client_->V1VsphereInstallerClusterProfilesGet(nullptr);
  ASSERT_TRUE(profile) << profile.error().Message();
  EXPECT_EQ((*profile)->Payload->kind, "ClusterProfile");

  // A capital first letter in the ID; the text's name still begins "v1".
  server_.Always("/v1/orvanes/maas/g-1/cloudconfig", Step{.status = 204, .headers = {{"AuditUid", "not kept"}}});
  // The answer carries an audit header, and the reader must accept it all the same.
  auto cc = NewV1OrvanesUIDMaasCloudConfigUpdateParams();
  cc->UID = "g-1";
  auto updated = client_->V1OrvanesUIDMaasCloudConfigUpdate(cc);
  ASSERT_TRUE(updated) << updated.error().Message();
  // The text spells "Uid" where the method's name has "UID", so it cannot be built from the
  // method's name alone.
  EXPECT_EQ((*updated)->Error(),
            "[PUT /v1/orvanes/maas/{uid}/cloudconfig][204] v1OrvanesUidMaasCloudConfigUpdateNoContent ");
  server_.Always("/v1/installers/tarvo/status", Step{.body = "{}"});
  auto status = client_->V1TarvoInstallerStatus(nullptr);
  ASSERT_TRUE(status) << status.error().Message();
  // The prefix ends after the two spaces that stand before the payload, so the payload's own form
  // is left open.
  EXPECT_EQ((*status)->Error().rfind("[GET /v1/installers/tarvo/status][200] v1TarvoInstallerStatusOK  ", 0), 0u);

  // A body that is not JSON is the consumer's error.
  server_.Always("/v1/orvanes/g-1", Step{.body = "not json"});
  // The status is a good one, so the failure asserted below can come from decoding the body and
  // not from the status.
  auto g = NewV1OrvanesUIDGetParams();
  g->UID = "g-1";
  EXPECT_FALSE(client_->V1OrvanesUIDGet(g));
}

// Each status below is a 2xx code, yet not the one the operation declares. The readers must
// compare with the exact status: a create that expects 201 refuses 200, and a get that expects 200
// refuses 201.
TEST_F(AccountGatewayOperations, StatusesTheReadersRefuse) {
  const MismatchCase cases[] = {
      {"/v1/cloudaccounts/aws", 200, [&] { return Outcome(client_->V1CloudAccountsAwsCreate(nullptr)); }},
      {"/v1/cloudaccounts/gcp/g-1", 201,
       [&] {
         auto p = NewV1CloudAccountsGcpGetParams();
         p->UID = "g-1";
         return Outcome(client_->V1CloudAccountsGcpGet(p));
       }},
      {"/v1/cloudaccounts/vsphere/v-1", 204,
       [&] {
         // A 204 has no payload to decode, so taking it for a success would hand the caller an
         // empty account.
         auto p = NewV1CloudAccountsVsphereGetParams();
         p->UID = "v-1";
         return Outcome(client_->V1CloudAccountsVsphereGet(p));
       }},
      {"/v1/cloudaccounts/maas/m-1/properties/tags", 204,
       [&] {
         auto p = NewV1MaasAccountsUIDTagsParams();
         p->UID = "m-1";
         return Outcome(client_->V1MaasAccountsUIDTags(p));
       }},
      {"/v1/orvanes/migrate", 200, [&] { return Outcome(client_->V1OrvanesMigrate(nullptr)); }},
      {"/v1/orvanes/g-1", 204,
       [&] {
         // Success differs between deletes: this one refuses 204, while the OpenStack account
         // delete in the test above takes it. The pool delete further down refuses 200 instead.
         auto p = NewV1OrvanesUIDDeleteParams();
         p->UID = "g-1";
         return Outcome(client_->V1OrvanesUIDDelete(p));
       }},
      {"/v1/orvanes/vsphere/tenants/t-1/system", 200,
       [&] {
         auto p = NewV1OrvanesSystemParams();
         p->TenantUID = "t-1";
         return Outcome(client_->V1OrvanesSystem(p));
       }},
      {"/v1/orvanes/vsphere/g-1/pools/p-1", 200,
       [&] {
         auto p = NewV1OrvanesUIDPoolDeleteParams();
         p->UID = "g-1";
         p->PoolUID = "p-1";
         return Outcome(client_->V1OrvanesUIDPoolDelete(p));
       }},
      {"/v1/orvanes/openstack/g-1/account/validate", 200,
       [&] {
         auto p = NewV1OrvanesUIDOpenStackAccountValidateParams();
         p->UID = "g-1";
         return Outcome(client_->V1OrvanesUIDOpenStackAccountValidate(p));
       }},
      {"/v1/pcg/g-1/register", 200,
       [&] {
         auto p = NewV1PcgUIDRegisterParams();
         p->UID = "g-1";
         return Outcome(client_->V1PcgUIDRegister(p));
       }},
      {"/v1/installers/tarvo/i-1", 200,
       [&] {
         // Like the pool delete, this one refuses 200, so a delete's status cannot be assumed from
         // another delete.
         auto p = NewV1TarvoInstallerDeleteParams();
         p->UID = "i-1";
         return Outcome(client_->V1TarvoInstallerDelete(p));
       }},
  };
  ExpectMismatches(server_, cases);
  // A status from 400 on is the transport's error, never the reader's.
  server_.Always("/v1/orvanes/vsphere/g-1/account/validate", Step{.status = 404, .body = R"({"code":"NotFound"})"});
  // The identifier has to be set, because a call with an empty path value fails before anything is
  // sent and the 404 would never be seen.
  auto p = NewV1OrvanesUIDVsphereAccountValidateParams();
  p->UID = "g-1";
  auto r = client_->V1OrvanesUIDVsphereAccountValidate(p);
  ASSERT_FALSE(r);
  // The error's code is the HTTP status, not the "NotFound" text in the answer's body.
  EXPECT_EQ(r.error().Code(), 404);
}

// The two manifests stream into the caller's writer with the header kept as
// text; register keeps the audit header.
TEST_F(AccountGatewayOperations, ManifestDownloadsAndRegister) {
  server_.Script("/v1/pcg/g-1/services/pellow/manifest",
                 {Step{.body = "kind: Deployment\n", .content_type = "application/octet-stream",
                       .headers = {{"Content-Disposition", "attachment; filename=\"pellow.yaml\""}}},
                  Step{.content_type = "application/octet-stream"}});
  // The two scripted answers are taken in order: first a body with the disposition header, then
  // neither of them.
  auto p = NewV1PcgUIDPellowManifestGetParams();
  p->UID = "g-1";
  // The result keeps a pointer to this writer, as the payload check below shows, so the writer
  // must live as long as the result is used.
  io::StringWriter sink;
  auto got = client_->V1PcgUIDPellowManifestGet(p, sink);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(sink.str(), "kind: Deployment\n");
  EXPECT_EQ((*got)->ContentDisposition, "attachment; filename=\"pellow.yaml\"");
  // Compares addresses: the payload is the caller's own writer and not a copy of the bytes.
  EXPECT_EQ((*got)->GetPayload(), static_cast<io::Writer*>(&sink));
  // The client asks for the manifest's media type. Reading the request here, before the second
  // download, leaves one request on this path.
  EXPECT_EQ(Only("/v1/pcg/g-1/services/pellow/manifest").Header("Accept"), "application/octet-stream");
  // A fresh writer, since the first one still holds the earlier manifest. An empty file without a
  // disposition header is still a success.
  io::StringWriter empty;
  got = client_->V1PcgUIDPellowManifestGet(p, empty);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(empty.str(), "");
  EXPECT_EQ((*got)->ContentDisposition, "");

  server_.Always("/v1/pcg/g-1/services/havlo/manifest", Step{.status = 204});
  auto h = NewV1PcgUIDHavloManifestGetParams();
  h->UID = "g-1";
  io::StringWriter none;
  // This reader takes no 204, even though a download with an empty body succeeds above. The error
  // carries the status, and the writer must stay untouched.
  auto refused = client_->V1PcgUIDHavloManifestGet(h, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Code(), 204);
  EXPECT_EQ(none.str(), "");

  server_.Always("/v1/pcg/g-1/register", Step{.status = 204, .headers = {{"AuditUid", "audit-9"}}});
  auto reg = NewV1PcgUIDRegisterParams();
  reg->UID = "g-1";
  // With a code set the request has a body, unlike the register case in the first test, which
  // sends none.
  reg->PairingCode = openapi::Ptr<models::V1PairingCode>::Of({.pairingCode = "PC-1"});
  auto registered = client_->V1PcgUIDRegister(reg);
  ASSERT_TRUE(registered) << registered.error().Message();
  EXPECT_EQ((*registered)->AuditUID, "audit-9");
  EXPECT_EQ(Only("/v1/pcg/g-1/register").body, "{\"pairingCode\":\"PC-1\"}\n");
}

// The validate bodies: always sent ("{}" without an account), checked only
// when the caller asks, and their account's credentials never in a dump.
TEST_F(AccountGatewayOperations, AccountValidationBodies) {
  server_.Script("/v1/orvanes/maas/g-1/account/validate",
                 {Step{.status = 204, .headers = {{"AuditUid", "audit-2"}}}, Step{.status = 204}});
  // The account is left unset for the first call. The same record is used again below with an
  // account, which takes the second scripted answer.
  auto p = NewV1OrvanesUIDMaasAccountValidateParams();
  p->UID = "g-1";
  auto v = client_->V1OrvanesUIDMaasAccountValidate(p);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ((*v)->AuditUID, "audit-2");
  EXPECT_EQ((*v)->Error(), "[POST /v1/orvanes/maas/{uid}/account/validate][204] v1OrvanesUidMaasAccountValidateNoContent ");
  // The body is held by value and so cannot be absent. That is why an empty object is sent here,
  // where a nullable body would send nothing.
  EXPECT_EQ(Only("/v1/orvanes/maas/g-1/account/validate").body, "{}\n");

  // Sent unchecked and unmasked on the wire; masked in the dump.
  p->Body.account = openapi::Ptr<models::V1MaasCloudAccount>::Of({.apiKey = "maas-key-1"});
  ASSERT_TRUE(client_->V1OrvanesUIDMaasAccountValidate(p));
  // Checks the request itself, so that a client that lost the key could not pass the masking check
  // below.
  EXPECT_NE(Only("/v1/orvanes/maas/g-1/account/validate").body.find("\"apiKey\":\"maas-key-1\""), std::string::npos);
  // The dumps belong to the Runtime class and not to this client, so earlier calls may be among
  // them. The last entry must be read right after the call it is meant to show.
  auto dumps = ostapi::transport::Runtime::RecentDumps();
  ASSERT_FALSE(dumps.empty());
  EXPECT_EQ(dumps.back().find("maas-key-1"), std::string::npos) << dumps.back();

  // Credentials whose keys name no secret are masked by the record's marks.
  server_.Always("/v1/cloudaccounts/cloudTypes/nutanix", Step{.status = 201, .body = R"({"uid":"c-1"})"});
  auto c = NewV1CloudAccountsCustomCreateParams();
  c->CloudType = "nutanix";
  models::V1CustomAccountEntity entity;
  // The credentials are a free map, so masking has to cover the value whatever key the caller
  // chose for it.
  entity.spec = openapi::Ptr<models::V1CustomCloudAccount>::Of({.credentials = {{"endpointKey", "nut-secret-7"}}});
  c->Body = openapi::Ptr<models::V1CustomAccountEntity>::Of(std::move(entity));
  ASSERT_TRUE(client_->V1CloudAccountsCustomCreate(c));
  dumps = ostapi::transport::Runtime::RecentDumps();
  EXPECT_EQ(dumps.back().find("nut-secret-7"), std::string::npos) << dumps.back();
  // The counterpart of the dump check: the secret must be missing from the dump yet present in the
  // body that was sent.
  EXPECT_NE(Only("/v1/cloudaccounts/cloudTypes/nutanix").body.find("nut-secret-7"), std::string::npos);
  server_.Always("/v1/cloudaccounts/aws", Step{.status = 201, .body = R"({"uid":"a-1"})"});
  // The account is built from the inside out, TLS settings first, and each finished part is moved
  // into the next. The moved parts must not be used afterwards.
  models::V1AwsSecretSpec secret_spec;
  secret_spec.tls = openapi::Ptr<models::V1AwsSecretTLSConfig>::Of({.cert = "cert-1", .key = "tls-key-3"});
  models::V1AwsCloudAccount aws;
  aws.secretSpec = openapi::Ptr<models::V1AwsSecretSpec>::Of(std::move(secret_spec));
  auto a = NewV1CloudAccountsAwsCreateParams();
  a->Body = openapi::Ptr<models::V1AwsAccount>::Of({.spec = openapi::Ptr<models::V1AwsCloudAccount>::Of(std::move(aws))});
  ASSERT_TRUE(client_->V1CloudAccountsAwsCreate(a));
  dumps = ostapi::transport::Runtime::RecentDumps();
  EXPECT_EQ(dumps.back().find("tls-key-3"), std::string::npos) << dumps.back();
  // The certificate has to stay readable. This shows that the dump does hold this request, and
  // that masking removes single fields and not the whole body.
  EXPECT_NE(dumps.back().find("cert-1"), std::string::npos) << dumps.back();

  // Validate: nothing without an account; the account's own composite failure,
  // unprefixed, inside the body's.
  V1OrvanesUIDOpenStackAccountValidateBody body;
  // A false result means no failure was found, so a body without an account passes.
  EXPECT_FALSE(body.Validate(nullptr));
  // Just the password is given, so the identity endpoint and the user name are missing. These are
  // the two entries expected below.
  body.account = openapi::Ptr<models::V1OpenStackCloudAccount>::Of({.password = "pw"});
  auto f = body.Validate(nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Code(), 422);
  // The outer failure has one entry, for the account, and the two missing fields sit one level
  // further down.
  ASSERT_EQ(f.Entries().size(), 1u);
  ASSERT_TRUE(f.Entries()[0].IsComposite());
  ASSERT_EQ(f.Entries()[0].Entries().size(), 2u);
  // The names stand without an "account." prefix, and their order is fixed here too.
  EXPECT_EQ(f.Entries()[0].Entries()[0].Name(), "identityEndpoint");
  EXPECT_EQ(f.Entries()[0].Entries()[1].Name(), "username");

  // The byte form: an unset record writes nothing; a failed read changes nothing.
  EXPECT_EQ(*openapi::MarshalBinary(openapi::Ptr<V1OrvanesUIDVsphereAccountValidateBody>()), "");
  V1OrvanesUIDVsphereAccountValidateBody vs;
  // UnmarshalBinary returns an error that is false on success, so this reading succeeds and the
  // account stays unset.
  ASSERT_FALSE(vs.UnmarshalBinary("{}"));
  EXPECT_FALSE(vs.account);
  vs.account = openapi::Ptr<models::V1VsphereCloudAccount>::Of({.username = "admin"});
  // The copy is taken before the failing read, to compare the whole record afterwards.
  V1OrvanesUIDVsphereAccountValidateBody before = vs;
  // The text breaks off after the account's key, so the error comes when reading has already
  // reached that field. An account that was cleared or replaced before the error would show in the
  // comparison.
  EXPECT_TRUE(vs.UnmarshalBinary("{\"account\":"));
  EXPECT_EQ(vs, before);
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
