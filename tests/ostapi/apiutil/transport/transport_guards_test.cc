// Guards of the client runtime: a one-time body stream is never sent twice,
// and request dumps keep credentials out wherever they travel.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/mask.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "tests/ostapi/apiutil/transport/runtime_fixture.h"

namespace nerith::ostapi::transport {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::Step;

// Writes the query values and one body: a stream when `stream` is set, else
// the JSON text.
struct GuardParams : ClientRequestWriter {
  std::map<std::string, std::string> query;
  std::shared_ptr<http::Reader> stream;
  std::string json_body;
  Error WriteToRequest(ClientRequest& r, Formats) override {
    for (const auto& [k, v] : query) r.SetQueryParam(k, {v});
    Payload p;
    if (stream) {
      p.stream = stream;
    } else if (!json_body.empty()) {
      std::string body = json_body;
      p.encode_json = [body]() -> Result<std::string> { return body; };
    }
    if (!p.empty()) r.SetBodyParam(p);
    return {};
  }
};

struct StatusReader : ClientResponseReader {
  Result<std::any> ReadResponse(ClientResponse& resp, Consumer&) override {
    if (resp.Code() != 200) return Fail(NewAPIError(kUndeclaredStatus, resp.Code()));
    return std::any(resp.Code());
  }
};

class TransportGuardsTest : public RuntimeFixture {
 protected:
  ClientOperation Op(GuardParams& p, ClientResponseReader& r, std::string media_type) {
    ClientOperation op;
    op.id = "guard";
    op.method = "POST";
    op.path_pattern = path_;
    op.produces_media_types = {"application/json"};
    op.consumes_media_types = {std::move(media_type)};
    op.schemes = {"https"};
    op.params = &p;
    op.reader = &r;
    return op;
  }
  const std::string path_ = "/v1/guard";
};

// A 503 is retried for a body held in memory, but not once a one-time
// stream has gone out: the second try would send an empty body.
TEST_F(TransportGuardsTest, ConsumedOneTimeStreamIsNotSentAgainAfterAServerError) {
  auto rt = MakeRuntime();
  StatusReader r;
  server_.Script(path_, {Step{.status = 503}, Step{.status = 200, .body = "{}"}});
  GuardParams streamed;
  streamed.stream = http::StringReader("stream-bytes");
  auto res = rt->Submit(Op(streamed, r, "application/octet-stream"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Code(), 503);
  auto reqs = server_.RequestsFor(path_);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "stream-bytes");
  EXPECT_EQ(Printed().find("retrying"), std::string::npos) << Printed();

  server_.ClearScripts();
  server_.ClearRequests();
  server_.Script(path_, {Step{.status = 503}, Step{.status = 200, .body = "{}"}});
  GuardParams held;
  held.json_body = R"({"a":1})";
  ASSERT_TRUE(rt->Submit(Op(held, r, "application/json")));
  reqs = server_.RequestsFor(path_);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, reqs[0].body) << "the held body goes out again whole";
  EXPECT_NE(reqs[1].body.find(R"({"a":1})"), std::string::npos);
}

// Secrets in the query, in an answer's cookies and under any key whose name
// ends in "token" or "kubeconfig" stay out of the dumps; the rest is shown.
TEST_F(TransportGuardsTest, DumpsMaskQueryCookiesAndEveryTokenKey) {
  auto rt = MakeRuntime();
  rt->Debug = true;
  auto logger = std::make_shared<CaptureLogger>();
  rt->SetLogger(logger);
  SetPrintRequestDumps(true);
  server_.Always(path_, Step{.body = R"({"uploadToken":"ans-tok-5","frpKubeconfig":"ans-kc-6","name":"kept-answer"})",
                             .headers = {{"Set-Cookie", "session=cookie-4; Path=/"}}});
  StatusReader r;
  GuardParams p;
  p.query = {{"password", "query-pw-1"}, {"pairingToken", "query-tok-2"}, {"page", "kept-query"}};
  p.json_body = R"({"spec":{"deviceToken":"body-tok-3","kubeconfig":"body-kc-7","name":"kept-body"}})";
  auto res = rt->Submit(Op(p, r, "application/json"));
  SetPrintRequestDumps(false);
  ASSERT_TRUE(res) << res.error().Message();
  std::string all = logger->text + Printed();
  for (const auto& d : Runtime::RecentDumps()) all += d;
  for (std::string secret : {"query-pw-1", "query-tok-2", "body-tok-3", "cookie-4", "ans-tok-5", "ans-kc-6", "body-kc-7"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked in:\n" << all;
  }
  for (std::string kept : {std::string("kept-query"), std::string("kept-body"), std::string("kept-answer"),
                           "Set-Cookie: " + std::string(kMask)}) {
    EXPECT_NE(all.find(kept), std::string::npos) << kept << " missing in:\n" << all;
  }
  // The server got the values themselves.
  auto reqs = server_.RequestsFor(path_);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("pairingToken"), "query-tok-2");
}

}  // namespace
}  // namespace nerith::ostapi::transport
