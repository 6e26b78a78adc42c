// Profile and cluster-variable operations of the cluster client against the
// local platform server, and the request records they carry.
#include <gtest/gtest.h>

#include <functional>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "platform/http/io.h"
#include "platform/json/json.h"
#include "tests/ostapi/tarvocluster/client/v1/client_test_support.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/support/model_support.h"

namespace nerith::tarvocluster::v1 {
namespace {

using nerith::testing::ExpectRequests;
using nerith::testing::Outcome;
using nerith::testing::PlatformServer;
using nerith::testing::RequestCase;
using nerith::testing::Step;
using openapi::Failure;

using ProfileOperations = nerith::testing::ClusterClientTest;

// Creation and listing share one path, so the two scripted steps are used up in order: the POST
// must come first to get the 201, and the GET then gets the list. The requests are looked at
// together at the end, in the order in which they were made.
TEST_F(ProfileOperations, CreateAndListProfiles) {
  server_.Script("/v1/clusterprofiles",
                 {Step{.status = 201, .body = R"({"uid":"profile-1"})", .headers = {{"AuditUid", "audit-7"}}},
                  Step{.body = R"({"items":[{"metadata":{"name":"edge"},"spec":{"version":"1.0.0"},)"
                               R"("status":{"isPublished":true}}],"listmeta":{"count":1}})"}});
  auto body = openapi::Ptr<models::V1ClusterProfileEntity>::Of({});
  body->metadata.emplace().name = "edge";
  // spec and draft are references into the body's optionals, so they stay usable only as long as
  // those optionals are not emplaced again or reset.
  auto& spec = body->spec.emplace();
  spec.version = "1.0.0";
  auto& draft = spec.template_.emplace();
  draft.type = "add-on";
  auto pack = openapi::Ptr<models::V1PackManifestEntity>::Of({});
  pack->name = "nginx";
  pack->type = "helm";
  // The pack is held through a pointer, and its manifests are left unset so that the null in the
  // expected body can be seen.
  draft.packs.push_back(pack);
  auto create = NewV1ClusterProfilesCreateParams();
  create->Body = body;
  auto created = client_->V1ClusterProfilesCreate(create);
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)->Payload->uid, "profile-1");
  EXPECT_EQ((*created)->AuditUID, "audit-7");

  // A null record makes the call use its defaults, which the limit check at the end relies on.
  auto list = client_->V1ClusterProfilesList(nullptr);
  ASSERT_TRUE(list) << list.error().Message();
  // Stops the test here if the count is wrong, since the next line reads the first element.
  ASSERT_EQ((*list)->Payload->items.size(), 1u);
  const auto& got = *(*list)->Payload->items[0];
  EXPECT_EQ(got.metadata->name, "edge");
  EXPECT_TRUE(got.status->isPublished);
  EXPECT_EQ((*list)->Payload->listmeta->count, 1);
  // Validate returns a failure object that converts to false when there is nothing to report, so
  // false means the payload is valid.
  EXPECT_FALSE((*list)->Payload->Validate());

  auto reqs = server_.RequestsFor("/v1/clusterprofiles");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Keys in field order; the draft pack's absent manifests and the absent
  // variables are written as null; the body ends with a line break.
  EXPECT_EQ(reqs[0].body,
            R"({"metadata":{"creationTimestamp":"0001-01-01T00:00:00.000Z","deletionTimestamp":)"
            R"("0001-01-01T00:00:00.000Z","lastModifiedTimestamp":"0001-01-01T00:00:00.000Z","name":"edge"},)"
            R"("spec":{"template":{"packs":[{"manifests":null,"name":"nginx","type":"helm"}],"type":"add-on"},)"
            R"("variables":null,"version":"1.0.0"}})" "\n");
  EXPECT_EQ(reqs[1].method, "GET");
  // The limit was not set by the test; 50 is the default that also applies when no record is
  // passed.
  EXPECT_EQ(reqs[1].Query("limit"), "50");
}

