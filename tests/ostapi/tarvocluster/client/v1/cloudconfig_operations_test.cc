// Cloud configuration operations of the cluster client against the local
// platform server: the per-cloud paths and list queries that one shape gives
// every cloud type, the custom cloud type and the machine maintenance named by
// a path value, the hybrid AWS pools beside the AWS pools, the resize of a
// virtual cluster, the audit header of a create, and the texts of the success
// records.
#include <gtest/gtest.h>

#include <type_traits>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/cloudconfigs.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::ExpectRequests;
using nerith::testing::Outcome;
using nerith::testing::PlatformServer;
using nerith::testing::RequestCase;
using nerith::testing::Step;

// The machine lists of OpenStack and edge-native pools take no query; the
// others page.
template <typename P>
constexpr bool kPages = requires(P p) { p.Limit; };
// The check needs no instance: the requires expression is true only when the params type has a
// member called Limit. A type that gains or loses that member therefore stops the build here,
// before the query texts in the table below go stale.
static_assert(kPages<V1CloudConfigsAwsPoolMachinesListParams> && kPages<V1CloudConfigsCustomPoolMachinesListParams>);
static_assert(!kPages<V1CloudConfigsOpenStackPoolMachinesListParams> &&
              !kPages<V1CloudConfigsEdgeNativePoolMachinesListParams>);
// AKS and GKE carry the Azure and GCP records, EKS machines the AWS ones.
static_assert(std::is_same_v<decltype(V1CloudConfigsAksGetOK::Payload), decltype(V1CloudConfigsAzureGetOK::Payload)>);
static_assert(std::is_same_v<decltype(V1CloudConfigsGkeMachinePoolCreateParams::Body),
                             decltype(V1CloudConfigsGcpMachinePoolCreateParams::Body)>);
static_assert(std::is_same_v<decltype(V1CloudConfigsEksPoolMachinesListOK::Payload),
                             decltype(V1CloudConfigsAwsPoolMachinesListOK::Payload)>);

// GoogleTest makes a new fixture object for each test, so each test has its own server and client.
// Answers scripted in one test cannot reach another.
class CloudConfigOperations : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body. The tests can
  // therefore use client_ without checking it for null.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    auto rt = ostapi::transport::New(server_.HostPort(), "", {"https"});
    // The runtime speaks https only, so the certificate of the local server is handed over as a
    // CA. Without it the TLS handshake would be refused and no request would arrive.
    rt->Transport = http::NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}});
    // With retries off, one call makes one request. A retry could take the next scripted answer,
    // or hide the first status behind a later one.
    rt->RetryAttempts = 0;
    client_ = New(rt, nullptr);
  }
  PlatformServer server_;
  std::shared_ptr<ClientService> client_;
};

