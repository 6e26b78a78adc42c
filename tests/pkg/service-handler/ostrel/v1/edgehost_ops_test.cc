// The handler's edge host operations against the local platform server:
// the host record, registration, update, tunnel servers and tunnel status.
#include <gtest/gtest.h>

#include "ostapi/apiutil/transport/response.h"
#include "ostapi/models/models.h"
#include "platform/json/json.h"
#include "tests/pkg/service-handler/ostrel/v1/device_fixture.h"
#include "tests/support/model_support.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

constexpr const char* kHost = "/v1/edgehosts/device-1";
constexpr const char* kRegister = "/v1/edgehosts/register";
constexpr const char* kTunnel = "/v1/tunnel/config";
constexpr const char* kTunnelStatus = "/v1/edgehosts/device-1/tunnelStatus";

// Adds views of what the server and the logger recorded on top of DeviceTest. The tests compare
// these views instead of asking the handler, so they see what went over the wire and not only what
// the handler holds in memory.
class EdgeHostOpsTest : public DeviceTest {
 protected:
  // The login requests' device ids, in order.
  std::vector<std::string> LoginIds() {
    // A login without edgeHostUid is kept as "" instead of being dropped, so the list's length
    // still equals the number of logins.
    std::vector<std::string> ids;
    for (const auto& r : server_.RequestsFor(kLogin)) {
      auto body = json::Parse(r.body).value();
      const json::Value* v = body.Find("edgeHostUid");
      ids.push_back(v ? json::ToString(*v).value_or("") : "");
    }
    return ids;
  }
  std::string LogText() {
    // The text is copied under the logger's lock. A test can hold one copy as a mark and later cut
    // it off the front of a newer copy to see only what was added.
    std::lock_guard lk(Logs().mu);
    return Logs().text;
  }
  // The project header and the edge host query of a request.
  static std::pair<std::string, std::string> ContextOf(const RecordedRequest& r) {
    // An absent value and an empty one both read as "" here, so where the difference matters the
    // tests ask HasQuery as well.
    return {r.Header("ProjectUid"), r.Query("edgeHostID")};
  }
};

TEST_F(EdgeHostOpsTest, ReadsDecodeTheRecord) {
  // The name and hostAuthToken are sent enciphered while the address and uids are plain, so one
  // read has to cope with both kinds in the same record.
  server_.Always(kHost, Step{.body = R"({"metadata":{"name":")" + Encipher("edge-one") +
                                     R"(","uid":"device-1"},"spec":{"host":{"hostAddress":"10.0.0.5",)"
                                     R"("hostAuthToken":")" + Encipher("host-secret") + R"(","hostUid":"device-1"}}})"});
  auto d = handler_->GetEdgeHostDevice();
  // Two layers are checked: the result holds no error, and the pointer inside it is set. Both are
  // needed because a missing host comes back as a success with a null pointer, as shown further
  // down.
  ASSERT_TRUE(d && *d) << (d ? "" : d.error().Message());
  EXPECT_EQ((*d)->metadata->name, "edge-one");
  EXPECT_EQ((*d)->spec->host->hostAuthToken, "host-secret");
  auto reqs = server_.RequestsFor(kHost);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(reqs[0].raw_query, "edgeHostID=device-1&resolvePackValues=false");

  // Another device's record: the token check is for that device.
  ClearDeviceState();
  // Clearing the recorded requests matters as much as clearing the state: a device-1 login left
  // over from the first read would also show up in LoginIds below.
  server_.ClearRequests();
  server_.Always("/v1/edgehosts/device-2", Step{.body = R"({"metadata":{"uid":"device-2"}})"});
  auto other = handler_->GetEdgeHostDeviceByID("device-2");
  ASSERT_TRUE(other && *other) << (other ? "" : other.error().Message());
  EXPECT_EQ((*other)->metadata->uid, "device-2");
  EXPECT_EQ(LoginIds(), std::vector<std::string>{"device-2"});
  EXPECT_EQ(server_.RequestsFor("/v1/edgehosts/device-2")[0].Query("resolvePackValues"), "false");

  // The error mapping: a missing host is no record and no error.
  auto missing = handler_->GetEdgeHostDeviceByID("no-such");
  // Success with a null record. A caller that tests only the result and then dereferences would
  // crash on an unknown host.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // Unlike the missing host, a refusal does reach the caller, with the server's code, message and
  // reference in its text.
  server_.Always("/v1/edgehosts/bad", Step{.status = 403, .body = ErrorBody("Forbidden")});
  auto bad = handler_->GetEdgeHostDeviceByID("bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Code: Forbidden, Msg: m-Forbidden, Ref: r-1")) << bad.error().Message();

  // A value that does not decipher fails the read.
  server_.Always(kHost, Step{.body = R"({"metadata":{"name":"{cipher}AAAAAAAAAAAAAAAAAAAAAAAA"}})"});
  // False here means the result holds an error; a null record would still have made it true.
  EXPECT_FALSE(handler_->GetEdgeHostDevice());
  EXPECT_TRUE(Logged("Failed to decode EdgeHostDevice")) << logs_;
}

