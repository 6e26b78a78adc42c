// Per-cluster and cluster group operations of the cluster client against the
// local platform server: defaults that only the constructors (or a missing
// record) put on the wire, optional values that are left out, answers other
// than the declared one, the manifest text, downloads with their headers, the
// log upload, GET requests with a body, and kubeconfigs kept out of dumps.
#include <gtest/gtest.h>

#include <vector>

#include "ostapi/apiutil/transport/request.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "platform/io/io.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::ExpectMismatches;
using nerith::testing::ExpectRequests;
using nerith::testing::MismatchCase;
using nerith::testing::Outcome;
using nerith::testing::RecordedRequest;
using nerith::testing::RequestCase;
using nerith::testing::Step;

using ClusterFeatureOperations = nerith::testing::ClusterClientTest;

TEST_F(ClusterFeatureOperations, DefaultsAndLeftOutValues) {
  // One writer serves all download rows of this table. What it collects is not looked at here,
  // since the rows are about the request; the download test further down checks the written bytes.
  io::StringWriter sink;
  const Step json{.body = "{}"};
  const Step bytes{.body = "x", .content_type = "application/octet-stream"};
  const Step none{.status = 204};
  const std::string kube = "/v1/tarvoclusters/c/assets/kubeconfig";
  const std::string driver_log = "/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/kubeBench/download";
  // Builds the call for one kubeconfig row: the constructor runs first, then the row's change is
  // applied to the finished params. The three rows show three states of one optional flag:
  // untouched sends frp=true, reset sends nothing, and false sends frp=false.
  auto kubeconfig = [&](auto change) {
    // The change is captured by copy because it is a parameter of the outer lambda and is gone
    // once that returns, while the row runs later. The sink and the client live until the end of
    // the test, so a reference is enough for them.
    return [&, change] {
      auto p = NewV1TarvoClustersUIDKubeConfigParams();
      p->UID = "c";
      change(*p);
      return Outcome(client_->V1TarvoClustersUIDKubeConfig(p, sink));
    };
  };
  std::vector<RequestCase> cases = {
      {"kubeconfig: constructor", kube, bytes, kubeconfig([](auto&) {}), "GET", "frp=true", ""},
      {"kubeconfig: frp unset", kube, bytes, kubeconfig([](auto& p) { p.Frp.reset(); }), "GET", "", ""},
      {"kubeconfig: frp false", kube, bytes, kubeconfig([](auto& p) { p.Frp = false; }), "GET", "frp=false", ""},
      {"driver log: constructor", driver_log, bytes,
       [&] {
         // FileFormat is left alone, so the expected fileFormat=pdf shows the default of the
         // constructor.
         auto p = NewV1ClusterFeatureDriverLogDownloadParams();
         p->UID = "c";
         p->LogUID = "l";
         p->Driver = "kubeBench";
         return Outcome(client_->V1ClusterFeatureDriverLogDownload(p, sink));
       },
       "GET", "fileFormat=pdf", ""},
      {"driver log: empty format", driver_log, bytes,
       [&] {
         // Built without the constructor and then given an empty format. The empty text counts as
         // not set, so no bare fileFormat= appears in the query.
         auto p = std::make_shared<V1ClusterFeatureDriverLogDownloadParams>();
         p->UID = "c";
         p->LogUID = "l";
         p->Driver = "kubeBench";
         p->FileFormat = "";
         return Outcome(client_->V1ClusterFeatureDriverLogDownload(p, sink));
       },
       "GET", "", ""},
      {"virtual pack values: no record", "/v1/tarvoclusters/virtual/packs/values", json,
       [&] { return Outcome(client_->V1VirtualClustersPacksValues(nullptr)); }, "GET", "kubernetesDistroType=k3s", ""},
      {"virtual pack values: empty distribution", "/v1/tarvoclusters/virtual/packs/values", json,
       [&] {
         // The row above passes no record at all and still sends kubernetesDistroType=k3s. To keep
         // the distribution out of the query, a caller has to pass a record whose text is empty,
         // as here.
         auto p = NewV1VirtualClustersPacksValuesParams();
         p->KubernetesDistroType = "";
         return Outcome(client_->V1VirtualClustersPacksValues(p));
       },
       "GET", "", ""},
      {"namespaces: constructor", "/v1/tarvoclusters/c/namespaces", json,
       [&] {
         // The constructor sets the flag to false, and a set false is sent. It differs on the wire
         // from an unset flag, which the third of these rows covers.
         auto p = NewV1ClusterNamespacesGetParams();
         p->UID = "c";
         return Outcome(client_->V1ClusterNamespacesGet(p));
       },
       "GET", "skipEmptyNamespaces=false", ""},
      {"namespaces: true", "/v1/tarvoclusters/c/namespaces", json,
       [&] {
         auto p = NewV1ClusterNamespacesGetParams();
         p->UID = "c";
         p->SkipEmptyNamespaces = true;
         return Outcome(client_->V1ClusterNamespacesGet(p));
       },
       "GET", "skipEmptyNamespaces=true", ""},
      {"namespaces: unset", "/v1/tarvoclusters/c/namespaces", json,
       [&] {
         // The constructor is avoided so that the flag stays unset; with it the query would read
         // skipEmptyNamespaces=false.
         auto p = std::make_shared<V1ClusterNamespacesGetParams>();
         p->UID = "c";
         return Outcome(client_->V1ClusterNamespacesGet(p));
       },
       "GET", "", ""},
      {"pack manifest: constructor", "/v1/tarvoclusters/c/pack/manifests/m", json,
       [&] {
         auto p = NewV1TarvoClustersUIDPackManifestsUIDGetParams();
         p->UID = "c";
         p->ManifestUID = "m";
         return Outcome(client_->V1TarvoClustersUIDPackManifestsUIDGet(p));
       },
       "GET", "resolveManifestValues=false", ""},
      {"pack properties: constructor", "/v1/tarvoclusters/c/pack/properties", json,
       [&] {
         // Only the flag has a default. The text values read by the next row are unset here and
         // stay out of the query.
         auto p = NewV1TarvoClustersUIDPackPropertiesParams();
         p->UID = "c";
         return Outcome(client_->V1TarvoClustersUIDPackProperties(p));
       },
       "GET", "resolveMacros=true", ""},
      {"pack properties: required texts only", "/v1/tarvoclusters/c/pack/properties", json,
       [&] {
         // Without the constructor resolveMacros is unset and does not appear. The empty Name is
         // dropped as well, which leaves just the two texts that have a value.
         auto p = std::make_shared<V1TarvoClustersUIDPackPropertiesParams>();
         p->UID = "c";
         p->FieldPath = "spec.values";
         p->Layer = "k8s";
         p->Name = "";
         return Outcome(client_->V1TarvoClustersUIDPackProperties(p));
       },
       "GET", "fieldPath=spec.values&layer=k8s", ""},
      {"rate: constructor", "/v1/tarvoclusters/c/rate", json,
       [&] {
         auto p = NewV1TarvoClustersUIDRateParams();
         p->UID = "c";
         return Outcome(client_->V1TarvoClustersUIDRate(p));
       },
       "GET", "periodType=hourly", ""},
      {"rate: empty period", "/v1/tarvoclusters/c/rate", json,
       [&] {
         // Setting the text to empty after the constructor takes the hourly default away again, so
         // the query is empty and the server gets no period.
         auto p = NewV1TarvoClustersUIDRateParams();
         p->UID = "c";
         p->PeriodType = "";
         return Outcome(client_->V1TarvoClustersUIDRate(p));
       },
       "GET", "", ""},
      {"group name check: empty name", "/v1/clustergroups/validate/name", none,
       [&] { return Outcome(client_->V1ClusterGroupsValidateName(nullptr)); }, "GET", "", ""},
      {"group profiles: pack meta unchanged", "/v1/clustergroups/g/profiles", json,
       [&] {
         // The value passes through as given, and the constructor adds no other query value beside
         // it.
         auto p = NewV1ClusterGroupsUIDProfilesGetParams();
         p->UID = "g";
         p->IncludePackMeta = "values";
         return Outcome(client_->V1ClusterGroupsUIDProfilesGet(p));
       },
       "GET", "includePackMeta=values", ""},
      {"host cluster summary: no parameter", "/v1/clustergroups/hostCluster", json,
       [&] { return Outcome(client_->V1ClusterGroupsHostClusterSummary(nullptr)); }, "GET", "", ""},
      {"backup: empty request uid", "/v1/tarvoclusters/c/features/backup", json,
       [&] {
         auto p = NewV1ClusterFeatureBackupGetParams();
         p->UID = "c";
         p->BackupRequestUID = "";
         return Outcome(client_->V1ClusterFeatureBackupGet(p));
       },
       "GET", "", ""},
      {"restore: request uid", "/v1/tarvoclusters/c/features/restore", json,
       [&] {
         auto p = NewV1ClusterFeatureRestoreGetParams();
         p->UID = "c";
         p->RestoreRequestUID = "r-1";
         return Outcome(client_->V1ClusterFeatureRestoreGet(p));
       },
       "GET", "restoreRequestUid=r-1", ""},
      {"scan log: empty report id", "/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/kubeBench", json,
       [&] {
         // No driver is set in this row: kubeBench is a fixed part of this operation's path. In
         // the driver log download above the same segment is filled from the Driver value.
         auto p = NewV1ClusterFeatureKubeBenchLogGetParams();
         p->UID = "c";
         p->LogUID = "l";
         p->ReportID = "";
         return Outcome(client_->V1ClusterFeatureKubeBenchLogGet(p));
       },
       "GET", "", ""},
      {"log download: empty file name", "/v1/tarvoclusters/features/logFetcher/f/download", bytes,
       [&] {
         // The UID of this operation names the log fetcher, not a cluster, so it stands after
         // logFetcher in the path.
         auto p = NewV1ClusterFeatureLogFetcherLogDownloadParams();
         p->UID = "f";
         p->FileName = "";
         return Outcome(client_->V1ClusterFeatureLogFetcherLogDownload(p, sink));
       },
       "GET", "", ""},
      {"syft report: PATCH without body", "/v1/tarvoclusters/c/features/complianceScan/logs/drivers/syft", none,
       [&] {
         auto p = NewV1ClusterFeatureScanSyftLogUpdateParams();
         p->UID = "c";
         return Outcome(client_->V1ClusterFeatureScanSyftLogUpdate(p));
       },
       "PATCH", "", ""},
      {"internal location: fixed path only", "/v1/tarvoclusters/internal/location", none,
       [&] { return Outcome(client_->V1ClustersLocationUpdate(nullptr)); }, "PUT", "", ""},
      {"workload kind sync", "/v1/tarvoclusters/c/workloads/pods/sync", Step{.status = 202},
       [&] {
         // This operation is answered with 202 and no body, which has to count as success here.
         // The kind is a path value, so pods lands between workloads and sync.
         auto p = NewV1TarvoClustersUIDWorkloadsKindSyncParams();
         p->UID = "c";
         p->WorkloadKind = "pods";
         return Outcome(client_->V1TarvoClustersUIDWorkloadsKindSync(p));
       },
       "POST", "", ""},
  };
  ExpectRequests(server_, cases);
}

