// Edge host, edge token, workspace and scan-log operations of the cluster
// client against the local platform server: the two downloads into the
// caller's writer, booleans that default to false, the DELETE with a body,
// texts left out when empty and the audit identifier of 201 and 204 answers.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/accounts.h"
#include "ostapi/tarvocluster/client/v1/edgehostdevices.h"
#include "ostapi/tarvocluster/client/v1/edgetokens.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "ostapi/tarvocluster/client/v1/workspacebackup.h"
#include "ostapi/tarvocluster/client/v1/workspaces.h"
#include "platform/io/io.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::RecordedRequest;
using nerith::testing::Step;

// Each test here scripts an answer for a path on server_, makes one call through client_ and then
// reads back with Only what reached the server. The scripts are keyed by path alone, so a second
// Always for the same path replaces the answer whatever the method is. The parameter records are
// kept and changed between calls, which makes the order of the steps matter.
class EdgeWorkspaceOperations : public nerith::testing::ClusterClientTest {};

TEST_F(EdgeWorkspaceOperations, DownloadsGoIntoTheCallersWriter) {
  // The text ends in a line break and two control bytes, so the comparison with the sink below
  // fails if the body is parsed, trimmed or re-encoded on its way to the writer.
  const std::string sbom = "{\"spdxVersion\":\"SPDX-2.3\"}\n\x01\x02";
  server_.Always("/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/syft/sbom",
                 Step{.body = sbom, .content_type = "application/octet-stream",
                      .headers = {{"Content-Disposition", "attachment; filename=sbom.json"}}});
  auto p = NewV1SyftScanLogImageSBOMGetParams();
  p->UID = "c";
  p->LogUID = "l";
  // The slash, the colon, the spaces and above all the ampersand need care in a query: a bare "&"
  // would end the value at "app:1 " and begin another parameter.
  p->Image = "reg.example.test/app:1 & 2";
  io::StringWriter sink;
  auto got = client_->V1SyftScanLogImageSBOMGet(p, sink);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(sink.str(), sbom);
  EXPECT_EQ((*got)->ContentDisposition, "attachment; filename=sbom.json");
  RecordedRequest sent = Only("/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/syft/sbom");
  EXPECT_EQ(sent.Query("image"), "reg.example.test/app:1 & 2");
  EXPECT_EQ(sent.Header("Accept"), "application/octet-stream");
  // The same record is used again with only the image emptied, so the empty query below can come
  // from nothing but the empty text; a bare "image=" would fail the comparison.
  p->Image = "";
  io::StringWriter again;
  ASSERT_TRUE(client_->V1SyftScanLogImageSBOMGet(p, again));
  EXPECT_EQ(Only("/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/syft/sbom").raw_query, "");

  // An undeclared status leaves the writer untouched.
  server_.Always("/v1/edgehosts/h/xqc/download", Step{.status = 204});
  auto dl = NewV1EdgeHostDevicesUIDXqcDownloadParams();
  dl->UID = "h";
  io::StringWriter untouched;
  auto none = client_->V1EdgeHostDevicesUIDXqcDownload(dl, untouched);
  ASSERT_FALSE(none);
  // 204 lies in the success range, yet the call fails, because this download accepts the 200 that
  // the next script gives. The code tells the caller which status came.
  EXPECT_EQ(none.error().Code(), 204);
  EXPECT_EQ(untouched.str(), "");
  server_.Always("/v1/edgehosts/h/xqc/download", Step{.body = "tgz-bytes", .content_type = "application/octet-stream"});
  io::StringWriter archive;
  auto ok = client_->V1EdgeHostDevicesUIDXqcDownload(dl, archive);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(archive.str(), "tgz-bytes");
  // The script sets no Content-Disposition, and a missing header reads as an empty text and not as
  // a failure.
  EXPECT_EQ((*ok)->ContentDisposition, "");
}