// Covers two related calls on different owners: variable names are deleted from profile p-1, and
// the values of cluster c-1 are read back. The cluster's answer is a bare JSON array with a null
// in it.
TEST_F(ProfileOperations, VariablesOfAProfileAndOfACluster) {
  server_.Script("/v1/clusterprofiles/p-1/variables", {Step{.status = 204}});
  server_.Script("/v1/tarvoclusters/c-1/variables",
                 {Step{.body = R"([{"profileUid":"p-1","variables":[{"name":"region","format":"string",)"
                               R"("value":"eu","defaultValue":"us"}]},null])"}});
  auto names = openapi::Ptr<models::V1VariableNames>::Of({});
  names->variables = {"region", "zone"};
  auto params = NewV1ClusterProfilesUIDVariablesDeleteParams();
  params->UID = "p-1";
  params->Body = names;
  auto deleted = client_->V1ClusterProfilesUIDVariablesDelete(params);
  ASSERT_TRUE(deleted) << deleted.error().Message();

  auto get = NewV1TarvoClustersUIDVariablesGetParams();
  get->UID = "c-1";
  auto vars = client_->V1TarvoClustersUIDVariablesGet(get);
  ASSERT_TRUE(vars) << vars.error().Message();
  // The payload is the list itself and not a record holding one. The reference points into vars,
  // which therefore has to stay alive.
  const auto& payload = (*vars)->Payload;
  // The null element counts, so positions in the JSON and in the list agree.
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[0]->profileUid, "p-1");
  // The entry has both a value "eu" and a default "us"; this checks that the two are not mixed up.
  EXPECT_EQ(payload[0]->variables[0]->value, "eu");
  EXPECT_FALSE(payload[1]);  // a null element stays absent

  auto del = server_.RequestsFor("/v1/clusterprofiles/p-1/variables");
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].method, "DELETE");
  // The names go out in the order given, inside an object and not as a bare array.
  EXPECT_EQ(del[0].body, R"({"variables":["region","zone"]})" "\n");
}