// Each row gives a path, the status to answer with and the call. All these statuses lie in the 2xx
// range but differ from the one the operation declares, so a client that took every 2xx for
// success would fail here.
TEST_F(ClusterFeatureOperations, OnlyTheDeclaredStatusSucceeds) {
  io::StringWriter sink;
  // Takes any params pointer with a UID member, sets it and hands the same object back. That lets
  // a row build its params inside the call expression. The uid is c in every row, also where the
  // path uses it for a log fetcher.
  auto with_uid = [](auto p) {
    p->UID = "c";
    return p;
  };
  std::vector<MismatchCase> cases = {
      {"/v1/tarvoclusters/c/features/backup", 200,
       [&] { return Outcome(client_->V1ClusterFeatureBackupCreate(with_uid(NewV1ClusterFeatureBackupCreateParams()))); }},
      {"/v1/clustergroups", 200, [&] { return Outcome(client_->V1ClusterGroupsCreate(nullptr)); }},
      {"/v1/clustergroups/validate/name", 200, [&] { return Outcome(client_->V1ClusterGroupsValidateName(nullptr)); }},
      {"/v1/tarvoclusters/c/workloads/sync", 204,
       [&] { return Outcome(client_->V1TarvoClustersUIDWorkloadsSync(with_uid(NewV1TarvoClustersUIDWorkloadsSyncParams()))); }},
      {"/v1/tarvoclusters/c/reset", 200,
       [&] { return Outcome(client_->V1TarvoClustersUIDReset(with_uid(NewV1TarvoClustersUIDResetParams()))); }},
      {"/v1/tarvoclusters/features/logFetcher/c/log", 201,
       [&] {
         // The log update declares 204, so 201 must be reported as an error even though the server
         // accepted the request.
         return Outcome(
             client_->V1ClusterFeatureLogFetcherLogUpdate(with_uid(NewV1ClusterFeatureLogFetcherLogUpdateParams())));
       }},
      {"/v1/tarvoclusters/c/config/rbacs", 204,
       [&] { return Outcome(client_->V1TarvoClustersUIDConfigRbacsGet(with_uid(NewV1TarvoClustersUIDConfigRbacsGetParams()))); }},
      {"/v1/tarvoclusters/c/assets/kubeconfigclient", 204,
       [&] {
         return Outcome(
             client_->V1TarvoClustersUIDKubeConfigClientGet(with_uid(NewV1TarvoClustersUIDKubeConfigClientGetParams()), sink));
       }},
  };
  ExpectMismatches(server_, cases);
  EXPECT_EQ(sink.str(), "") << "a download answered otherwise writes nothing";

  // A read answered with 200 and no body gives a fresh, empty model.
  server_.Always("/v1/tarvoclusters/c/config/namespaces", Step{.body = ""});
  auto ns = client_->V1TarvoClustersUIDConfigNamespacesGet(with_uid(NewV1TarvoClustersUIDConfigNamespacesGetParams()));
  ASSERT_TRUE(ns) << ns.error().Message();
  // Fatal on purpose: the next line dereferences the payload, so a null pointer has to end the
  // test first.
  ASSERT_TRUE((*ns)->Payload);
  EXPECT_EQ(*(*ns)->Payload, models::V1ClusterNamespaceResources{});
}

