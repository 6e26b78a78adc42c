// The irregular operation shapes, one sample operation each, against the local
// platform server: what goes on the wire and what the answer gives back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/cloudaccounts.h"
#include "platform/http/io.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/tools/apigen/opsample/operations.h"
#include "tests/tools/apigen/opsample/v1_client.h"

namespace nerith::opsample::v1 {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::RecordedRequest;
using nerith::testing::Step;

// One server for the suite: its stop waits out idle keep-alive connections.
class ShapesTest : public ::testing::Test {
 protected:
  // The server speaks plain HTTP, which matches the "http" scheme that SetUp hands to each
  // transport.
  static void SetUpTestSuite() {
    server_ = new PlatformServer({.tls = false});
    ASSERT_TRUE(server_->Start()) << server_->StartError();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_);
    // The server outlives the single test, so its scripts and recorded requests are wiped first.
    // Otherwise a leftover step could answer a later call, or an old request could spoil the count
    // in Only.
    server_->ClearScripts();
    server_->ClearRequests();
    auto rt = ostapi::transport::New(server_->HostPort(), "", {"http"});
    rt->Debug = false;
    // Should the transport retry, it waits a millisecond, so that the suite stays fast.
    rt->RetryDelay = std::chrono::milliseconds(1);
    client_ = New(rt, nullptr);
  }
  // Gives the one request recorded for a path. A wrong count is marked with EXPECT, since a gtest
  // ASSERT cannot stand in a function that returns a value. With no request the caller gets an
  // empty record, so its own checks fail instead of indexing an empty list.
  RecordedRequest Only(const std::string& path) {
    auto reqs = server_->RequestsFor(path);
    EXPECT_EQ(reqs.size(), 1u) << path;
    return reqs.empty() ? RecordedRequest{} : reqs[0];
  }
  static PlatformServer* server_;
  std::shared_ptr<ClientService> client_;
};
PlatformServer* ShapesTest::server_ = nullptr;

TEST_F(ShapesTest, DefaultsAreSentAndListsAreCommaJoined) {
  // One step answers one call, in order: the list with a null entry goes to the first call and
  // "[]" to the second.
  server_->Script("/v1/sample/list", {Step{.body = R"([{"uid":"a"},null])"}, Step{.body = "[]"}});
  auto r = client_->V1SampleList(nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  // Null parameters stand for the defaults. The keys come out in alphabetical order, and tags,
  // which has no default, is left out.
  EXPECT_EQ(Only("/v1/sample/list").raw_query, "assumeCredentials=false&fileFormat=pdf&format=json&limit=50&setCookie=true");
  ASSERT_EQ((*r)->Payload.size(), 2u);
  EXPECT_EQ(*(*r)->Payload[0]->uid, "a");
  // A null entry keeps its place as an empty pointer, so the list still counts two and callers
  // must test an element before using it.
  EXPECT_FALSE((*r)->Payload[1]);

  server_->ClearRequests();
  auto p = NewV1SampleListParams();
  // nullopt removes the default limit of 50, so the key vanishes from the query, while an explicit
  // false is still sent. The tags are joined to "a,b,c" and then escaped; the comma inside "b,c"
  // looks the same as the joining one.
  p->WithTags({"a", "b,c"}).WithLimit(std::nullopt).WithSetCookie(false);
  ASSERT_TRUE(client_->V1SampleList(p));
  auto req = Only("/v1/sample/list");
  EXPECT_EQ(req.raw_query, "assumeCredentials=false&fileFormat=pdf&format=json&setCookie=false&tags=a%2Cb%2Cc");
}

// The server library leaves a GET body unread, so the connection cannot serve
// another request: the GET comes last in its test, on the test's own client.
TEST_F(ShapesTest, BodyOnGet) {
  server_->Script("/v1/sample/u1/query", {Step{.body = R"({"deletedCount":2,"isSucceeded":true})"}});
  auto q = NewV1SampleQueryWithBodyParams();
  q->UID = "u1";
  // The body is optional and starts out absent, so emplace has to create it before uids can be
  // set.
  q->Body.emplace().uids = {"x", "y"};
  auto got = client_->V1SampleQueryWithBody(q);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Payload->deletedCount, 2);
  auto get = Only("/v1/sample/u1/query");
  EXPECT_EQ(get.method, "GET");
  // The body is judged by its headers, because the server does not read it: 18 bytes of JSON and
  // the newline make a Content-Length of 19.
  EXPECT_EQ(get.Header("Content-Type"), "application/json");
  // The JSON producer ends the body with a newline.
  EXPECT_EQ(get.Header("Content-Length"), std::to_string(std::string(R"({"uids":["x","y"]})" "\n").size()));

}