TEST_F(ProfileOperations, DefaultsAndWhatACallersRecordSends) {
  // Shared by the four export rows below, whose answers all have an empty body; it is declared
  // before the table because the lambdas refer to it.
  io::StringWriter sink;
  const RequestCase cases[] = {
      {"list, own record without limit", "/v1/clusterprofiles", Step{.body = R"({"items":[]})"},
       [&] { return Outcome(client_->V1ClusterProfilesList(std::make_shared<V1ClusterProfilesListParams>())); }, "GET",
       "", ""},
      {"list, limit 0", "/v1/clusterprofiles", Step{.body = R"({"items":[]})"},
       [&] {
         // The row above leaves Limit unset and sends no query; here a set 0 is sent as limit=0
         // and is not treated as missing.
         auto p = std::make_shared<V1ClusterProfilesListParams>();
         p->Limit = 0;
         return Outcome(client_->V1ClusterProfilesList(p));
       },
       "GET", "limit=0", ""},
      {"file import without a record", "/v1/clusterprofiles/import/file",
       Step{.status = 201, .body = R"({"uid":"p"})"},
       [&] { return Outcome(client_->V1ClusterProfilesImportFile(nullptr)); }, "POST", "format=json", ""},
      {"file import, publish false", "/v1/clusterprofiles/import/file", Step{.status = 201, .body = R"({"uid":"p"})"},
       [&] {
         // A record made without the constructor function has no format, so only publish is sent,
         // whereas the row with a null record sends format=json.
         auto p = std::make_shared<V1ClusterProfilesImportFileParams>();
         p->Publish = false;
         return Outcome(client_->V1ClusterProfilesImportFile(p));
       },
       "POST", "publish=false", ""},
      // The constructors set the same defaults as a call without a record.
      {"export, constructor's record", "/v1/clusterprofiles/p/export",
       Step{.body = "", .content_type = "application/octet-stream"},
       [&] {
         // Only the identifier is filled in by the test, so format=json in the expected query must
         // come from the constructor function.
         auto p = NewV1ClusterProfilesUIDExportParams();
         p->UID = "p";
         return Outcome(client_->V1ClusterProfilesUIDExport(p, sink));
       },
       "GET", "format=json", ""},
      {"terraform export, constructor's record", "/v1/clusterprofiles/p/export/terraform",
       Step{.body = "", .content_type = "application/octet-stream"},
       [&] {
         // The Terraform export has a default of its own, yaml, unlike the json of the plain
         // export.
         auto p = NewV1ClusterProfilesUIDExportTerraformParams();
         p->UID = "p";
         return Outcome(client_->V1ClusterProfilesUIDExportTerraform(p, sink));
       },
       "GET", "format=yaml", ""},
      {"export, empty format", "/v1/clusterprofiles/p/export", Step{.body = "", .content_type = "application/octet-stream"},
       [&] {
         auto p = NewV1ClusterProfilesUIDExportParams();
         p->UID = "p";
         // Overwriting the default with an empty text removes the parameter; the call does not
         // fall back to json. This is how a caller leaves the choice to the server.
         p->Format = "";
         return Outcome(client_->V1ClusterProfilesUIDExport(p, sink));
       },
       "GET", "", ""},
      {"terraform export, empty format", "/v1/clusterprofiles/p/export/terraform",
       Step{.body = "", .content_type = "application/octet-stream"},
       [&] {
         auto p = NewV1ClusterProfilesUIDExportTerraformParams();
         p->UID = "p";
         // The same rule holds where the default is yaml: an empty text sends nothing.
         p->Format = "";
         return Outcome(client_->V1ClusterProfilesUIDExportTerraform(p, sink));
       },
       "GET", "", ""},
      {"name check without name and version", "/v1/clusterprofiles/validate/name", Step{.status = 204},
       [&] { return Outcome(client_->V1ClusterProfilesValidateNameVersion(nullptr)); }, "GET", "", ""},
      {"bulk delete without body", "/v1/clusterprofiles/bulk", Step{.body = "{}"},
       [&] { return Outcome(client_->V1ClusterProfilesBulkDelete(nullptr)); }, "DELETE", "", ""},
      {"variables delete without body", "/v1/clusterprofiles/p/variables", Step{.status = 204},
       [&] {
         // The constructor function leaves the body unset, so the DELETE is expected to go out
         // with an empty one.
         auto p = NewV1ClusterProfilesUIDVariablesDeleteParams();
         p->UID = "p";
         return Outcome(client_->V1ClusterProfilesUIDVariablesDelete(p));
       },
       "DELETE", "", ""},
      {"publish has no body", "/v1/clusterprofiles/p/publish", Step{.status = 204},
       [&] {
         auto p = NewV1ClusterProfilesPublishParams();
         p->UID = "p";
         return Outcome(client_->V1ClusterProfilesPublish(p));
       },
       "PATCH", "", ""},
  };
  ExpectRequests(server_, cases);
  // No export row may have written a byte, as all their answers were empty.
  EXPECT_EQ(sink.str(), "");

  // Without a file the import has no body, and is still labelled a form.
  server_.ClearRequests();
  // The table above already sent two imports to this path. The recorded requests were cleared
  // first, so that the count of one below refers to this call alone.
  server_.Script("/v1/clusterprofiles/import/file", {Step{.status = 201, .body = R"({"uid":"p"})"}});
  ASSERT_TRUE(client_->V1ClusterProfilesImportFile(nullptr));
  auto reqs = server_.RequestsFor("/v1/clusterprofiles/import/file");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body_size, 0u);
  // The label is compared whole and has no boundary, since no form was built that would need one.
  EXPECT_EQ(reqs[0].Header("Content-Type"), "multipart/form-data");
}

