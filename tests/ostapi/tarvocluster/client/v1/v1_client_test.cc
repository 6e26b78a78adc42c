/*
 * Exercises the cluster client without a network by putting a fake transport beneath it. For each
 * operation the fake lets the parameters write themselves into a real request record, keeps the
 * resulting path, query and timeout, and then passes a scripted answer to the operation's own
 * reader. Parameter encoding and answer decoding are therefore the real code, and only the
 * exchange between them is simulated. A test queues its answers before the calls that use them and
 * inspects the recorded values afterwards.
 */
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/request.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"

namespace nerith::tarvocluster::v1 {
namespace {

namespace transport = ostapi::transport;

// An answer given by the test.
class FakeResponse : public transport::ClientResponse {
 public:
  FakeResponse(int code, std::string body, std::map<std::string, std::string> headers = {})
      : code_(code), body_(http::StringReader(std::move(body))), headers_(std::move(headers)) {}
  int Code() const override { return code_; }
  std::string Message() const override { return std::to_string(code_); }
  // The lookup is exact and case-sensitive, unlike HTTP itself, so a test must spell a header just
  // as the reader asks for it. A missing header gives an empty text.
  std::string GetHeader(std::string_view name) const override {
    auto it = headers_.find(std::string(name));
    return it == headers_.end() ? "" : it->second;
  }
  // The list has one element even if the header is missing; that element is then an empty text.
  std::vector<std::string> GetHeaders(std::string_view name) const override { return {GetHeader(name)}; }
  http::Reader& Body() override { return *body_; }

 private:
  int code_;
  // Shared so that answers can be copied into and out of the queue. Copies share one reader, so a
  // body read through one copy is used up for the others.
  std::shared_ptr<http::Reader> body_;
  std::map<std::string, std::string> headers_;
};

// Writes each operation into a request record, as the runtime does, and
// answers it with the next scripted answer.
class FakeTransport : public transport::ClientTransport {
 public:
  Result<std::any> Submit(const transport::ClientOperation& op) override {
    // Recorded before anything can fail. If the parameters report an error, ops gains an entry
    // while paths, queries and timeouts do not, and the queued answer stays for the next call.
    ops.push_back(op);
    transport::Request req(op.path_pattern, op.method, op.params);
    if (auto e = op.params->WriteToRequest(req, nullptr)) return Fail(e);
    paths.push_back(req.GetPath());
    queries.push_back(req.GetQueryParams());
    timeouts.push_back(req.Timeout());
    // The answer is copied out before the erase below destroys the queued one. With an empty
    // queue, the call gets a 200 with an empty JSON object.
    FakeResponse resp = answers.empty() ? FakeResponse(200, "{}") : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    // Any type other than octet-stream, a missing one included, is decoded as JSON. A download
    // test must therefore script the Content-Type header.
    auto consumer = resp.GetHeader("Content-Type") == "application/octet-stream" ? transport::ByteStreamConsumer()
                                                                                  : transport::JSONConsumer();
    return op.reader->ReadResponse(resp, *consumer);
  }
  std::vector<transport::ClientOperation> ops;
  std::vector<std::string> paths;
  std::vector<std::map<std::string, std::vector<std::string>>> queries;
  std::vector<std::chrono::nanoseconds> timeouts;
  std::vector<FakeResponse> answers;
};

TEST(ClusterClient, ParametersOnTheWire) {
  auto t = std::make_shared<FakeTransport>();
  auto client = New(t, nullptr);

  auto manifest = NewV1ServiceManifestGetParams();
  manifest->ServiceName = "zorvik";
  manifest->Version = "1.0";
  manifest->EdgeHostUID = "";
  ASSERT_TRUE(client->V1ServiceManifestGet(manifest));
  EXPECT_EQ(t->paths.back(), "/v1/services/zorvik/versions/1.0/manifest");
  EXPECT_TRUE(t->queries.back().empty());  // no action, no empty optional text

  auto images = NewV1ServicesImagesGetParams();
  // The same record is sent twice, first with the flag unset and then set to false. Unset sends
  // nothing, while false is sent as a value, so the two stay distinguishable.
  ASSERT_TRUE(client->V1ServicesImagesGet(images));
  EXPECT_FALSE(t->queries.back().count("isFipsEnabled"));
  images->IsFipsEnabled = false;
  ASSERT_TRUE(client->V1ServicesImagesGet(images));
  EXPECT_EQ(t->queries.back().at("isFipsEnabled"), std::vector<std::string>{"false"});

  // Without a record: the defaults and the 30 s timeout, an empty path value kept.
  ASSERT_TRUE(client->V1ServiceEncryptionKeyGet(nullptr));
  EXPECT_EQ(t->paths.back(), "/v1/services//encryptionKey");
  EXPECT_EQ(t->timeouts.back(), std::chrono::seconds(30));
  io::StringWriter sink;
  ASSERT_TRUE(client->V1ClusterProfilesUIDExport(nullptr, sink));
  // Even with a null record the export sends format=json, so the defaults are applied inside the
  // call.
  EXPECT_EQ(t->queries.back().at("format"), std::vector<std::string>{"json"});

  // The first operation is the manifest call. Its pattern still has the placeholders, whereas the
  // path recorded for it was filled in with zorvik and 1.0.
  const auto& op = t->ops.front();
  EXPECT_EQ(op.id, "v1ServiceManifestGet");
  EXPECT_EQ(op.method, "GET");
  EXPECT_EQ(op.path_pattern, "/v1/services/{serviceName}/versions/{version}/manifest");
  EXPECT_EQ(op.schemes, (std::vector<std::string>{"http", "https"}));
  EXPECT_EQ(op.produces_media_types, std::vector<std::string>{"application/json"});
}

// Answers are queued just before the call that consumes them, so the order of pushes and calls
// matters. A call without a queued answer would quietly succeed with the default one.
TEST(ClusterClient, Answers) {
  auto t = std::make_shared<FakeTransport>();
  auto client = New(t, nullptr);
  t->answers.push_back(FakeResponse(200, R"({"spec":{"name":"zorvik"}})"));
  auto ok = client->V1ServiceVersionGet(nullptr);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)->Payload->spec->name, "zorvik");
  EXPECT_EQ((*ok)->Error(), "[GET /v1/services/{serviceName}/version][200] v1ServiceVersionGetOK  " +
                                *(*ok)->Payload->MarshalBinary());