// Each row holds a title, the expected path, the answer to give and the call to make, followed by
// the expected method, query and body. The lambdas fill in only what the row is about, so whatever
// else appears in the expected query comes from the params constructor.
TEST_F(CloudConfigOperations, PathsAndQueriesPerCloudType) {
  // No status is given, which means 200: the last case of this file relies on the same default
  // when it expects code 200.
  const Step machines{.body = R"({"items":[]})"};
  const Step none{.status = 204};
  // Shared by two rows: the AWS list appends /machines to it, and the AWS delete uses it as it
  // stands.
  const std::string pool = "/v1/cloudconfigs/aws/c-1/machinePools/p";
  const RequestCase cases[] = {
      {"list made by the client pages by 50", pool + "/machines", machines,
       [&] {
         // Limit is not touched here, yet limit=50 is expected, so the value has to come from this
         // constructor.
         auto p = NewV1CloudConfigsAwsPoolMachinesListParams();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         return Outcome(client_->V1CloudConfigsAwsPoolMachinesList(p));
       },
       "GET", "limit=50", ""},
      {"list built by the caller: limit 0 is sent, an empty text is not",
       "/v1/cloudconfigs/eks/c-1/machinePools/p/machines", machines,
       [&] {
         // make_shared goes past the New function and its default of 50. A numeric value counts as
         // soon as it is set, so 0 and -5 are both sent, while the empty Continue is dropped. The
         // expected query is in key order (limit, offset, orderBy) and not in the order of the
         // assignments.
         auto p = std::make_shared<V1CloudConfigsEksPoolMachinesListParams>();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         p->Limit = 0;
         p->Continue = "";
         p->OrderBy = "name";
         p->Offset = -5;
         return Outcome(client_->V1CloudConfigsEksPoolMachinesList(p));
       },
       "GET", "limit=0&offset=-5&orderBy=name", ""},
      {"OpenStack list sends no query", "/v1/cloudconfigs/openstack/c-1/machinePools/p/machines", machines,
       [&] {
         auto p = NewV1CloudConfigsOpenStackPoolMachinesListParams();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         return Outcome(client_->V1CloudConfigsOpenStackPoolMachinesList(p));
       },
       "GET", "", ""},
      {"edge-native list sends no query", "/v1/cloudconfigs/edge-native/c-1/machinePools/p/machines", machines,
       [&] {
         auto p = NewV1CloudConfigsEdgeNativePoolMachinesListParams();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         return Outcome(client_->V1CloudConfigsEdgeNativePoolMachinesList(p));
       },
       "GET", "", ""},
      {"custom cloud type in the path", "/v1/cloudconfigs/cloudTypes/nutanix-x/c-1/machinePools/p/machines", machines,
       [&] {
         auto p = NewV1CloudConfigsCustomPoolMachinesListParams();
         // The value becomes the path segment after the fixed cloudTypes segment, ahead of the
         // configuration and the pool.
         p->CloudType = "nutanix-x";
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         // The equals sign inside the value is escaped, so state=Running travels as
         // filters=state%3DRunning and stays one value. The default limit=50 is still sent next to
         // it.
         p->Filters = "state=Running";
         return Outcome(client_->V1CloudConfigsCustomPoolMachinesList(p));
       },
       "GET", "filters=state%3DRunning&limit=50", ""},
      {"AWS pool delete", pool, none,
       [&] {
         auto p = NewV1CloudConfigsAwsMachinePoolDeleteParams();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         return Outcome(client_->V1CloudConfigsAwsMachinePoolDelete(p));
       },
       "DELETE", "", ""},
      {"hybrid edge-native pool delete", "/v1/cloudconfigs/aws/c-1/edge-native/machinePools/p", none,
       [&] {
         auto p = NewV1AwsCloudConfigsEdgeNativeMachinePoolDeleteParams();
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         return Outcome(client_->V1AwsCloudConfigsEdgeNativeMachinePoolDelete(p));
       },
       "DELETE", "", ""},
      {"virtual resize", "/v1/cloudconfigs/virtual/c-1/resize", none,
       [&] {
         auto p = NewV1CloudConfigsVirtualUIDUpdateParams();
         p->ConfigUID = "c-1";
         // The record exists but is empty. Its unset field is written as null and not left out,
         // and the JSON text ends with a newline, so both belong to the expected body.
         p->Body = openapi::Ptr<models::V1VirtualClusterResize>::Of({});
         return Outcome(client_->V1CloudConfigsVirtualUIDUpdate(p));
       },
       "PUT", "", "{\"instanceType\":null}\n"},
      {"maintenance names the cloud type first",
       "/v1/cloudconfigs/maas/c-1/machinePools/p/machines/m-1/maintenance", none,
       [&] {
         // Unlike the custom cloud type list, this path has no cloudTypes segment: the value
         // stands directly after /v1/cloudconfigs/.
         auto p = NewV1CloudConfigsMachinePoolsMachineUIDMaintenanceUpdateParams();
         p->CloudType = "maas";
         p->ConfigUID = "c-1";
         p->MachinePoolName = "p";
         p->MachineUID = "m-1";
         p->Body = openapi::Ptr<models::V1MachineMaintenance>::Of({.action = "cordon"});
         return Outcome(client_->V1CloudConfigsMachinePoolsMachineUIDMaintenanceUpdate(p));
       },
       "PUT", "", "{\"action\":\"cordon\"}\n"},
      {"machine identifiers by configuration alone", "/v1/cloudconfigs/c-1/machinePools/machineUids",
       Step{.body = R"({"machinePools":{"p":{"machineUids":["m-1"]}}})"},
       [&] {
         auto p = NewV1CloudConfigsMachinePoolsMachineUidsGetParams();
         p->ConfigUID = "c-1";
         return Outcome(client_->V1CloudConfigsMachinePoolsMachineUidsGet(p));
       },
       "GET", "", ""},
      {"two-node swap without a body", "/v1/cloudconfigs/edge-native/c-1/edgeHosts/twoNodeCandidateSwap", none,
       [&] {
         auto p = NewV1CloudConfigsEdgeNativeTwoNodeCandidateSwapPatchParams();
         p->ConfigUID = "c-1";
         return Outcome(client_->V1CloudConfigsEdgeNativeTwoNodeCandidateSwapPatch(p));
       },
       "PATCH", "", ""},
      {"Fargate profiles", "/v1/cloudconfigs/eks/c-1/fargateProfiles", none,
       [&] {
         auto p = NewV1CloudConfigsEksUIDFargateProfilesUpdateParams();
         p->ConfigUID = "c-1";
         // As with the resize, an unset list is sent as null, neither as an empty array nor as a
         // missing key.
         p->Body = openapi::Ptr<models::V1EksFargateProfiles>::Of({});
         return Outcome(client_->V1CloudConfigsEksUIDFargateProfilesUpdate(p));
       },
       "PUT", "", "{\"fargateProfiles\":null}\n"},
  };
  ExpectRequests(server_, cases);
}