TEST_F(ClusterFeatureOperations, RecordTexts) {
  struct Case {
    std::string got, want;
  };
  // Both records get an audit uid so that the loop below can tell whether it slips into the text.
  // For this one the comparison of the whole text would show it.
  auto upload = NewV1ClusterFeatureLogFetcherLogUpdateNoContent();
  upload->AuditUID = "audit-1";
  auto created = NewV1ClusterFeatureLogFetcherCreateCreated();
  created->AuditUID = "audit-2";
  // Whole texts of records without payload; of the others the part before the payload.
  std::vector<Case> cases = {
      {NewV1TarvoClustersUIDOIDCOK()->Error(), "[GET /v1/tarvoclusters/{uid}/oidc][200] v1TarvoClustersUidOIdCOK  "},
      {NewV1TarvoClustersUIDOIDCDashboardURLOK()->Error(),
       "[GET /v1/tarvoclusters/{uid}/oidc/dashboard/url][200] v1TarvoClustersUidOIdCDashboardUrlOK  "},
      {NewV1TarvoClustersUIDKubeCtlRedirectOK()->Error(),
       "[GET /v1/tarvoclusters/{uid}/kubectl/redirect][200] v1TarvoClustersUidKubeCtlRedirectOK  "},
      {NewV1ClusterFeatureBackupLocationUIDGetOK()->Error(),
       "[GET /v1/tarvoclusters/features/backup/locations/{uid}][200] v1ClusterFeatureBackupLocationUidGetOK  "},
      {NewV1TarvoClustersUIDResetNoContent()->Error(), "[PUT /v1/tarvoclusters/{uid}/reset][204] v1TarvoClustersUidResetNoContent "},
      {NewV1HostClusterConfigUpdateNoContent()->Error(),
       "[PATCH /v1/tarvoclusters/{uid}/clusterConfig/hostCluster][204] v1HostClusterConfigUpdateNoContent "},
      {NewV1MigrateClusterMetaUIDNoContent()->Error(),
       "[PUT /v1/tarvoclusters/internal/migrateClusterMeta/{clusterUid}][204] v1MigrateClusterMetaUidNoContent "},
      {upload->Error(), "[POST /v1/tarvoclusters/features/logFetcher/{uid}/log][204] v1ClusterFeatureLogFetcherLogUpdateNoContent "},
      {created->Error(), "[POST /v1/tarvoclusters/{uid}/features/logFetcher][201] v1ClusterFeatureLogFetcherCreateCreated  "},
  };
  for (const auto& c : cases) {
    // The end of the wanted text picks the check. Two spaces mean that a payload follows, so the
    // prefix is compared; one space means that the text is complete and must match exactly. For
    // example, "CreateCreated  " goes through the first branch and "ResetNoContent " through the
    // second. Keep the trailing spaces when adding a row.
    if (c.want.ends_with("  ")) {
      EXPECT_EQ(c.got.rfind(c.want, 0), 0u) << c.got;
      // A prefix match says nothing about the rest of the text, so the audit uid is searched for
      // separately. For the created record this looks for audit-2.
      EXPECT_EQ(c.got.find("audit-"), std::string::npos) << c.got;
    } else {
      EXPECT_EQ(c.got, c.want);
    }
  }
}