TEST_F(EdgeHostOpsTest, PairingTakesTheProjectOfTheAnswer) {
  // An old project is put into the request context first. This makes two later checks meaningful:
  // the registration must leave it out, and the project of the answer must replace it.
  handler_->ProjectUid = "old-project";
  handler_->RefreshContext();
  server_.Always(kRegister, Step{.body = R"({"aclmeta":{"projectUid":"p-new","tenantUid":"t-new"},)"
                                         R"("metadata":{"uid":"device-1"}})"});
  // The record names project p-1 while the answer names p-new, so the assertions below can tell
  // which of the two the handler adopts.
  auto device = testsupport::ReadModel<models::V1EdgeHostDevice>(R"({"metadata":{"uid":"device-1"},"spec":{"host":{"hostAddress":"10.0.0.5",)"
                                 R"("hostUid":"device-1","project":{"name":"edge-proj","uid":"p-1"}}}})");
  auto got = handler_->PairEdgeHostDevice(device);
  ASSERT_TRUE(got && *got) << (got ? "" : got.error().Message());
  EXPECT_EQ((*got)->aclmeta->projectUid, "p-new");
  EXPECT_EQ(handler_->TenantId, "t-new");
  EXPECT_EQ(handler_->ProjectUid, "p-new");

  auto reqs = server_.RequestsFor(kRegister);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Registration carries neither the device query, the project nor a token, although the handler
  // has a project set at this point.
  EXPECT_FALSE(reqs[0].HasQuery("edgeHostID"));
  EXPECT_EQ(reqs[0].Header("ProjectUid"), "");
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  // The body must equal the record's own marshalled form, so anything the handler added to or
  // dropped from it would fail here.
  EXPECT_EQ(json::Parse(reqs[0].body).value(), json::Parse(*device.MarshalBinary()).value());
  EXPECT_TRUE(Logged("auto registering device with ostrel in project with name edge-proj and uid p-1\n")) << logs_;
  EXPECT_TRUE(Logged("registered device without auto-registration key")) << logs_;

  // Later requests carry the new project.
  server_.Always(kHost, Step{.body = "{}"});
  // The test does not call RefreshContext after pairing, so p-new can appear in this request only
  // if pairing renewed the context itself.
  ASSERT_TRUE(handler_->GetEdgeHostDevice());
  auto later = server_.RequestsFor(kHost);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(ContextOf(later[0]), std::make_pair(std::string("p-new"), std::string("device-1")));
}