TEST(ProfileFileImport, SendsAMultipartForm) {
  // The platform server's HTTP library takes a form apart; this one keeps it.
  testing::OneRequestServer server(R"({"uid":"p-9"})", 201, "AuditUid: a-9\r\n");
  // Without a port there is nothing to connect to, so the test stops here.
  ASSERT_GT(server.Port(), 0);
  auto rt = ostapi::transport::New("127.0.0.1:" + std::to_string(server.Port()), "", {"http"});
  // The server takes a single request, so a repeat after a failure would find nobody to answer it
  // and hide the first error.
  rt->RetryAttempts = 0;
  auto client = New(rt, nullptr);
  auto p = NewV1ClusterProfilesImportFileParams();
  p->Publish = true;
  // The name is given with its directories to show that only "edge.json" reaches the form.
  p->ImportFile = std::make_shared<testing::MemoryPart>("/tmp/exports/edge.json", R"({"metadata":{"name":"edge"}})");
  auto got = client->V1ClusterProfilesImportFile(p);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)->Payload->uid, "p-9");
  EXPECT_EQ((*got)->AuditUID, "a-9");
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The query
  // has format=json from the constructor function next to the publish set above.
  EXPECT_EQ(server.head.rfind("POST /v1/clusterprofiles/import/file?format=json&publish=true HTTP/1.1\r\n", 0), 0u)
      << server.head;
  auto at = server.head.find("Content-Type: multipart/form-data; boundary=");
  ASSERT_NE(at, std::string::npos) << server.head;
  // 44 is the length of the text searched for: 14 for "Content-Type: ", 19 for
  // "multipart/form-data", 2 for "; " and 9 for "boundary=". The boundary runs from there to the
  // end of the line; if that line is 104 characters long, 104 - 44 leaves a boundary of 60.
  std::string boundary = server.head.substr(at + 44, server.head.find("\r\n", at) - at - 44);
  // One part, named by the file's base name, holding the file unchanged.
  EXPECT_EQ(server.body, "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"importFile\"; filename=\"edge.json\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n"
                             R"({"metadata":{"name":"edge"}})"
                             "\r\n--" + boundary + "--\r\n");
}

TEST_F(ProfileOperations, DownloadsChecksAndTheirTexts) {
  // A 200 with an empty body and no disposition: success, nothing written.
  server_.Script("/v1/clusterprofiles/p/xqc/download", {Step{.body = "", .content_type = "application/octet-stream"}});
  // This record is used again further down with another identifier, for the download into a broken
  // pipe.
  auto dp = NewV1ClusterProfilesUIDXqcDownloadParams();
  dp->UID = "p";
  io::StringWriter sink;
  auto dl = client_->V1ClusterProfilesUIDXqcDownload(dp, sink);
  ASSERT_TRUE(dl) << dl.error().Message();
  EXPECT_EQ((*dl)->ContentDisposition, "");
  EXPECT_EQ(sink.str(), "");
  // Only the beginning is compared, because the text of a record with a payload goes on after the
  // two spaces.
  EXPECT_EQ((*dl)->Error().rfind("[GET /v1/clusterprofiles/{uid}/xqc/download][200] v1ClusterProfilesUidXqcDownloadOK  ", 0),
            0u);

  // A 204 to a download is an error that carries 204; nothing is written.
  server_.Script("/v1/clusterprofiles/p/export", {Step{.status = 204, .content_type = "application/octet-stream"}});
  auto ep = NewV1ClusterProfilesUIDExportParams();
  ep->UID = "p";
  auto ex = client_->V1ClusterProfilesUIDExport(ep, sink);
  // 204 is a success for other operations of this client, but a download needs its 200. The sink
  // is still the one from above, so it must have stayed empty through both calls.
  ASSERT_FALSE(ex);
  EXPECT_EQ(ex.error().Code(), 204);
  EXPECT_EQ(sink.str(), "");

  // A pipe whose reader has gone away: the call fails with the pipe's error.
  server_.Always("/v1/clusterprofiles/q/xqc/download", Step{.body = std::string(4096, 'x'), .content_type = "application/octet-stream"});
  auto pipe = http::Pipe(16);
  // The reader is closed before the call because nothing in this test reads from the pipe; the
  // write has to fail with this error and the call has to pass it on.
  pipe.reader->CloseWithError(Error::New("reader gone"));
  dp->UID = "q";
  auto broken = client_->V1ClusterProfilesUIDXqcDownload(dp, *pipe.writer);
  ASSERT_FALSE(broken);
  // Looks for the pipe's text inside the message instead of comparing the whole, so words added
  // around it do no harm.
  EXPECT_NE(broken.error().Message().find("reader gone"), std::string::npos) << broken.error().Message();

  // The name check keeps the audit header, empty when it is missing.
  server_.Script("/v1/clusterprofiles/validate/name", {Step{.status = 204}});
  auto nv = NewV1ClusterProfilesValidateNameVersionParams();
  nv->Name = "edge";
  nv->Version = "1.0.0";
  auto checked = client_->V1ClusterProfilesValidateNameVersion(nv);
  ASSERT_TRUE(checked) << checked.error().Message();
  EXPECT_EQ((*checked)->AuditUID, "");
  // back() picks the latest request to this path, and the comparison fixes the order, name before
  // version.
  EXPECT_EQ(server_.RequestsFor("/v1/clusterprofiles/validate/name").back().raw_query, "name=edge&version=1.0.0");

  // The macros of an empty answer: an empty record.
  server_.Script("/v1/clusterprofiles/macros", {Step{.body = ""}});
  auto macros = client_->V1MacrosList(nullptr);
  ASSERT_TRUE(macros) << macros.error().Message();
  ASSERT_TRUE((*macros)->Payload);
  // Compared with a default record, so every field must be untouched and not merely the pointer
  // set.
  EXPECT_EQ(*(*macros)->Payload, models::V1Macros{});

  // The texts of the success records lower the capital V of their IDs.
  EXPECT_EQ(NewV1ClusterProfilesUIDVariablesGetOK()->Error().rfind(
                "[GET /v1/clusterprofiles/{uid}/variables][200] v1ClusterProfilesUidVariablesGetOK  ", 0),
            0u);
  // Without a payload the text is complete after the single space, so here the whole text can be
  // compared.
  EXPECT_EQ(NewV1ClusterProfilesUIDVariablesDeleteNoContent()->Error(),
            "[DELETE /v1/clusterprofiles/{uid}/variables][204] v1ClusterProfilesUidVariablesDeleteNoContent ");
  // The record is built with a null writer, which is enough here because only its text is used.
  EXPECT_EQ(NewV1ClusterProfilesUIDExportOK(nullptr)->Error().rfind(
                "[GET /v1/clusterprofiles/{uid}/export][200] v1ClusterProfilesUidExportOK  ", 0),
            0u);
}