TEST_F(ClusterFeatureOperations, ManifestIsOneJSONText) {
  const std::string path = "/v1/tarvoclusters/c/assets/manifest";
  auto p = NewV1TarvoClustersUIDManifestGetParams();
  p->UID = "c";
  // Three answers for the three calls below, in this order: a JSON string, an empty body and a
  // JSON object. In the raw literal \n is still a backslash and an n; decoding the JSON turns it
  // into the line break expected below.
  server_.Script(path, {Step{.body = R"("kind: List\nitems: []\n")"}, Step{.body = ""}, Step{.body = R"({"manifest":"x"})"}});
  auto text = client_->V1TarvoClustersUIDManifestGet(p);
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ((*text)->Payload, "kind: List\nitems: []\n");
  // An empty body is no decoding error here; it gives an empty manifest text.
  auto empty = client_->V1TarvoClustersUIDManifestGet(p);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ((*empty)->Payload, "");
  EXPECT_FALSE(client_->V1TarvoClustersUIDManifestGet(p)) << "a record is not a text";
}

TEST_F(ClusterFeatureOperations, DownloadsReadTheirHeaders) {
  const std::string path = "/v1/tarvoclusters/c/features/complianceScan/logs/l/drivers/sonobuoy/download";
  // The first answer has a body and a Content-Disposition, the second has neither. Two calls with
  // the same params then show what the record holds in each case.
  server_.Script(path, {Step{.body = "%PDF-1.7 report", .content_type = "application/pdf",
                             .headers = {{"Content-Disposition", "attachment; filename=\"sonobuoy.pdf\""}}},
                        Step{.body = "", .content_type = "application/octet-stream"}});
  auto p = NewV1ClusterFeatureDriverLogDownloadParams();
  p->UID = "c";
  p->LogUID = "l";
  p->Driver = "sonobuoy";
  io::StringWriter sink;
  auto got = client_->V1ClusterFeatureDriverLogDownload(p, sink);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(sink.str(), "%PDF-1.7 report");
  // The header value is handed over as received, with its quotes and the attachment word. A caller
  // who wants the bare file name has to parse it.
  EXPECT_EQ((*got)->ContentDisposition, "attachment; filename=\"sonobuoy.pdf\"");
  EXPECT_EQ((*got)->ContentType, "application/pdf");
  // The payload is the caller's own writer, not a copy of the bytes. The writer must therefore
  // live for as long as the record's payload is used.
  EXPECT_EQ((*got)->GetPayload(), &sink);

  // A fresh writer, since the first one already holds the report and could not show that an empty
  // body writes nothing.
  io::StringWriter second;
  auto bare = client_->V1ClusterFeatureDriverLogDownload(p, second);
  ASSERT_TRUE(bare) << bare.error().Message();
  EXPECT_EQ(second.str(), "");
  EXPECT_EQ((*bare)->ContentDisposition, "");

  // A missing asset: the transport's error, nothing written.
  server_.Always("/v1/tarvoclusters/c/assets/frpKubeconfig", Step{.status = 404, .body = R"({"code":"NotFound"})"});
  auto frp = NewV1TarvoClustersUIDFrpKubeConfigGetParams();
  frp->UID = "c";
  io::StringWriter nothing;
  // The error body is JSON text, and none of it may end up in the writer, where it could be taken
  // for a kubeconfig.
  auto missing = client_->V1TarvoClustersUIDFrpKubeConfigGet(frp, nothing);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), 404);
  EXPECT_EQ(nothing.str(), "");
}