TEST_F(EdgeHostOpsTest, PairingWithoutHostOrOwnership) {
  // A record without spec logs the short line; an answer without aclmeta
  // leaves the handler without tenant and project.
  handler_->TenantId = "t-old";
  handler_->ProjectUid = "p-old";
  // Scripted answers are used up in order: the first pairing gets the bare record, the second the
  // refusal.
  server_.Script(kRegister, {Step{.body = R"({"metadata":{"uid":"device-1"}})"},
                             Step{.status = 400, .body = ErrorBody("BadRequest")}});
  auto got = handler_->PairEdgeHostDevice(models::V1EdgeHostDevice{});
  ASSERT_TRUE(got) << got.error().Message();
  // The line break straight after "ostrel" is what proves the short form, since the long line with
  // the project begins with the same words.
  EXPECT_TRUE(Logged("auto registering device with ostrel\n")) << logs_;
  // The old values are cleared, not kept, when the answer names no owner; the next request then
  // goes out with no project.
  EXPECT_EQ(handler_->TenantId, "");
  EXPECT_EQ(handler_->ProjectUid, "");
  server_.Always(kHost, Step{.body = "{}"});
  ASSERT_TRUE(handler_->GetEdgeHostDevice());
  EXPECT_EQ(ContextOf(server_.RequestsFor(kHost)[0]), std::make_pair(std::string(), std::string("device-1")));

  // A refused registration is logged with the record's uid and returned.
  models::V1EdgeHostDevice d;
  // The metadata is an optional pointer and has to be given an object before its uid can be
  // written.
  d.metadata = openapi::Ptr<models::V1ObjectMeta>::Of(models::V1ObjectMeta{});
  d.metadata->uid = "h-9";
  auto refused = handler_->PairEdgeHostDevice(d);
  ASSERT_FALSE(refused);
  // The returned error still converts to the platform's error object, so callers can branch on its
  // code and need not match text.
  EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(refused.error())->Code, "BadRequest");
  EXPECT_TRUE(Logged("failed to register edge device with id h-9: ")) << logs_;
}

TEST_F(EdgeHostOpsTest, UpdateIgnoresUnknownHosts) {
  models::V1EdgeHostDevice d;
  d.status = openapi::Ptr<models::V1EdgeHostDeviceStatus>::Of(models::V1EdgeHostDeviceStatus{});
  d.status->state = "ready";
  server_.Script(kHost, {Step{.status = 204}});
  // An Error is true when it holds a failure, so false means success here, the reverse of the
  // result types returned by the reads.
  ASSERT_FALSE(handler_->UpdateEdgeDeviceInfo(d));
  auto reqs = server_.RequestsFor(kHost);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(reqs[0].Query("edgeHostID"), "device-1");
  // Lists that were not set are sent as null and not left out, so the expected body has to name
  // all three beside the state.
  EXPECT_EQ(json::Parse(reqs[0].body).value(),
            json::Parse(R"({"status":{"inUseClusters":null,"inUseClustersRef":null,"packs":null,"state":"ready"}})")
                .value());

  // The first two codes both mean that the platform does not know this host, and the update treats
  // them as done without a log line. A bad request is logged and returned. The unauthorised row
  // expects no error for the caller, only the log line about getting a new token.
  struct Case {
    std::string code;
    int status;
    std::string want;  // error text prefix; "" for none
    std::string logged;
  } cases[] = {
      {"ResourceNotFound", 404, "", ""},
      {"EdgeHostDeviceNotRegistered", 400, "", ""},
      {"BadRequest", 400, "Code: BadRequest, Msg: m-BadRequest", "failed to update edge host Code: BadRequest"},
      {"UnauthorizedAccess", 401, "", "Getting new auth token"},
  };
  for (const auto& c : cases) {
    server_.Script(kHost, {Step{.status = c.status, .body = ErrorBody(c.code)}});
    auto before = LogText();
    auto err = handler_->UpdateEdgeDeviceInfo(d);
    // Only the prefix is compared: for BadRequest the first 35 characters. With an empty want this
    // compares "" to "" and passes whatever happened, so the next line is the real check that no
    // error came back.
    EXPECT_EQ(err.Message().substr(0, c.want.size()), c.want) << c.code;
    EXPECT_EQ(!err, c.want.empty()) << c.code << ": " << err.Message();
    // The log keeps growing over the cases, so each case looks only at the text added since its
    // own start.
    auto added = LogText().substr(before.size());
    if (c.logged.empty()) {
      EXPECT_EQ(added, "") << c.code;
    } else {
      EXPECT_NE(added.find(c.logged), std::string::npos) << c.code << ": " << added;
    }
  }
}