TEST_F(ShapesTest, BodyOnDeleteAndHeaderParameter) {
  // A 204 answer has no body, yet the result still carries the AuditUid header.
  server_->Script("/v1/sample/items", {Step{.status = 204, .headers = {{"AuditUid", "audit-2"}}}});
  auto d = NewV1SampleDeleteWithBodyParams();
  d->Body.SetPresent();  // a present empty list is sent as []
  auto del = client_->V1SampleDeleteWithBody(d);
  ASSERT_TRUE(del) << del.error().Message();
  EXPECT_EQ((*del)->AuditUID, "audit-2");
  auto dr = Only("/v1/sample/items");
  EXPECT_EQ(dr.method, "DELETE");
  EXPECT_EQ(dr.body, "[]\n");

  // The DELETE went to this same path, and Only would count it along with the POST.
  server_->ClearRequests();
  server_->Script("/v1/sample/items", {Step{.status = 201, .body = R"({"uid":"new"})",
                                           .headers = {{"AuditUid", "audit-1"}}}});
  auto c = NewV1SampleCreateParams();
  // The project travels as a request header, not in the path, the query or the body.
  c->ProjectUID = "p1";
  c->Body = {openapi::Ptr<models::V1UID>::Of({.uid = "u"})};
  auto created = client_->V1SampleCreate(c);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->AuditUID, "audit-1");
  EXPECT_EQ(*(*created)->Payload->uid, "new");
  auto cr = Only("/v1/sample/items");
  EXPECT_EQ(cr.Header("ProjectUid"), "p1");
  EXPECT_EQ(cr.body, R"([{"uid":"u"}])" "\n");
}

TEST_F(ShapesTest, FormsAreUrlEncodedUnderTheFirstMediaType) {
  server_->Script("/v1/sample/o/1/saml/callback", {Step{.body = "done", .content_type = "text/plain"}});
  auto s = NewV1SampleSamlCallbackParams();
  // The four values go to three places: the org into the path, RelayState and SAMLResponse into
  // the form body, and the token into the query.
  s->WithOrg("o/1").WithRelayState("r").WithSAMLResponse("a+b=").WithAuthToken("t");
  auto saml = client_->V1SampleSamlCallback(s);
  ASSERT_TRUE(saml) << saml.error().Message();
  EXPECT_EQ((*saml)->Payload, "done");
  // Requests are looked up by decoded path, where the org's slash reads as a plain one; raw_path
  // keeps the %2F that was really sent.
  auto sr = Only("/v1/sample/o/1/saml/callback");
  EXPECT_EQ(sr.raw_path, "/v1/sample/o%2F1/saml/callback");
  EXPECT_EQ(sr.Header("Content-Type"), "application/x-www-form-urlencoded");
  // "+" must become %2B, since a form decoder reads a bare plus as a blank; "=" becomes %3D.
  EXPECT_EQ(sr.body, "RelayState=r&SAMLResponse=a%2Bb%3D");
  EXPECT_EQ(sr.raw_query, "authToken=t");

  // The first call gets a normal answer, the second a 400.
  server_->Script("/v1/sample/token", {Step{.body = R"({"uid":"tok"})"}, Step{.status = 400}});
  auto tp = NewV1SampleTokenPostParams();
  tp->WithCode("c1");
  auto t = client_->V1SampleTokenPost(tp);
  ASSERT_TRUE(t) << t.error().Message();
  auto tr = Only("/v1/sample/token");
  // Listed second, the form type still labels the form body.
  EXPECT_EQ(tr.Header("Content-Type"), "application/x-www-form-urlencoded");
  // The test sets only the code; grant_type comes from the defaults of the parameters.
  EXPECT_EQ(tr.body, "code=c1&grant_type=authorization_code");
  // A 4xx answer is the transport's error, whatever the operation declares;
  // the declared records keep their texts.
  auto bad = client_->V1SampleTokenPost(nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), 400);
  // The expected text ends in a blank, which is part of the value.
  EXPECT_EQ(NewV1SampleTokenPostBadRequest()->Error(), "[POST /v1/sample/token][400] v1SampleTokenPostBadRequest ");
  EXPECT_EQ(NewV1SampleTokenPostUnauthorized()->Error(), "[POST /v1/sample/token][401] v1SampleTokenPostUnauthorized ");
}