TEST_F(CloudConfigOperations, CreatedAnswersAndTexts) {
  // The two answers are used in order, one per call. Only the first carries the AuditUid header,
  // so the pair covers a create with and without it.
  server_.Script("/v1/cloudconfigs/aks/c-1/machinePools",
                 {Step{.status = 201, .body = R"({"uid":"pool-1"})", .headers = {{"AuditUid", "audit-1"}}},
                  Step{.status = 201, .body = R"({"uid":"pool-2"})"}});
  auto p = NewV1CloudConfigsAksMachinePoolCreateParams();
  p->ConfigUID = "c-1";
  auto created = client_->V1CloudConfigsAksMachinePoolCreate(p);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "audit-1");
  EXPECT_EQ(*(*created)->Payload->uid, "pool-1");
  // The same params object is sent again, which shows that a call leaves it fit for another use.
  created = client_->V1CloudConfigsAksMachinePoolCreate(p);
  ASSERT_TRUE(created) << created.error().Message();
  // A missing header reads as an empty text. The value audit-1 of the first answer must not show
  // up in the second record.
  EXPECT_EQ((*created)->AuditUID, "");
  EXPECT_EQ(*(*created)->GetPayload()->uid, "pool-2");

  // The one ID with a capital first letter; its text still begins in lower case.
  server_.Always("/v1/cloudconfigs/aws/c-1/edge-native/machinePools", Step{.status = 201, .body = R"({"uid":"h-1"})"});
  auto h = NewV1AwsCloudConfigsEdgeNativeUIDMachinePoolCreateParams();
  h->ConfigUID = "c-1";
  auto hybrid = client_->V1AwsCloudConfigsEdgeNativeUIDMachinePoolCreate(h);
  ASSERT_TRUE(hybrid) << hybrid.error().Message();
  // Calling rfind with position 0 tests for a prefix: the result is 0 only if the text starts this
  // way. Just the beginning is compared because the payload follows the two spaces.
  EXPECT_EQ((*hybrid)->Error().rfind("[POST /v1/cloudconfigs/aws/{configUid}/edge-native/machinePools][201] "
                                     "v1AwsCloudConfigsEdgeNativeUidMachinePoolCreateCreated  ",
                                     0),
            0u);

  // An AKS configuration reads as the Azure record under its own text.
  server_.Always("/v1/cloudconfigs/aks/c-1", Step{.body = R"({"kind":"AzureCloudConfig"})"});
  auto g = NewV1CloudConfigsAksGetParams();
  g->ConfigUID = "c-1";
  auto aks = client_->V1CloudConfigsAksGet(g);
  ASSERT_TRUE(aks) << aks.error().Message();
  EXPECT_EQ((*aks)->Payload->kind, "AzureCloudConfig");
  EXPECT_EQ((*aks)->Error().rfind("[GET /v1/cloudconfigs/aks/{configUid}][200] v1CloudConfigsAksGetOK  ", 0), 0u);

  // The answer is scripted with a body although a 204 has none. The call must still succeed, and
  // the text must show nothing of it.
  server_.Always("/v1/cloudconfigs/eks/c-1/fargateProfiles", Step{.status = 204, .body = "not read"});
  auto f = NewV1CloudConfigsEksUIDFargateProfilesUpdateParams();
  f->ConfigUID = "c-1";
  auto fargate = client_->V1CloudConfigsEksUIDFargateProfilesUpdate(f);
  ASSERT_TRUE(fargate) << fargate.error().Message();
  // This record has no payload, so its text ends after a single space and can be compared as a
  // whole.
  EXPECT_EQ((*fargate)->Error(),
            "[PUT /v1/cloudconfigs/eks/{configUid}/fargateProfiles][204] v1CloudConfigsEksUidFargateProfilesUpdateNoContent ");
  // 200 where 204 is declared.
  server_.Always("/v1/cloudconfigs/eks/c-1/fargateProfiles", Step{.body = "{}"});
  // The new answer replaces the earlier one for this path. 200 is a success in HTTP but not the
  // status this operation declares, so the call fails and the error carries the status that was
  // received.
  fargate = client_->V1CloudConfigsEksUIDFargateProfilesUpdate(f);
  ASSERT_FALSE(fargate);
  EXPECT_EQ(fargate.error().Code(), 200);
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