TEST_F(EdgeHostOpsTest, TunnelConfigIsForThisDevice) {
  server_.Always(kTunnel, Step{.body = R"({"preferredServer":{"endpoint":")" + Encipher("tunnel.example:443") +
                                       R"(","tls":{"caCert":")" + Encipher("CA") + R"(","enabled":true}},)"
                                       R"("servers":[{"endpoint":"t2:443"}]})"});
  ClearDeviceState();
  // The argument names another host on purpose. The login and the query below both carry device-1,
  // so the argument does not choose whose configuration is read.
  auto cfg = handler_->GetTunnelConfig("some-other-host");
  ASSERT_TRUE(cfg && *cfg) << (cfg ? "" : cfg.error().Message());
  EXPECT_EQ((*cfg)->preferredServer->endpoint, "tunnel.example:443");
  EXPECT_EQ((*cfg)->preferredServer->tls->caCert, "CA");
  ASSERT_EQ((*cfg)->servers.size(), 1u);
  EXPECT_EQ((*cfg)->servers[0]->endpoint, "t2:443");
  EXPECT_EQ(LoginIds(), std::vector<std::string>{"device-1"});
  auto reqs = server_.RequestsFor(kTunnel);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(reqs[0].Query("edgeHostID"), "device-1");

  // The same call gets two different outcomes: not found gives a null configuration without an
  // error, while a server entry that does not decipher fails the whole read.
  server_.Script(kTunnel, {Step{.status = 404, .body = ErrorBody("ResourceNotFound")},
                           Step{.body = R"({"servers":[{"endpoint":"{cipher}AAAAAAAAAAAAAAAAAAAAAAAA"}]})"}});
  auto none = handler_->GetTunnelConfig("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(handler_->GetTunnelConfig(""));
  EXPECT_TRUE(Logged("Failed to decode TunnelConfig")) << logs_;
}

TEST_F(EdgeHostOpsTest, TunnelStatusGoesWithoutContext) {
  // With a project in the context, its absence from the request below is a property of this call
  // and not just an unset value.
  handler_->ProjectUid = "p-1";
  handler_->RefreshContext();
  // One answer for each of the three calls below: 204 and not found both count as success, and
  // only the bad request is returned.
  server_.Script(kTunnelStatus, {Step{.status = 204}, Step{.status = 404, .body = ErrorBody("ResourceNotFound")},
                                 Step{.status = 400, .body = ErrorBody("BadRequest")}});
  auto status = testsupport::ReadModel<models::V1TarvoTunnelStatus>(R"({"ssh":{"lastModifiedTime":"2026-01-02T03:04:05Z","state":"Created"}})");
  EXPECT_FALSE(handler_->PublishSSHTunnelStatus(status));
  EXPECT_FALSE(handler_->PublishSSHTunnelStatus(status));
  auto err = handler_->PublishSSHTunnelStatus(status);
  ASSERT_TRUE(err);
  EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(err)->Code, "BadRequest");

  auto reqs = server_.RequestsFor(kTunnelStatus);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  // Leaving out the context does not leave out the token: this request is still authorised.
  EXPECT_EQ(reqs[0].Header("Authorization"), "tok-1");
  EXPECT_EQ(ContextOf(reqs[0]), std::make_pair(std::string(), std::string()));
  EXPECT_FALSE(reqs[0].HasQuery("edgeHostID"));
  // The time is written back with milliseconds, so 03:04:05Z is sent as 03:04:05.000Z.
  EXPECT_EQ(json::Parse(reqs[0].body).value(),
            json::Parse(R"({"ssh":{"lastModifiedTime":"2026-01-02T03:04:05.000Z","state":"Created"}})").value());
}

}  // namespace
}  // namespace nerith::ostrel::v1