TEST_F(ShapesTest, MultipartFilePartStreamsFromTheCallersFile) {
  auto path = std::filesystem::path(::testing::TempDir()) / "opsample-import.bin";
  {
    // The inner block closes and flushes the stream before the file is opened again for sending.
    // 48 chunks of 65,536 bytes make 3,145,728 bytes.
    std::ofstream out(path, std::ios::binary);
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 48; ++i) out << chunk;  // 3 MiB
  }
  server_->Script("/v1/sample/import", {Step{.status = 201, .body = R"({"uid":"imp"})",
                                            .headers = {{"AuditUid", "audit-3"}}}});
  Error open_err;
  // A failed open gives a null part and puts its reason into open_err.
  auto part = ostapi::transport::OpenFilePart(path.string(), &open_err);
  ASSERT_TRUE(part) << open_err.Message();
  auto p = NewV1SampleImportFileParams();
  p->WithImportFile(part).WithName("n1");
  auto r = client_->V1SampleImportFile(p);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->AuditUID, "audit-3");
  EXPECT_EQ(*(*r)->Payload->uid, "imp");
  auto req = Only("/v1/sample/import");
  // rfind with position 0 is a prefix test; the boundary after it is not fixed.
  EXPECT_EQ(req.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  // Sent as it is read, in chunks of unknown total length.
  EXPECT_EQ(req.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(req.Header("Content-Length"), "");
  // body_size counts the contents of the parts without the multipart framing: 3,145,728 bytes of
  // file and the 2 bytes of "n1" make 3,145,730.
  EXPECT_EQ(req.body_size, 3u * 1024 * 1024 + 2);
  // The recorded body shows each part as a label line and its content. The form field comes before
  // the file, and the file goes by its bare name, without the caller's folder.
  EXPECT_EQ(req.body.rfind("[part name=\"name\" filename=\"\"]\nn1[part name=\"importFile\" "
                           "filename=\"opsample-import.bin\"]\nxxx", 0), 0u);
  std::filesystem::remove(path);
}

TEST_F(ShapesTest, DownloadsReadTheirHeadersIntoTheCallersSink) {
  server_->Script("/v1/sample/u1/log", {Step{.body = "LOGBYTES", .content_type = "application/octet-stream",
                                            .headers = {{"Content-Disposition", "attachment; filename=l.tgz"}}}});
  io::StringWriter sink2;
  auto p = NewV1SampleLogDownloadParams();
  p->UID = "u1";
  // The bytes of the answer go into the caller's sink, while the result holds just the headers.
  auto got = client_->V1SampleLogDownload(p, sink2);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->ContentDisposition, "attachment; filename=l.tgz");
  EXPECT_EQ((*got)->ContentType, "application/octet-stream");
  EXPECT_EQ(sink2.str(), "LOGBYTES");

  // A path outside /v1.
  server_->Script("/cluster/u2/manifest", {Step{.body = "MANIFEST", .content_type = "application/octet-stream"}});
  io::StringWriter sink3;
  auto m = NewV1SampleInstallerManifestParams();
  m->UID = "u2";
  ASSERT_TRUE(client_->V1SampleInstallerManifest(m, sink3));
  EXPECT_EQ(sink3.str(), "MANIFEST");
}

TEST_F(ShapesTest, TrailingSlashAndInlineBody) {
  server_->Script("/v1/sample/trailing/", {Step{.status = 202, .headers = {{"AuditUid", "audit-4"}}}});
  auto t = client_->V1SampleTrailing(nullptr);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ((*t)->AuditUID, "audit-4");
  // The closing slash has to survive path building, since a path without it is a different one.
  EXPECT_EQ(Only("/v1/sample/trailing/").raw_path, "/v1/sample/trailing/");

  // The inline body record is held by value and always sent.
  server_->Script("/v1/sample/password/tok/activate", {Step{.status = 204}, Step{.status = 204}});
  auto p = NewV1SamplePasswordActivateParams();
  p->PasswordToken = "tok";
  // The password is still unset and the call succeeds all the same: the client sends the body
  // without validating it, and the unset field goes out as null.
  ASSERT_TRUE(client_->V1SamplePasswordActivate(p));
  p->Body.password = "pw";
  ASSERT_TRUE(client_->V1SamplePasswordActivate(p));
  auto reqs = server_->RequestsFor("/v1/sample/password/tok/activate");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"password":null})" "\n");
  EXPECT_EQ(reqs[1].body, R"({"password":"pw"})" "\n");
  // Its failures carry the "body." prefix.
  V1SamplePasswordActivateBody empty;
  // Validate returns a failure that tests true when something is wrong.
  auto f = empty.Validate(nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Text(), "validation failure list:\nbody.password in body is required");
}

