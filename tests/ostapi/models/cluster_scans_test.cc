// Compliance scans: the posted scanner entities (report maps whose entries are
// required, the nullable status that still fails on ""), the stored reports'
// own keys, the scan logs and their statuses, and the compliance-scan object's
// driver specifications.
#include <gtest/gtest.h>

#include "ostapi/models/models.h"
#include "tests/support/model_support.h"
#include "tests/support/support.h"

namespace nerith::models {
namespace {

using testsupport::FailureShape;
using testsupport::Shape;
using testsupport::ReadModel;
using testsupport::WriteModel;

std::string ReadFile(const std::string& name) {
  return testsupport::ReadFile(std::string(NERITH_SOURCE_DIR) + "/tests/ostapi/models/testdata/" + name);
}

TEST(ScannerEntities, ReportMapsRequestAndStatus) {
  const std::string ok = R"("requestUid":"r","status":"Completed")";
  struct Case {
    std::string body;
    std::string shape;
  } cases[] = {
      {"{" + ok + "}", ""},
      {R"({"reports":null,)" + ok + "}", ""},
      {R"({"reports":{},)" + ok + "}", ""},
      // An entry equal to the empty report is required; a present empty
      // list of log lines makes it non-empty; null reads as the empty report.
      {R"({"reports":{"a":{}},)" + ok + "}", "(reports.a)"},
      {R"({"reports":{"a":null},)" + ok + "}", "(reports.a)"},
      {R"({"reports":{"a":{"logs":[]}},)" + ok + "}", ""},
      // Entries are visited in ascending key order; the first failing one ends
      // the field.
      {R"({"reports":{"b":{},"a":{}},)" + ok + "}", "(reports.a)"},
      {R"({"reports":{"a":{"logs":[]},"b":{}},)" + ok + "}", "(reports.b)"},
      // The status is held so that it can be absent: absent gives one failure,
      // present must be listed, the empty text included.
      {R"({"requestUid":"","status":"InProgress"})", ""},
      {R"({"requestUid":"r"})", "(status)"},
      {R"({"requestUid":"r","status":null})", "(status)"},
      {R"({"requestUid":"r","status":""})", "(status)"},
      {R"({"requestUid":"r","status":"completed"})", "(status)"},
      {R"({"reports":{"a":{}}})", "(reports.a requestUid status)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shape<V1KubeBenchEntity>(c.body), c.shape) << "kube-bench " << c.body;
    EXPECT_EQ(Shape<V1KubeHunterEntity>(c.body), c.shape) << "kube-hunter " << c.body;
    EXPECT_EQ(Shape<V1SonobuoyEntity>(c.body), c.shape) << "Sonobuoy " << c.body;
  }
  openapi::Failure absent = ReadModel<V1SonobuoyEntity>(R"({"requestUid":"r"})").Validate();
  EXPECT_EQ(absent.Entries()[0].Code(), openapi::kRequiredCode);
  openapi::Failure empty = ReadModel<V1SonobuoyEntity>(R"({"requestUid":"r","status":""})").Validate();
  EXPECT_EQ(empty.Entries()[0].Message(), "status in body should be one of [Completed InProgress Failed Initiated]");

  // An entry's own failure passes up as its composite, without the key.
  V1KubeBenchEntity bench = ReadModel<V1KubeBenchEntity>(R"({"reports":{"a":{"name":"n"}},)" + ok + "}");
  bench.reports.at("a")->time = V1Time::FromCivil(10000, 1, 1);
  EXPECT_EQ(FailureShape(bench.Validate()), "((time))");
  // A stored Sonobuoy report has no time, so only emptiness can fail it.
  EXPECT_FALSE(ReadModel<V1SonobuoyReport>(R"({"logs":[null,{"msg":"m"}],"status":"any"})").Validate());
}

TEST(ScannerEntities, SyftEntity) {
  struct Case {
    std::string body;
    std::string shape;
  } cases[] = {
      {R"({"report":{},"requestUid":"r","status":"Failed"})", ""},
      {R"({"requestUid":"r","status":"Failed"})", "(report)"},
      {R"({"report":null,"requestUid":"r","status":"Failed"})", "(report)"},
      {R"({"report":{},"requestUid":"r","status":""})", "(status)"},
      {"{}", "(report requestUid status)"},
      {R"({"report":{"dependencies":[null],"imageContexts":[null],"vulnerabilities":[null]},"requestUid":"r",
           "status":"Initiated"})",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Shape<V1SyftEntity>(c.body), c.shape) << c.body;
  V1SyftEntity e = ReadModel<V1SyftEntity>(R"({"report":{"image":"i"},"requestUid":"r","status":"Failed"})");
  e.report->time = V1Time::FromCivil(10000, 1, 1);
  EXPECT_EQ(FailureShape(e.Validate()), "((time))");
  EXPECT_EQ(WriteModel(V1SyftEntity{}), R"({"report":null,"requestUid":null,"status":null})");
}

TEST(ScannerReports, PostedAndStoredKeysDiffer) {
  // The stored kube-hunter report keeps its counts under its own spelling.
  const std::string counts = R"({"high":1,"low":2,"medium":3})";
  auto stored = ReadModel<V1KubeHunterReport>(R"({"vulnerabilities":)" + counts + "}");
  EXPECT_FALSE(stored.vulnerabilites);
  stored = ReadModel<V1KubeHunterReport>(R"({"vulnerabilites":)" + counts + "}");
  ASSERT_TRUE(stored.vulnerabilites);
  EXPECT_EQ(stored.vulnerabilites->medium, 3);
  EXPECT_EQ(WriteModel(stored),
            R"({"logs":null,"time":"0001-01-01T00:00:00.000Z","vulnerabilites":{"high":1,"low":2,"medium":3}})");
  auto posted = ReadModel<V1KubeHunterReportEntity>(R"({"vulnerabilites":)" + counts + "}");
  EXPECT_FALSE(posted.vulnerabilities);
  posted = ReadModel<V1KubeHunterReportEntity>(R"({"vulnerabilities":)" + counts + "}");
  ASSERT_TRUE(posted.vulnerabilities);

  // Syft: the stored report drops the bill of materials and the batch, the
  // posted one drops the stored flags.
  const std::string both = R"({"batchNo":2,"batchSize":9,"sbom":"{...}","isSBOMExist":true,"state":"Done","image":"i"})";
  EXPECT_EQ(WriteModel(ReadModel<V1SyftReport>(both)),
            R"({"dependencies":null,"image":"i","imageContexts":null,"isSBOMExist":true,"state":"Done",)"
            R"("time":"0001-01-01T00:00:00.000Z","vulnerabilities":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1SyftReportEntity>(both)),
            R"({"batchNo":2,"batchSize":9,"dependencies":null,"image":"i","imageContexts":null,"sbom":"{...}",)"
            R"("time":"0001-01-01T00:00:00.000Z","vulnerabilities":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1SyftReport>(R"({"isSBOMExist":false})")).find("isSBOMExist"), std::string::npos);
}

TEST(ScanLogs, StatusesAndLists) {
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterComplianceScanLogs>("{}")),
            R"({"kubeBenchLogs":null,"kubeHunterLogs":null,"sonobuoyLogs":null,"syftLogs":null})");
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterScanTime>("{}")),
            R"({"endTime":"0001-01-01T00:00:00.000Z","startTime":"0001-01-01T00:00:00.000Z"})");
  struct Case {
    std::string logs;
    std::string shape;
  } cases[] = {
      {R"({"kubeBenchLogs":[null]})", ""},
      // The required failure of an empty report entry keeps its name through
      // the status, the scan log and the list.
      {R"({"kubeBenchLogs":[{"status":{"reports":{"x":{}}}}]})", "(((reports.x)))"},
      {R"({"kubeHunterLogs":[{"status":{"reports":{"x":null}}}]})", "(((reports.x)))"},
      {R"({"sonobuoyLogs":[{"status":{"reports":{"x":{"logs":[]}}}}]})", ""},
      // A log's spec and the Syft status's context and location are never
      // validated; its reports are, item by item.
      {R"({"syftLogs":[{"spec":{"driverType":""},"status":{"scanContext":{"format":"X"},"location":{}}}]})", ""},
      {R"({"syftLogs":[{"status":{"reports":[null,{}]}}]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Shape<V1ClusterComplianceScanLogs>(c.logs), c.shape) << c.logs;

  V1ClusterScanLogSyft syft = ReadModel<V1ClusterScanLogSyft>(R"({"status":{"reports":[{}],"scanTime":{}}})");
  syft.status->scanTime->startTime = V1Time::FromCivil(10000, 1, 1);
  EXPECT_EQ(FailureShape(syft.Validate()), "(((startTime)))");
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterSyftLogStatus>(R"({"scanContext":{},"location":{}})")),
            R"({"location":{},"reports":null,"scanContext":{}})");
}