  // An empty body gives an empty payload, not a missing one.
  t->answers.push_back(FakeResponse(200, ""));
  ok = client->V1ServiceVersionGet(nullptr);
  ASSERT_TRUE(ok);
  ASSERT_TRUE((*ok)->Payload);

  t->answers.push_back(FakeResponse(204, ""));
  // A 204 is a success in HTTP, but this operation does not declare it, so it comes back as an
  // error carrying that code.
  auto undeclared = client->V1ServiceVersionGet(nullptr);
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().Code(), 204);
  EXPECT_EQ(undeclared.error().Message(),
            "response status code does not match any response statuses defined for this endpoint in the swagger "
            "spec (status 204): {}");

  // A 202 with its audit identifier, and without.
  t->answers.push_back(FakeResponse(202, "", {{"AuditUid", "audit-1"}}));
  auto applied = client->V1TarvoClustersUIDStatusXqcApply(nullptr);
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)->AuditUID, "audit-1");
  EXPECT_EQ((*applied)->Error(), "[POST /v1/tarvoclusters/{uid}/status/xqcApply][202] v1TarvoClustersUidStatusXqcApplyAccepted ");
  t->answers.push_back(FakeResponse(202, ""));
  applied = client->V1TarvoClustersUIDStatusXqcApply(nullptr);
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)->AuditUID, "");

  // A download: the body goes into the caller's sink with the disposition.
  io::StringWriter sink;
  t->answers.push_back(FakeResponse(200, "archive-bytes",
                                    {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "x.tgz"}}));
  // The scripted octet-stream type makes the fake choose the byte consumer, which copies the body
  // into the sink unparsed.
  auto dl = client->V1ClusterProfilesUIDXqcDownload(nullptr, sink);
  ASSERT_TRUE(dl);
  EXPECT_EQ(sink.str(), "archive-bytes");
  EXPECT_EQ((*dl)->ContentDisposition, "x.tgz");
  EXPECT_EQ((*dl)->GetPayload(), &sink);

  // SetTransport: later calls reach the new transport.
  auto second = std::make_shared<FakeTransport>();
  client->SetTransport(second);
  ASSERT_TRUE(client->V1ServiceVersionGet(nullptr));
  EXPECT_EQ(second->ops.size(), 1u);
  // The first transport saw three version calls, two apply calls and one download, which makes
  // six. The call after the switch must not be added to them.
  EXPECT_EQ(t->ops.size(), 6u);
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