// A transport whose every call "succeeds" with a record of a foreign type.
class ForeignSuccess : public ostapi::transport::ClientTransport {
 public:
  // The value is an int, which is neither an error nor a success record of any operation. It leads
  // the client to the branch for answers it cannot interpret, and explains the "got: int" in the
  // expected message.
  Result<std::any> Submit(const ostapi::transport::ClientOperation&) override { return std::any(42); }
};

// An unknown success record ends the process with exit code 1 instead of returning an error.
// EXPECT_EXIT runs each call in a child process, so the test itself survives, and matches the
// message as a pattern against the child's error output.
TEST(ProfileOperationsDeathTest, AForeignSuccessRecordNamesTheOperationID) {
  auto client = New(std::make_shared<ForeignSuccess>(), nullptr);
  EXPECT_EXIT(client->V1ClusterProfilesUIDVariablesGet(nullptr), ::testing::ExitedWithCode(1),
              "unexpected success response for V1ClusterProfilesUidVariablesGet: API contract not enforced by "
              "server. Client expected to get an error, but got: int");
  // The name in the message is the operation's own spelling, so this one begins with a small v
  // while the one above has a capital. The pattern stops at the colon, as the rest was checked
  // before.
  EXPECT_EXIT(client->V1ClusterProfilesList(nullptr), ::testing::ExitedWithCode(1),
              "unexpected success response for v1ClusterProfilesList:");
}

