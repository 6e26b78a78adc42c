// Virtual machine and snapshot operations of the cluster client against the
// local platform server: paging and list queries, the namespace query, the
// audit header of the state changes, statuses other than the declared one and
// the texts of the success records.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::Step;

// The fixture puts a real client in front of a local HTTPS server. A test scripts answers by path,
// fills a params object, calls the client and checks the typed result; where the request itself
// matters, it reads back what the server recorded for that path. An answer has to be scripted
// before the call it serves. gtest builds a new fixture for each test, so server_ and client_ are
// not shared between tests.
class VMOperations : public ::testing::Test {
 protected:
  // The server has to be running before its address and certificate are used to build the client.
  // A failed ASSERT here also keeps gtest from running the test body, so no test goes on with a
  // null client_.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    auto rt = ostapi::transport::New(server_.HostPort(), "", {"https"});
    // The transport is given the server's own certificate as its CA, because https is the only
    // scheme offered and the local certificate has to verify.
    rt->Transport = http::NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}});
    rt->RetryAttempts = 0;  // a status other than the declared one is not tried again here
    client_ = New(rt, nullptr);
  }
  // Declared before client_, so it is destroyed after it: the fixture lets go of its client while
  // the server still exists.
  PlatformServer server_;
  std::shared_ptr<ClientService> client_;
};

TEST_F(VMOperations, ListsPageAndJoinTheirListQueries) {
  const std::string vms = "/v1/tarvoclusters/c-1/vms";
  const std::string snaps = "/v1/tarvoclusters/c-1/vms/snapshot";
  // The adjacent raw literals join into one JSON document; the split only keeps the lines short.
  server_.Always(vms, Step{.body = R"({"items":[{"metadata":{"name":"web"},"spec":{"template":{}}}],)"
                                   R"("metadata":{"continue":"next","remainingItemCount":4}})"});
  server_.Always(snaps, Step{.body = R"({"items":[],"metadata":{}})"});

  // Made by the client: limit 50 and nothing else.
  auto p = NewV1TarvoClustersVMListParams();
  p->UID = "c-1";
  auto list = client_->V1TarvoClustersVMList(p);
  ASSERT_TRUE(list) << list.error().Message();
  // The reference points into the result held by list, so list must stay alive and unassigned
  // while payload is in use.
  const auto& payload = *(*list)->Payload;
  EXPECT_EQ(payload.items[0]->metadata->name, "web");
  EXPECT_EQ(payload.metadata->continue_, "next");
  EXPECT_EQ(payload.metadata->remainingItemCount, 4);
  EXPECT_FALSE(payload.Validate());
  // Built by the caller: no limit unless set; 0 is sent; an empty continue is not.
  auto own = std::make_shared<V1TarvoClustersVMListParams>();
  own->UID = "c-1";
  // Set but empty. Together with the unset limit this gives the completely empty query checked in
  // got[1].
  own->Continue = "";
  ASSERT_TRUE(client_->V1TarvoClustersVMList(own));
  // Zero differs from unset: this call sends limit=0, while the call before it sent no limit at
  // all.
  own->Limit = 0;
  own->Continue = "tok";
  own->Namespace = {"a"};
  ASSERT_TRUE(client_->V1TarvoClustersVMList(own));

  auto sp = NewV1ClusterVMSnapshotsListParams();
  sp->UID = "c-1";
  sp->Namespace = {"a", "b"};
  sp->VMName = {"x"};
  auto snapshots = client_->V1ClusterVMSnapshotsList(sp);
  ASSERT_TRUE(snapshots) << snapshots.error().Message();
  EXPECT_TRUE((*snapshots)->Payload->items.IsPresent());
  // An empty list drops the parameter, but a list holding one empty string still sends it, as
  // vmName= with no value.
  sp->Namespace = {};
  sp->VMName = {""};
  ASSERT_TRUE(client_->V1ClusterVMSnapshotsList(sp));

  auto got = server_.RequestsFor(vms);
  // An ASSERT, because the indexing below would run past the end if a request were absent.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].raw_query, "limit=50");
  EXPECT_EQ(got[1].raw_query, "");
  // The parameters come out in name order, not in the order they were set: Limit was assigned
  // before Continue.
  EXPECT_EQ(got[2].raw_query, "continue=tok&limit=0&namespace=a");
  auto sent = server_.RequestsFor(snaps);
  ASSERT_EQ(sent.size(), 2u);
  // A list becomes one comma-joined value instead of a repeated key. The comma is escaped as %2C
  // in the raw query, and Query gives back the decoded a,b.
  EXPECT_EQ(sent[0].raw_query, "limit=50&namespace=a%2Cb&vmName=x");
  EXPECT_EQ(sent[0].Query("namespace"), "a,b");
  EXPECT_EQ(sent[1].raw_query, "limit=50&vmName=");
}