TEST_F(EdgeWorkspaceOperations, ParametersOnTheWire) {
  // Booleans that default to false go out unless unset.
  server_.Always("/v1/edgehosts/h/pack/manifests/m", Step{.body = "{}"});
  // The constructor function fills ResolveManifestValues with false, which counts as a set value
  // and is therefore sent.
  auto manifest = NewV1EdgeHostDevicesUIDPackManifestsUIDGetParams();
  manifest->UID = "h";
  manifest->ManifestUID = "m";
  ASSERT_TRUE(client_->V1EdgeHostDevicesUIDPackManifestsUIDGet(manifest));
  EXPECT_EQ(Only("/v1/edgehosts/h/pack/manifests/m").raw_query, "resolveManifestValues=false");
  // Emptying the optional is the way to keep the parameter off the wire; assigning false would
  // still send it.
  manifest->ResolveManifestValues.reset();
  ASSERT_TRUE(client_->V1EdgeHostDevicesUIDPackManifestsUIDGet(manifest));
  EXPECT_EQ(Only("/v1/edgehosts/h/pack/manifests/m").raw_query, "");

  // Texts left out when empty.
  server_.Always("/v1/edgehosts", Step{.body = R"({"items":[]})"});
  auto list = NewV1EdgeHostDevicesListParams();
  // Setting a text to "" has the same effect as leaving it unset, unlike the boolean above, where
  // a set false is still sent.
  list->Type = "";
  ASSERT_TRUE(client_->V1EdgeHostDevicesList(list));
  EXPECT_EQ(Only("/v1/edgehosts").raw_query, "");
  server_.Always("/v1/edgehosts/metadata", Step{.body = "{}"});
  auto meta = NewV1EdgeHostsMetadataQuickFilterGetParams();
  meta->QuickFilter = "";
  meta->Type = "edge-native";
  ASSERT_TRUE(client_->V1EdgeHostsMetadataQuickFilterGet(meta));
  // The whole query is compared, so neither an empty quickFilter nor a stray "&" in front of type
  // would pass.
  EXPECT_EQ(Only("/v1/edgehosts/metadata").raw_query, "type=edge-native");
  server_.Always("/v1/workspaces/validate/name", Step{.status = 204});
  // A null record is accepted here and gives a request without any query.
  ASSERT_TRUE(client_->V1WorkspacesValidateName(nullptr));
  EXPECT_EQ(Only("/v1/workspaces/validate/name").raw_query, "");
  server_.Always("/v1/workspaces/w/backup", Step{.body = "{}"});
  auto backup = NewV1WorkspaceOpsBackupGetParams();
  backup->UID = "w";
  backup->BackupRequestUID = "";
  ASSERT_TRUE(client_->V1WorkspaceOpsBackupGet(backup));
  EXPECT_EQ(Only("/v1/workspaces/w/backup").raw_query, "");

  // forceDelete only when set, false included.
  const std::string cleanup = "/v1/tarvoclusters/internal/tenants/t/creditAccount/a";
  server_.Always(cleanup, Step{.status = 204});
  // This constructor leaves ForceDelete unset, in contrast to the pack manifest record above, so
  // the first call has an empty query.
  auto clean = NewV1CreditAccountClustersCleanUpParams();
  clean->TenantUID = "t";
  clean->CloudAccountUID = "a";
  ASSERT_TRUE(client_->V1CreditAccountClustersCleanUp(clean));
  EXPECT_EQ(Only(cleanup).raw_query, "");
  clean->ForceDelete = false;
  ASSERT_TRUE(client_->V1CreditAccountClustersCleanUp(clean));
  EXPECT_EQ(Only(cleanup).raw_query, "forceDelete=false");

  // The workspace backup DELETE carries its body when one is set.
  server_.Always("/v1/workspaces/w/backup", Step{.status = 204});
  // The GET above uses the same path and needed a 200 with a body; the 204 just scripted takes its
  // place for the two DELETE calls.
  auto del = NewV1WorkspaceOpsBackupDeleteParams();
  del->UID = "w";
  ASSERT_TRUE(client_->V1WorkspaceOpsBackupDelete(del));
  EXPECT_EQ(Only("/v1/workspaces/w/backup").body_size, 0u);
  // emplace both creates the optional body and returns it, so one line turns "no body" into a body
  // with a single field set.
  del->Body.emplace().requestUid = "r1";
  ASSERT_TRUE(client_->V1WorkspaceOpsBackupDelete(del));
  RecordedRequest sent = Only("/v1/workspaces/w/backup");
  EXPECT_EQ(sent.method, "DELETE");
  // The list that was not set is written as null and not dropped. The final line break stands in
  // an ordinary literal, since a raw one would hold a backslash and an n.
  EXPECT_EQ(sent.body, R"({"clusterConfigs":null,"requestUid":"r1"})" "\n");

  // Both placeholders of the RBAC path.
  server_.Always("/v1/workspaces/w/clusterRbacs/r", Step{.status = 204});
  // The two identifiers differ on purpose of the check: if they were swapped, the request would go
  // to /v1/workspaces/r/clusterRbacs/w and not be found under the path asked for.
  auto rbac = NewV1WorkspacesUIDClusterRbacDeleteParams();
  rbac->UID = "w";
  rbac->ClusterRbacUID = "r";
  ASSERT_TRUE(client_->V1WorkspacesUIDClusterRbacDelete(rbac));
  EXPECT_EQ(Only("/v1/workspaces/w/clusterRbacs/r").method, "DELETE");
}

TEST_F(EdgeWorkspaceOperations, AuditIdentifiers) {
  server_.Always("/v1/edgehosts/tokens", Step{.status = 201, .body = R"({"uid":"tok-1"})", .headers = {{"AuditUid", "a-1"}}});
  auto created = client_->V1EdgeTokensCreate(nullptr);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "a-1");
  EXPECT_EQ((*created)->Payload->uid, "tok-1");
  // The same body now comes with the default status of a Step, 200. Only 201 is accepted for a
  // creation, so a readable payload does not turn the answer into a success.
  server_.Always("/v1/edgehosts/tokens", Step{.body = R"({"uid":"tok-1"})"});
  auto undeclared = client_->V1EdgeTokensCreate(nullptr);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().Code(), 200);

  server_.Always("/v1/edgehosts/h/reset", Step{.status = 204, .headers = {{"AuditUid", "a-2"}}});
  auto reset = NewV1EdgeHostsUIDResetParams();
  reset->UID = "h";
  auto done = client_->V1EdgeHostsUIDReset(reset);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ((*done)->AuditUID, "a-2");
  // Error() on a success record is just its descriptive text. It shows the path template with
  // {uid} unfilled, and ends in a space because this record has no payload to print.
  EXPECT_EQ((*done)->Error(), "[PUT /v1/edgehosts/{uid}/reset][204] v1EdgeHostsUidResetNoContent ");

  server_.Always("/v1/workspaces/w/restore/onDemand",
                 Step{.status = 201, .body = R"({"uid":"rs"})", .headers = {{"AuditUid", "a-3"}}});
  auto restore = NewV1WorkspaceOpsRestoreOnDemandCreateParams();
  restore->UID = "w";
  restore->Body.emplace().backupRequestUid = "b";
  auto started = client_->V1WorkspaceOpsRestoreOnDemandCreate(restore);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)->AuditUID, "a-3");
  // Only backupRequestUid was set, so the other field, a list, goes out as null.
  EXPECT_EQ(Only("/v1/workspaces/w/restore/onDemand").body, R"({"backupRequestUid":"b","restoreConfigs":null})" "\n");
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