TEST_F(ClusterFeatureOperations, LogUploadSendsOneFilePart) {
  const std::string path = "/v1/tarvoclusters/features/logFetcher/f/log";
  server_.Always(path, Step{.status = 204, .headers = {{"AuditUid", "a-7"}}});
  auto p = NewV1ClusterFeatureLogFetcherLogUpdateParams();
  p->UID = "f";
  p->RequestID = "req-1";
  // The part is named with a full path, but the upload is expected to carry only its last element:
  // /var/log/fetch/node.log becomes filename="node.log".
  p->FileName = std::make_shared<testing::MemoryPart>("/var/log/fetch/node.log", "line one\nline two\n");
  auto got = client_->V1ClusterFeatureLogFetcherLogUpdate(p);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->AuditUID, "a-7");
  RecordedRequest sent = Only(path);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.raw_query, "requestId=req-1") << "the request id goes in the query, not in the form";
  EXPECT_EQ(sent.Header("Content-Type").rfind("multipart/form-data", 0), 0u);
  // The recorded body is a readable form of the multipart content, without its boundary lines. One
  // bracketed header followed by the text means that exactly one part was sent, under the form
  // name fileName.
  EXPECT_EQ(sent.body, "[part name=\"fileName\" filename=\"node.log\"]\nline one\nline two\n");

  // The same params are sent again without file and request id. Both are optional, so the call
  // must still succeed.
  p->FileName = nullptr;
  p->RequestID.reset();
  ASSERT_TRUE(client_->V1ClusterFeatureLogFetcherLogUpdate(p));
  // Reads the request of the second upload; the values of the first one, such as requestId=req-1,
  // must be gone.
  sent = Only(path);
  EXPECT_EQ(sent.raw_query, "");
  EXPECT_EQ(sent.body_size, 0u) << "no file, no part";
}