TEST_F(VMOperations, NamespaceQueryAndBodies) {
  const std::string vm = "/v1/tarvoclusters/c-1/vms/web";
  server_.Always(vm + "/start", Step{.status = 204});
  server_.Always(vm + "/clone", Step{.body = R"({"metadata":{"name":"web-2"},"spec":{"template":{}}})"});
  auto start = NewV1TarvoClustersVMStartParams();
  start->UID = "c-1";
  start->VMName = "web";
  ASSERT_TRUE(client_->V1TarvoClustersVMStart(start));
  // The same params object is used again, so the two recorded requests differ only by the
  // namespace.
  start->Namespace = "apps";
  ASSERT_TRUE(client_->V1TarvoClustersVMStart(start));
  auto starts = server_.RequestsFor(vm + "/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].method, "PUT");
  EXPECT_EQ(starts[0].raw_query, "");
  EXPECT_EQ(starts[1].raw_query, "namespace=apps");

  auto clone = NewV1TarvoClustersVMCloneParams();
  clone->UID = "c-1";
  clone->VMName = "web";
  clone->Namespace = "apps";
  clone->Body = openapi::Ptr<models::V1TarvoClusterVMCloneEntity>::Of({});
  clone->Body->cloneName = "web-2";
  // Filled with eth1 first on purpose: the expected body has eth0 first, which shows that map keys
  // are written in sorted order.
  clone->Body->newMacAddresses = {{"eth1", "02:00:00:00:00:02"}, {"eth0", "02:00:00:00:00:01"}};
  auto cloned = client_->V1TarvoClustersVMClone(clone);
  ASSERT_TRUE(cloned) << cloned.error().Message();
  EXPECT_EQ((*cloned)->Payload->metadata->name, "web-2");
  auto sent = server_.RequestsFor(vm + "/clone");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  // Filters that were never set are sent as null, not left out, and the body ends in a newline.
  // Both are part of the exact comparison.
  EXPECT_EQ(sent[0].body, R"({"annotationFilters":null,"cloneName":"web-2","labelFilters":null,)"
                          R"("newMacAddresses":{"eth0":"02:00:00:00:00:01","eth1":"02:00:00:00:00:02"}})" "\n");
}

TEST_F(VMOperations, NoContentAnswersAndTheAuditHeader) {
  const std::string vm = "/v1/tarvoclusters/c-1/vms/web";
  // The steps answer successive calls in order: 204 with the audit header, 204 without it, then
  // 200. The three stop calls below depend on that order.
  server_.Script(vm + "/stop", {Step{.status = 204, .headers = {{"AuditUid", "audit-9"}}}, Step{.status = 204},
                                Step{.status = 200, .body = "{}"}});
  server_.Always(vm, Step{.status = 204, .headers = {{"AuditUid", "audit-1"}}});
  auto stop = NewV1TarvoClustersVMStopParams();
  stop->UID = "c-1";
  stop->VMName = "web";
  stop->Namespace = "apps";
  auto stopped = client_->V1TarvoClustersVMStop(stop);
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_EQ((*stopped)->AuditUID, "audit-9");
  // The text shows the path template, not the filled-in c-1 and web, and ends in a space.
  EXPECT_EQ((*stopped)->Error(), "[PUT /v1/tarvoclusters/{uid}/vms/{vmName}/stop][204] v1TarvoClustersVmStopNoContent ");
  stopped = client_->V1TarvoClustersVMStop(stop);
  ASSERT_TRUE(stopped);
  // A missing header leaves the field empty and does not make the call fail.
  EXPECT_EQ((*stopped)->AuditUID, "");
  // 200 where 204 is declared.
  stopped = client_->V1TarvoClustersVMStop(stop);
  ASSERT_FALSE(stopped);
  // A 2xx status is not enough for success; the error carries the status that was really received.
  EXPECT_EQ(stopped.error().Code(), 200);

  auto del = NewV1TarvoClustersVMDeleteParams();
  del->UID = "c-1";
  del->VMName = "web";
  auto deleted = client_->V1TarvoClustersVMDelete(del);
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_EQ((*deleted)->Error(), "[DELETE /v1/tarvoclusters/{uid}/vms/{vmName}][204] v1TarvoClustersVmDeleteNoContent ");
  // 204 where 200 is declared.
  auto create = NewV1TarvoClustersVMCreateParams();
  create->UID = "c-1";
  // Create posts to the collection path, not to the path of one machine. No Body is set, and the
  // call still gets as far as the server's answer.
  server_.Always("/v1/tarvoclusters/c-1/vms", Step{.status = 204});
  auto created = client_->V1TarvoClustersVMCreate(create);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Code(), 204);
}

TEST_F(VMOperations, SnapshotsAndTheirTexts) {
  const std::string path = "/v1/tarvoclusters/c-1/vms/web/snapshot/snap-1";
  server_.Always(path, Step{.body = R"({"spec":{"source":{"kind":"VirtualMachine","name":"web"}},)"
                                    R"("status":{"readyToUse":true,"creationTime":"2024-05-06T07:08:09Z"}})"});
  auto get = NewV1VMSnapshotGetParams();
  get->UID = "c-1";
  get->VMName = "web";
  get->SnapshotName = "snap-1";
  get->Namespace = "apps";
  auto snap = client_->V1VMSnapshotGet(get);
  ASSERT_TRUE(snap) << snap.error().Message();
  EXPECT_TRUE((*snap)->Payload->status->readyToUse);
  EXPECT_FALSE((*snap)->Payload->Validate());
  // With start position 0, rfind can match only at the beginning, so this is a prefix test.
  // Whatever the text prints for the payload after the prefix is left unchecked.
  EXPECT_EQ((*snap)->Error().rfind("[GET /v1/tarvoclusters/{uid}/vms/{vmName}/snapshot/{snapshotName}][200] "
                                   "v1VmSnapshotGetOK  ",
                                   0),
            0u);
  auto sent = server_.RequestsFor(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].raw_query, "namespace=apps");
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