TEST(ScanLogs, FullLogsKeepEveryKey) {
  std::string in = ReadFile("scanlogs.json");
  ASSERT_FALSE(in.empty());
  auto logs = ReadModel<V1ClusterComplianceScanLogs>(in);
  EXPECT_FALSE(logs.Validate()) << logs.Validate().Text();
  EXPECT_EQ(WriteModel(logs) + "\n", ReadFile("scanlogs.golden.json"));
  EXPECT_EQ(logs.kubeHunterLogs[0]->status->reports.at("node-1")->vulnerabilites->high, 2);
  EXPECT_EQ(logs.syftLogs[0]->status->reports[0]->vulnerabilitySummary->critical, 1);
}

TEST(ComplianceScan, DriverSpecsAndOnDemandRequests) {
  struct Case {
    std::string spec;
    std::string shape;
  } cases[] = {
      {R"({"driverSpec":{}})", ""},
      {R"({"driverSpec":{"kubeBench":{}}})", "(driverSpec.kubeBench)"},
      {R"({"driverSpec":{"kubeBench":null}})", "(driverSpec.kubeBench)"},
      {R"({"driverSpec":{"kubeBench":{"isClusterConfig":true}}})", ""},
      {R"({"driverSpec":{"kubeBench":{"config":{}}}})", ""},
      {R"({"driverSpec":{"sonobuoy":{},"kubeHunter":{}}})", "(driverSpec.kubeHunter)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shape<V1ClusterComplianceScanSpec>(c.spec), c.shape) << c.spec;
  EXPECT_EQ(Shape<V1ClusterComplianceScan>(R"({"spec":{"driverSpec":{"a":{}}}})"), "((driverSpec.a))");

  struct Request {
    std::string body;
    std::string shape;
  } requests[] = {
      {R"({"syft":{"config":{"format":"spdx-json","scope":"label-selector"}}})", ""},
      {R"({"syft":{"config":{"format":"","scope":""}}})", ""},
      {R"({"syft":{"config":{"format":"CYCLONEDX-JSON"}}})", "(((format)))"},
      {R"({"syft":{"config":{"format":"json","scope":"node"}}})", "(((format scope)))"},
      {R"({"syft":{"config":{"scope":"pod","location":{}}}})", ""},
  };
  for (const auto& r : requests) EXPECT_EQ(Shape<V1ClusterComplianceOnDemandConfig>(r.body), r.shape) << r.body;
  // A set but empty run flag stays in the output.
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterComplianceOnDemandConfig>(R"({"kubeBench":{"runScan":false}})")),
            R"({"kubeBench":{}})");
  // No Syft schedule: the key is not kept.
  EXPECT_EQ(WriteModel(ReadModel<V1ClusterComplianceScheduleConfig>(R"({"syft":{"schedule":{}}})")), "{}");
}

}  // namespace
}  // namespace nerith::models