// The platform server's HTTP library drops the body of a GET; this server keeps it.
TEST(ClusterGetWithBody, ResolvedValuesSendTheirReferences) {
  // The call takes the client and the body as arguments because both are made anew for each round
  // of the loop below, after this table has been built.
  struct Case {
    std::string path;
    std::function<Error(ClientService&, openapi::Ptr<models::V1TarvoClusterProfilesParamReferenceEntity>)> call;
  };
  std::vector<Case> cases = {
      {"/v1/clustergroups/g/packs/resolvedValues",
       [](ClientService& c, auto body) {
         auto p = NewV1ClusterGroupsUIDPacksResolvedValuesGetParams();
         p->UID = "g";
         p->Body = std::move(body);
         return Outcome(c.V1ClusterGroupsUIDPacksResolvedValuesGet(p));
       }},
      {"/v1/tarvoclusters/c/packs/resolvedValues",
       [](ClientService& c, auto body) {
         auto p = NewV1TarvoClustersUIDPacksResolvedValuesGetParams();
         p->UID = "c";
         p->Body = std::move(body);
         return Outcome(c.V1TarvoClustersUIDPacksResolvedValuesGet(p));
       }},
  };
  for (const auto& c : cases) {
    // Each operation runs twice, with and without references, because the body of these GET
    // requests is optional.
    for (bool with_body : {true, false}) {
      // A new server for each round, so that the head and body read below belong to the call just
      // made.
      testing::OneRequestServer server(R"({"resolved":[]})");
      ASSERT_GT(server.Port(), 0);
      auto rt = ostapi::transport::New("127.0.0.1:" + std::to_string(server.Port()), "", {"http"});
      // A second attempt would disturb the single exchange this server is used for, so a failure
      // must come back at once.
      rt->RetryAttempts = 0;
      auto client = New(rt, nullptr);
      openapi::Ptr<models::V1TarvoClusterProfilesParamReferenceEntity> body;
      // The pointer starts out null, and emplace creates the record. In the round without a body
      // it stays null, and the server must then see an empty body.
      if (with_body) body.emplace().references = {"{{.spark.system.cluster.name}}", "{{.spark.packs.k8s.version}}"};
      Error e = c.call(*client, body);
      EXPECT_FALSE(e) << c.path << ": " << e.Message();
      // The comparison covers the request line up to its line end. Since HTTP/1.1 follows the path
      // directly, it also shows that no query was added.
      EXPECT_EQ(server.head.rfind("GET " + c.path + " HTTP/1.1\r\n", 0), 0u) << server.head;
      // The macro braces go out unchanged, because resolving them is left to the server. The body
      // ends with a newline, like the other JSON bodies sent by this client.
      EXPECT_EQ(server.body, with_body ? "{\"references\":[\"{{.spark.system.cluster.name}}\",\"{{.spark.packs.k8s.version}}\"]}\n" : "")
          << c.path;
    }
  }
}