// An inline body record may hold a record of ostapi/models: it is sent as it
// stands (an empty record as "{}", secrets unmasked on the wire), and its
// validation passes the held record's composite failure up unchanged.
TEST_F(ShapesTest, InlineBodyHoldsAModelsRecord) {
  server_->Script("/v1/sample/g1/account/validate",
                  {Step{.status = 204, .headers = {{"AuditUid", "audit-5"}}}, Step{.status = 204}});
  auto p = NewV1SampleAccountValidateParams();
  p->UID = "g1";
  auto r = client_->V1SampleAccountValidate(p);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->AuditUID, "audit-5");
  p->Body.account = openapi::Ptr<models::V1MaasCloudAccount>::Of(
      models::V1MaasCloudAccount{.apiEndpoint = "https://maas.local", .apiKey = "key-1"});
  ASSERT_TRUE(client_->V1SampleAccountValidate(p));
  auto reqs = server_->RequestsFor("/v1/sample/g1/account/validate");
  ASSERT_EQ(reqs.size(), 2u);
  // An unset account is left out altogether, unlike the unset password above, which is written as
  // null.
  EXPECT_EQ(reqs[0].body, "{}\n");
  // Only this fragment is compared, so the record may write further keys around it.
  EXPECT_NE(reqs[1].body.find(R"("apiEndpoint":"https://maas.local","apiKey":"key-1")"), std::string::npos)
      << reqs[1].body;

  V1SampleAccountValidateBody body;
  // The account is optional: absent it passes, but once present its own required fields count, so
  // the empty record below fails.
  EXPECT_FALSE(body.Validate(nullptr));
  body.account = openapi::Ptr<models::V1MaasCloudAccount>::Of({});
  auto f = body.Validate(nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.Code(), 422);
  ASSERT_EQ(f.Entries().size(), 1u);
  // The failures nest: the body's 422 holds a single entry, which is itself a composite with one
  // entry for each of the two missing fields.
  const openapi::Failure& inner = f.Entries()[0];
  ASSERT_TRUE(inner.IsComposite());
  ASSERT_EQ(inner.Entries().size(), 2u);
  EXPECT_EQ(inner.Entries()[0].Name(), "apiEndpoint");
  EXPECT_EQ(inner.Entries()[1].Name(), "apiKey");
  // The byte form round-trips through ostapi/models' own descriptor.
  auto bin = body.MarshalBinary();
  ASSERT_TRUE(bin);
  V1SampleAccountValidateBody back;
  // UnmarshalBinary returns an error, so false means success.
  ASSERT_FALSE(back.UnmarshalBinary(*bin));
  EXPECT_EQ(back, body);
}

// A path value is one segment: "/" and blanks are escaped; a value that would
// vanish or climb is refused before anything is sent.
TEST_F(ShapesTest, PathValuesStandAsOneSegment) {
  struct Case {
    std::string value;
    std::string raw_path;  // empty: refused
    std::string error;
  };
  // In "..%2F" the percent sign itself becomes %25, so one decoding gives back the text and not a
  // slash. "a..b" passes because dots are refused only when they are the whole value.
  const Case cases[] = {
      {"a/b c", "/v1/sample/a%2Fb%20c/log", ""},
      {"..%2F", "/v1/sample/..%252F/log", ""},
      {"a..b", "/v1/sample/a..b/log", ""},
      {"", "", R"(path parameter "uid" is empty: a path segment needs a value)"},
      {".", "", R"(path parameter "uid" is ".": a path segment cannot be "." or "..")"},
      {"..", "", R"(path parameter "uid" is "..": a path segment cannot be "." or "..")"},
  };
  for (const auto& c : cases) {
    // Requests returns what was sent to any path, so each round starts from none; that is how a
    // refused value is shown to send nothing.
    server_->ClearRequests();
    io::StringWriter sink;
    auto p = NewV1SampleLogDownloadParams();
    p->UID = c.value;
    auto r = client_->V1SampleLogDownload(p, sink);
    auto reqs = server_->Requests();
    if (c.raw_path.empty()) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(reqs.empty()) << c.value;
    } else {
      // No answer is scripted for these paths, so only the request is checked and not the result.
      ASSERT_EQ(reqs.size(), 1u) << c.value;
      EXPECT_EQ(reqs[0].raw_path, c.raw_path);
    }
  }
}

}  // namespace
}  // namespace nerith::opsample::v1
