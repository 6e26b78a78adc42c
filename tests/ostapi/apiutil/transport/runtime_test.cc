/*
 * Runs the client runtime against a local HTTPS server and checks what is sent, retried, returned
 * and printed. A test scripts the server's answers by path, builds an operation from a params
 * writer and a response reader, and passes it to Submit; it then compares the result with the
 * requests the server recorded and the notices the fixture captured. Request counts are what tell
 * a retry from a single try. The last tests call MaskBody directly, without a server.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "ostapi/apiutil/transport/mask.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "tests/ostapi/apiutil/transport/runtime_fixture.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::ostapi::transport {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::Step;

// A hand-made operation in the shape of the generated ones.
struct VersionParams : ClientRequestWriter {
  // Fills the `{serviceName}` placeholder; the default matches `path_` in the test class.
  std::string service = "zorvik";
  std::optional<std::string> edge_host_uid;
  // Sends a JSON body when not empty. The text is pasted between quotes without escaping, so it
  // must hold no quote or backslash.
  std::string password_in_body;
  Error WriteToRequest(ClientRequest& r, Formats) override {
    r.SetTimeout(kDefaultTimeout);
    // Unset and empty are treated alike: no query entry is written.
    if (edge_host_uid && !edge_host_uid->empty()) r.SetQueryParam("edgeHostUid", {*edge_host_uid});
    // These two fixed values are there to be overridden. A test that puts entries in the context
    // can see whether they win over what the operation wrote.
    r.SetQueryParam("edgeHostID", {"from-params"});
    r.SetHeaderParam("ProjectUid", {"from-params"});
    r.SetPathParam("serviceName", service);
    if (!password_in_body.empty()) {
      Payload p;
      std::string body = R"({"username":"ann","password":")" + password_in_body + R"("})";
      // The encoder holds its own copy of the text, because the payload outlives this function's
      // locals.
      p.encode_json = [body]() -> Result<std::string> { return body; };
      r.SetBodyParam(p);
    }
    return {};
  }
};

// Travels inside std::any as a shared_ptr, so a test must cast to exactly
// `std::shared_ptr<VersionOK>`.
struct VersionOK {
  json::Value payload;
};

struct VersionReader : ClientResponseReader {
  Result<std::any> ReadResponse(ClientResponse& resp, Consumer& c) override {
    // Only 200 is declared here, so even a 204, a success in HTTP, becomes an error.
    if (resp.Code() != 200) return Fail(NewAPIError(kUndeclaredStatus, resp.Code()));
    auto ok = std::make_shared<VersionOK>();
    ConsumeTarget t;
    // The lambda refers to `ok` by reference, which is sound because Consume is called below while
    // `ok` is still in scope.
    t.decode = [&](std::string_view b) -> Error {
      auto v = json::Parse(b);
      if (!v) return v.error();
      ok->payload = *v;
      return {};
    };
    // End of input is let through: an empty body gives a result with a default payload instead of
    // a failure.
    if (auto e = c.Consume(resp.Body(), t); e && e.Kind() != kEndOfInput) return Fail(e);
    return std::any(ok);
  }
};

struct DownloadReader : ClientResponseReader {
  // Not owned and without a default; the test must set it before Submit and keep the writer alive
  // until it returns.
  io::Writer* sink;
  Result<std::any> ReadResponse(ClientResponse& resp, Consumer& c) override {
    if (resp.Code() != 200) return Fail(NewAPIError(kUndeclaredStatus, resp.Code()));
    ConsumeTarget t;
    // Setting `sink` in place of `decode` passes the body on as bytes rather than parsing it.
    t.sink = sink;
    if (auto e = c.Consume(resp.Body(), t); e && e.Kind() != kEndOfInput) return Fail(e);
    return std::any(std::string("done"));
  }
};

class RuntimeTest : public RuntimeFixture {
 protected:
  // The operation keeps the addresses of `p` and `r`, so both must outlive the Submit call.
  // Callers change the returned copy to get another path, media type or context.
  ClientOperation VersionOp(VersionParams& p, ClientResponseReader& r, std::string method = "GET") {
    ClientOperation op;
    op.id = "v1ServiceVersionGet";
    op.method = method;
    op.path_pattern = "/v1/services/{serviceName}/version";
    op.produces_media_types = {"application/json"};
    op.consumes_media_types = {"application/json"};
    op.schemes = {"http", "https"};
    op.params = &p;
    op.reader = &r;
    return op;
  }

  // The pattern of VersionOp with the default service filled in, which is the key for the server's
  // scripts and recorded requests.
  const std::string path_ = "/v1/services/zorvik/version";
};

TEST_F(RuntimeTest, RetriesServerErrorsUntilAnAnswer) {
  // Two failures and one answer make three requests, one fewer than the runtime's limit of a first
  // try and three retries.
  server_.Script(path_, {Step{.status = 503}, Step{.status = 503}, Step{.body = R"({"spec":{"name":"zorvik"}})"}});
  auto rt = MakeRuntime();
  VersionParams p;
  VersionReader r;
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_TRUE(res) << res.error().Message();
  auto ok = std::any_cast<std::shared_ptr<VersionOK>>(*res);
  EXPECT_EQ(ok->payload.Find("spec")->Find("name")->Text(), "zorvik");
  EXPECT_EQ(server_.RequestsFor(path_).size(), 3u);
  // The notices name the path as sent, its placeholder filled.
  std::string label = "Request [GET]/v1/services/zorvik/version";
  std::string fail = "Failed " + label + " error: 503 Service Unavailable\n";
  // A retry notice ends in a space, not a line break, so the next failure continues its line. The
  // third try succeeds and prints nothing, which leaves the text ending after "(2/3)" and the
  // label.
  EXPECT_EQ(Printed(), fail + "retrying (1/3): " + label + " " + fail + "retrying (2/3): " + label + " ");
}

TEST_F(RuntimeTest, ClientErrorsReturnAtOnce) {
  auto rt = MakeRuntime();
  VersionParams p;
  VersionReader r;
  // A 500 that carries an error record is final, unlike the bare 503 of the test above.
  server_.Script(path_, {Step{.status = 500, .body = R"({"code":"Boom","message":"it broke"})"}});
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "500 Boom: it broke");
  EXPECT_EQ(res.error().Code(), 500);

  server_.Script(path_, {Step{.status = 404, .body = R"({"code":"ResourceNotFound","message":"no such service"})"}});
  res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  auto te = AsTransportError(res.error());
  ASSERT_TRUE(te);
  EXPECT_EQ(te->HttpCode, 404);
  EXPECT_EQ(apiutil::ToV1ErrorObj(res.error())->Code, "ResourceNotFound");
  EXPECT_EQ(apiutil::ToV1ErrorObj(res.error())->Message, "no such service");

  server_.Script(path_, {Step{.status = 403}});
  res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  // With no body there is no record to read, so the payload equals a default one rather than being
  // null.
  EXPECT_EQ(*AsTransportError(res.error())->Payload, V1Error{});
  // Three Submit calls and three requests: none of the statuses 500, 404 and 403 was tried again.
  EXPECT_EQ(server_.RequestsFor(path_).size(), 3u);
  EXPECT_EQ(Printed(), "");

  // Callers get a record for every kind of error shown here: an empty one and a foreign one each
  // have a code of their own, and the foreign one keeps its text as the message.
  EXPECT_EQ(apiutil::ToV1ErrorObj({})->Code, "EmptyError");
  EXPECT_EQ(apiutil::ToV1ErrorObj(Error::New("boom"))->Code, "UnknownError");
  EXPECT_EQ(apiutil::ToV1ErrorObj(Error::New("boom"))->Message, "boom");
}

TEST_F(RuntimeTest, TooManyRequestsAndBadGateways) {
  auto rt = MakeRuntime();
  VersionParams p;
  VersionReader r;
  server_.Always(path_, Step{.status = 429, .body = "slow down"});
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  // The text is built from the status and the operation; the server's "slow down" is not in it.
  EXPECT_EQ(res.error().Message(), "429 TooManyRequests: Too Many Requests, [GET] /v1/services/zorvik/version");
  // The first try plus three retries, after which the last answer is returned.
  EXPECT_EQ(server_.RequestsFor(path_).size(), 4u);
  EXPECT_NE(Printed().find("retrying (3/3)"), std::string::npos);

  server_.ClearScripts();
  server_.ClearRequests();
  server_.Always(path_, Step{.status = 502, .body = "<html>bad</html>", .content_type = "text/html"});
  res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  auto payload = apiutil::ToV1ErrorObj(res.error());
  EXPECT_EQ(payload->Code, "Bad Gateway");
  // An HTML body cannot fill the record's fields, so it is kept in the details, and code and
  // message come from the status.
  EXPECT_EQ(DetailsText(payload->Details), "<html>bad</html>");
  EXPECT_EQ(payload->Message, "502 Bad Gateway");
  // An answer that is no error record shows what it said.
  EXPECT_EQ(res.error().Message(), "502 Bad Gateway: <html>bad</html>");
}

TEST_F(RuntimeTest, AnAnswerIsNeverSentTwice) {
  auto rt = MakeRuntime();
  VersionParams p;
  VersionReader r;
  // An undecodable body and an undeclared status come back as they are.
  server_.Script(path_, {Step{.body = "{not json"}, Step{.status = 204}});
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), std::string(kUndeclaredStatus) + " (status 204): {}");
  EXPECT_EQ(res.error().Code(), 204);
  // One request for each Submit. The broken JSON did not use up the second scripted step, which a
  // retry would have done.
  EXPECT_EQ(server_.RequestsFor(path_).size(), 2u);

  // A download cut off after 1 MiB is not repeated into the same writer.
  const std::string dl = "/v1/clusterprofiles/p1/xqc/download";
  // The answer is set to 8 MiB (8 << 20) and the connection is reset after 1 MiB (1 << 20), so the
  // failure comes when part of the body may already be in the writer.
  server_.Script(dl, {Step{.content_type = "application/octet-stream", .synthetic_size = 8 << 20, .reset_after = 1 << 20}});
  http::DiscardWriter sink;
  DownloadReader dr;
  dr.sink = &sink;
  ClientOperation op = VersionOp(p, dr);
  op.path_pattern = "/v1/clusterprofiles/p1/xqc/download";
  op.produces_media_types = {"application/octet-stream"};
  res = rt->Submit(op);
  ASSERT_FALSE(res);
  EXPECT_EQ(server_.RequestsFor(dl).size(), 1u);
  // An upper bound, since bytes in flight can be lost at the reset. A second try could have pushed
  // the count past it.
  EXPECT_LE(sink.count, 1u << 20);
  EXPECT_EQ(Printed(), "");
}

TEST_F(RuntimeTest, NetworkFailuresAreRetriedAsTcpErrors) {
  PlatformServer gone;
  ASSERT_TRUE(gone.Start());
  std::string host = gone.HostPort();
  // Starting and stopping a server yields a port that was free a moment ago and now has no
  // listener, so connecting is refused at once instead of timing out.
  gone.Stop();
  auto rt = MakeRuntime();
  rt->Host = host;
  VersionParams p;
  VersionReader r;
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  // The failure names its target and its cause.
  EXPECT_EQ(res.error().Message(),
            "Get https://" + host + "/v1/services/zorvik/version?edgeHostID=from-params: connect: connection refused");
  auto tcp = AsTcpError(res.error());
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->Op, "Get");
  EXPECT_EQ(tcp->Code, "connect");
  // The URL is kept whole, including the query that the params wrote.
  EXPECT_EQ(tcp->Url, "https://" + host + "/v1/services/zorvik/version?edgeHostID=from-params");
  EXPECT_NE(Printed().find("retrying (3/3)"), std::string::npos);

  // A credential in the path stays out of the failure and the notices.
  struct TokenParams : ClientRequestWriter {
    Error WriteToRequest(ClientRequest& req, Formats) override { return req.SetPathParam("token", "tok-secret-1"); }
  } tp;
  ClientOperation op = VersionOp(p, r);
  op.path_pattern = "/v1/auth/refresh/{token}";
  op.params = &tp;
  res = rt->Submit(op);
  ASSERT_FALSE(res);
  // The token is masked as a path segment, while the rest of the path stays readable.
  EXPECT_EQ(res.error().Message(), "Get https://" + host + "/v1/auth/refresh/********: connect: connection refused");
  EXPECT_NE(Printed().find("Request [GET]/v1/auth/refresh/********"), std::string::npos) << Printed();
  EXPECT_EQ(Printed().find("tok-secret-1"), std::string::npos) << Printed();
}

// A certificate that is not trusted will not be trusted on a second try.
TEST_F(RuntimeTest, CertificateFailuresAreNotRetried) {
  auto rt = MakeRuntime();
  // Replaces the fixture's transport, which trusts the server's own certificate, with one that has
  // no such entry. The handshake then fails.
  rt->Transport = http::NewTransport({});
  VersionParams p;
  VersionReader r;
  auto res = rt->Submit(VersionOp(p, r));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Message().find("Get https://" + server_.HostPort() + "/v1/services/zorvik/version"),
            std::string::npos)
      << res.error().Message();
  EXPECT_NE(res.error().Message().find("certificate"), std::string::npos) << res.error().Message();
  // The message must also name the variable through which a user can supply trusted certificates.
  EXPECT_NE(res.error().Message().find("SSL_CERT_FILE"), std::string::npos) << res.error().Message();
  EXPECT_EQ(Printed(), "");
}

TEST_F(RuntimeTest, ContextEntriesAuthenticationAndPath) {
  auto rt = MakeRuntime();
  // The server is scripted by the decoded path, while the request carries the slash and the space
  // escaped, as `raw_path` below shows. An unescaped slash would split the service name into two
  // segments.
  server_.Always("/v1/services/a/b c/version", Step{.body = "{}"});
  VersionParams p;
  p.service = "a/b c";
  p.edge_host_uid = "";
  VersionReader r;
  // An empty value in the context still replaces "from-params" and is sent as `edgeHostID=`. The
  // exact query below also proves that the empty `edge_host_uid` was left out.
  auto ctx = http::Context::WithValue(http::Context::Background(), CustomQueryParamsKey(), QueryValues{{"edgeHostID", ""}});
  ctx = http::Context::WithValue(ctx, CustomHeadersKey(), Values{{{"ProjectUid", "project-1"}}});
  auto op = VersionOp(p, r, "DELETE");
  op.context = ctx;
  auto res = rt->Submit(op);
  ASSERT_TRUE(res) << res.error().Message();
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& got = reqs[0];
  EXPECT_EQ(got.method, "DELETE");
  EXPECT_EQ(got.raw_path, "/v1/services/a%2Fb%20c/version");
  EXPECT_EQ(got.raw_query, "edgeHostID=");
  EXPECT_EQ(got.Header("ProjectUid"), "project-1");
  EXPECT_EQ(got.Header("ApiKey"), "the-api-key");
  EXPECT_EQ(got.Header("Accept"), "application/json");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");  // a DELETE without body names its media type

  // A plain-text key "CustomHeaders" is not the header entry.
  auto plain = http::Context::WithValue(http::Context::Background(), http::ContextKey{"", "CustomHeaders"}, 42);
  // This key has the same text but is not the one CustomHeadersKey returns, so the 42 is ignored
  // and the header from the params stands.
  op.context = plain;
  op.method = "GET";
  ASSERT_TRUE(rt->Submit(op));
  EXPECT_EQ(server_.Requests()[1].Header("ProjectUid"), "from-params");
  // A GET without a body names no media type, in contrast to the DELETE above.
  EXPECT_EQ(server_.Requests()[1].Header("Content-Type"), "");

  EXPECT_EQ(New("h", "", {})->BasePath, "/");
  EXPECT_EQ(New("h", "v1", {})->BasePath, "/v1");
  EXPECT_EQ(New("h", "", {"https"})->PickScheme({"http", "https"}), "https");
  // https wins over http even when listed second. An operation without schemes falls back to the
  // runtime's list, and to http if that is empty too.
  EXPECT_EQ(New("h", "", {})->PickScheme({"http", "https"}), "https");
  EXPECT_EQ(New("h", "", {})->PickScheme({}), "http");
  EXPECT_EQ(New("h", "", {"http", "ws"})->PickScheme({}), "http");
}

TEST_F(RuntimeTest, DumpsMaskCredentials) {
  auto rt = MakeRuntime();
  rt->Debug = true;
  auto logger = std::make_shared<CaptureLogger>();
  rt->SetLogger(logger);
  SetPrintRequestDumps(true);
  server_.Always(path_, Step{.body = R"({"Authorization":"token-in-answer","spec":{"name":"zorvik"}})"});
  VersionParams p;
  p.password_in_body = "hunter2";
  VersionReader r;
  auto res = rt->Submit(VersionOp(p, r, "POST"));
  // Switched off before the first ASSERT, which would leave the test early and keep dumps on for
  // the tests after it.
  SetPrintRequestDumps(false);
  ASSERT_TRUE(res) << res.error().Message();
  std::string all = logger->text + Printed();
  // Logger, notices and recent dumps are joined, so a secret in one of them is enough to fail.
  for (const auto& d : Runtime::RecentDumps()) all += d;
  EXPECT_NE(logger->text.find("POST /v1/services/zorvik/version"), std::string::npos) << all;
  EXPECT_NE(all.find("\"username\":\"ann\""), std::string::npos) << all;
  EXPECT_NE(all.find("zorvik"), std::string::npos);
  for (std::string secret : {"the-api-key", "hunter2", "token-in-answer"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked in:\n" << all;
  }
  // The answer body still reaches the reader whole.
  auto ok = std::any_cast<std::shared_ptr<VersionOK>>(*res);
  // Masking works on the dumped text only; the reader must get the real value.
  EXPECT_EQ(ok->payload.Find("Authorization")->Text(), "token-in-answer");
}

}  // namespace
}  // namespace nerith::ostapi::transport

namespace nerith::ostapi::transport {
namespace {

TEST(MaskBody, CredentialsAtAnyDepthOthersKept) {
  std::string body = R"({"spec":{"systemsManager":{"activationCode":"ssm-code","activationId":"id-1"},)"
                     R"("pairing":[{"pairingCode":"pc-9","name":"edge-1"}],"auth":{"password":"pw","username":"u"}}})";
  std::string masked = MaskBody(body, "application/json");
  // The secrets sit in a nested object, inside an array and beside a plain field, so the walk has
  // to enter both kinds of container.
  for (std::string secret : {"ssm-code", "pc-9", "\"pw\""}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
  }
  // The quotes around u matter: the bare letter also occurs in key names and would be found even
  // if the value were lost.
  for (std::string kept : {"id-1", "edge-1", "\"u\""}) {
    EXPECT_NE(masked.find(kept), std::string::npos) << kept << " lost in " << masked;
  }
}

// Cloud account credentials: a JSON key file under its own name, and a map of
// free keys whose every value is a credential.
TEST(MaskBody, CloudAccountCredentials) {
  std::string body = R"({"spec":{"jsonCredentials":"{\"private_key\":\"pk\"}","jsonCredentialsFileUid":"f-1",)"
                     R"("credentials":{"endpoint":"https://nut.local","user":{"name":"admin","pin":1234}}}})";
  std::string masked = MaskBody(body, "application/json");
  // Under `credentials` the key names say nothing, so nested values are masked too, and 1234 shows
  // that this includes numbers.
  for (std::string secret : {"pk", "nut.local", "admin", "1234"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
  }
  // `jsonCredentialsFileUid` only begins like a credential key; its value must stay readable.
  EXPECT_NE(masked.find("f-1"), std::string::npos) << masked;
}

}  // namespace
}  // namespace nerith::ostapi::transport