// Collects what the runtime's debug output shows.
class CaptureLogger : public ostapi::transport::DebugLogger {
 public:
  // Both methods append to the same text, so it does not matter through which of them the runtime
  // reports.
  void Debugf(std::string_view text) override { text_ += text; }
  void Printf(std::string_view text) override { text_ += text; }
  std::string text_;
};

TEST_F(ClusterFeatureOperations, KubeconfigsStayOutOfDumps) {
  // The test needs a runtime of its own: debug output and the logger are set on it, and the client
  // is then built on top of it. The client of the fixture stays without them.
  auto rt = testing::TestRuntime(server_);
  rt->Debug = true;
  auto logger = std::make_shared<CaptureLogger>();
  rt->SetLogger(logger);
  auto client = New(rt, nullptr);
  const std::string kubeconfig = "apiVersion: v1\nusers:\n- user:\n    token: kc-secret-77\n";
  // Answered as text, the download would be dumped if the dump read it.
  for (const char* type : {"application/octet-stream", "text/plain"}) {
    server_.Always("/v1/tarvoclusters/c/assets/adminKubeconfig", Step{.body = kubeconfig, .content_type = type});
    auto p = NewV1TarvoClustersUIDAdminKubeConfigParams();
    p->UID = "c";
    io::StringWriter sink;
    auto got = client->V1TarvoClustersUIDAdminKubeConfig(p, sink);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(sink.str(), kubeconfig) << "the writer still gets the whole body";
    // The text of the success record must not show the downloaded content either, although the
    // record points at the writer that holds it.
    EXPECT_EQ((*got)->Error().find("kc-secret"), std::string::npos);
  }
  // Kubeconfig bodies of the asset writes are masked in request dumps.
  server_.Always("/v1/tarvoclusters/c/assets/kubeconfigclient", Step{.status = 204});
  server_.Always("/v1/tarvoclusters/c/assets/frpKubeconfig", Step{.status = 204});
  auto client_kc = NewV1TarvoClustersUIDKubeConfigClientUpdateParams();
  client_kc->UID = "c";
  // The kubeconfigs in this test end in 77, 88 and 99 but share the start kc-secret, so one search
  // at the end covers the download and both uploads.
  client_kc->Body.emplace().kubeconfigclient = "kc-secret-88";
  ASSERT_TRUE(client->V1TarvoClustersUIDKubeConfigClientUpdate(client_kc));
  auto frp = NewV1TarvoClustersUIDFrpKubeConfigUpdateParams();
  frp->UID = "c";
  frp->Body.emplace().frpKubeconfig = "kc-secret-99";
  ASSERT_TRUE(client->V1TarvoClustersUIDFrpKubeConfigUpdate(frp));

  // Dumps can surface in two places, the logger and the list of recent dumps kept by the Runtime
  // class. Both are joined so that a single search covers them.
  std::string all = logger->text_;
  for (const auto& d : ostapi::transport::Runtime::RecentDumps()) all += d;
  // This line and the next guard the last check. With no dump at all the search for the
  // kubeconfigs would pass without proving anything, so one download and one upload must be
  // visible first.
  EXPECT_NE(all.find("GET /v1/tarvoclusters/c/assets/adminKubeconfig"), std::string::npos) << all;
  EXPECT_NE(all.find("PUT /v1/tarvoclusters/c/assets/frpKubeconfig"), std::string::npos) << all;
  EXPECT_EQ(all.find("kc-secret"), std::string::npos) << "a kubeconfig leaked into:\n" << all;
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