// Decodes `text`, writes it back into `written`, checks that the written form
// decodes to the same record, and returns the record's validation.
template <typename T>
Failure RoundTrip(const std::string& text, std::string* written) {
  T v;
  // An Error that converts to true means a failure. Decoding must succeed even for records that
  // are invalid, since validation is a separate step at the end.
  Error e = v.UnmarshalBinary(text);
  EXPECT_FALSE(e) << text << ": " << e.Message();
  auto w = v.MarshalBinary();
  EXPECT_TRUE(w);
  // If writing failed, the caller's text stays as it was, and the decoding below then reports on
  // that text.
  if (w) *written = *w;
  T again;
  EXPECT_FALSE(again.UnmarshalBinary(*written));
  // Compares records and not texts: the written form may add nulls or defaults and reorder keys as
  // long as it decodes to the same values.
  EXPECT_EQ(again, v) << *written;
  // Validates the record first decoded, so the result speaks of the input and not of the rewritten
  // form.
  return v.Validate();
}

TEST(ProfileRequests, DecodeValidateAndWriteBack) {
  struct Case {
    std::string name;
    std::string json;
    std::string shape;  // failure names; "" = valid
    // A plain function pointer lets one table hold several record types, as every instance of
    // RoundTrip has the same signature.
    Failure (*decode_validate)(const std::string&, std::string* written);
  };
  using models::V1ClusterProfileCloneMetaInputEntity;
  using models::V1ClusterProfileEntity;
  using models::V1ClusterProfileImportEntity;
  using models::V1TarvoClusterVariableUpdateEntity;
  // This variable passes on its own; put into a list twice it gives two entries with the same
  // name. The format "ipv4cidr" is accepted, so the only failure expected is the one for the list.
  // The same text serves the profile and the import, which report it as spec.variables and
  // variables.
  const std::string var = R"({"name":"region","format":"ipv4cidr"})";
  Case cases[] = {
      // Variables name their failures from the root of the profile.
      {"equal variables", R"({"spec":{"variables":[)" + var + "," + var + "]}}", "((spec.variables))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"one variable, bad format", R"({"spec":{"variables":[{"name":"a","format":"IPv4"}]}})", "(((format)))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"draft type outside the list", R"({"spec":{"template":{"type":"addon"}}})", "(((type)))",
       &RoundTrip<V1ClusterProfileEntity>},
      {"import keeps its own names", R"({"spec":{"variables":[)" + var + "," + var + "]}}", "((variables))",
       &RoundTrip<V1ClusterProfileImportEntity>},
      {"import metadata is never validated", R"({"metadata":{"name":""},"spec":{"template":{"type":"anything"}}})",
       "", &RoundTrip<V1ClusterProfileImportEntity>},
      // The clone target's scope is checked even when absent.
      {"clone without scope", R"({"name":"","target":{"projectUid":"x"}})", "((scope))",
       &RoundTrip<V1ClusterProfileCloneMetaInputEntity>},
      {"clone without name", R"({"target":{"scope":"project"}})", "(name)",
       &RoundTrip<V1ClusterProfileCloneMetaInputEntity>},
      {"cluster variables: both failures", R"({"variables":[{"value":"v"}]})", "(profileUid (name))",
       &RoundTrip<V1TarvoClusterVariableUpdateEntity>},
  };
  for (const Case& c : cases) {
    std::string written;
    // The call fills written before the message is put together, so a mismatch also shows what was
    // written back.
    EXPECT_EQ(testsupport::FailureShape(c.decode_validate(c.json, &written)), c.shape) << c.name << ": " << written;
  }

  // What is always written and what only when set.
  models::V1ClusterProfileCloneMetaInputEntity clone;
  // Creating the target without filling it shows two ways of writing an unset value: the name
  // becomes null, the scope an empty text. The projectUid is left out altogether.
  clone.target.emplace();
  EXPECT_EQ(*clone.MarshalBinary(), R"({"name":null,"target":{"scope":""}})");
  // In an untouched variable the name is null, defaultValue is an empty text and the four flags
  // are written as false, so the reader gets these fields even when nobody set them.
  models::V1Variable v;
  EXPECT_EQ(*v.MarshalBinary(),
            R"({"defaultValue":"","hidden":false,"immutable":false,"isSensitive":false,"name":null,"required":false})");
}

}  // namespace
}  // namespace nerith::tarvocluster::v1
