// The handler's device operations and their error mapping against the local
// platform server.
#include <gtest/gtest.h>

#include "domain/two_node.h"
#include "ostapi/apiutil/transport/response.h"
#include "ostapi/models/models.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "tests/pkg/service-handler/ostrel/v1/device_fixture.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

class DeviceOpsTest : public DeviceTest {
 protected:
  // The one request for path: a device request carries the token and the
  // request context.
  RecordedRequest Device(const std::string& path, bool with_context = true) {
    // OnlyRequest also fails the test when the path was requested more than once, so callers clear
    // the record or use RequestsFor when they expect repeats.
    auto r = OnlyRequest(path);
    EXPECT_EQ(r.Header("Authorization"), "tok-1") << path;
    if (with_context) EXPECT_EQ(r.Query("edgeHostID"), "device-1") << path;
    return r;
  }
};

TEST_F(DeviceOpsTest, ErrorMapping) {
  const std::string path = "/v1/tarvoclusters/c-1";
  struct Case {
    // The error code decides the outcome, not the HTTP status: "ResourceNotFound" and "Not Found"
    // both come with 404, yet the first gives an empty result and the second an error.
    std::string code;
    int status;
    bool want_error;
    std::string want_text;  // prefix
  } cases[] = {
      {"ResourceNotFound", 404, false, ""},
      {"UnauthorizedAccess", 401, false, ""},
      {"Forbidden", 403, true, R"(Code: Forbidden, Msg: m-Forbidden, Ref: r-1, Details: {"k":"v"})"},
      {"Not Found", 404, true, "Code: Not Found, "},
  };
  for (const auto& c : cases) {
    server_.Script(path, {Step{.status = c.status, .body = ErrorBody(c.code)}});
    // Clearing the record makes the login count below belong to this case alone.
    server_.ClearRequests();
    auto got = handler_->GetTarvoCluster("c-1");
    EXPECT_EQ(!got, c.want_error) << c.code;
    // There are three outcomes to tell apart: an error, success with an empty pointer, and success
    // with a cluster. The cases expect one of the first two.
    if (got) {
      EXPECT_FALSE(*got) << c.code;
    } else {
      EXPECT_TRUE(got.error().Message().starts_with(c.want_text)) << got.error().Message();
    }
    auto logins = server_.RequestsFor(kLogin).size();
    // The first case logs in because no token is cached yet. The second starts with that token,
    // and the 401 answer makes the handler fetch a new one. The last two reuse it, so 403 and an
    // unknown code cause no login.
    EXPECT_EQ(logins, c.code == "UnauthorizedAccess" ? 1u : (c.code == "ResourceNotFound" ? 1u : 0u)) << c.code;
  }
  EXPECT_TRUE(Logged("Getting new auth token")) << logs_;

  // A failed new login is the answer.
  server_.Script(path, {Step{.status = 401, .body = ErrorBody("UnauthorizedAccess")}});
  server_.Always(kLogin, Step{.status = 403, .body = ErrorBody("Forbidden")});
  // Moves the expiry to 600 seconds after the test clock so that the cached token still counts as
  // valid. The request is then sent, and the failing login is reached through its 401 answer
  // rather than before it.
  SetCurrentToken(AuthToken{CurrentToken()->token, now_ + std::chrono::seconds(600)});
  auto got = handler_->GetTarvoCluster("c-1");
  ASSERT_FALSE(got);
  // The login's error replaces the 401 that led to it, unlike the earlier case, where a successful
  // login gave an empty result.
  EXPECT_TRUE(got.error().Message().starts_with("failed to acquire auth token for service brume. "));
  EXPECT_TRUE(Logged("failed to get edge auth token failed to acquire")) << logs_;

  struct NotFound {
    nerith::Error err;
    bool want;
  } nf[] = {
      {nerith::Error(), false},
      {nerith::Error::New("dial tcp: connection refused"), false},
  };
  // Neither an empty error nor a plain connection error counts as not found; Reads checks the case
  // that does.
  for (const auto& c : nf) EXPECT_EQ(IsResourceNotFoundError(c.err), c.want) << c.err.Message();
}

TEST_F(DeviceOpsTest, Reads) {
  server_.Always("/v1/tarvoclusters/c-1",
                 Step{.body = R"({"metadata":{"name":")" + Encipher("edge-1") + R"(","uid":"c-1"}})"});
  auto c = handler_->GetTarvoCluster("c-1");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(*c);
  // The name was sent enciphered, so this shows that the handler deciphers fields inside the
  // answer before handing it out.
  EXPECT_EQ((*c)->metadata->name, "edge-1");
  auto r = Device("/v1/tarvoclusters/c-1");
  EXPECT_EQ(r.Query("includeNonTarvoLabels"), "true");
  EXPECT_EQ(r.Query("resolvePackValues"), "true");
  EXPECT_FALSE(r.HasQuery("includePackMeta"));

  server_.Always("/v1/tarvoclusters/c-1/status", Step{.body = R"({"status":{"state":"Running"}})"});
  auto st = handler_->GetTarvoClusterStatus("c-1");
  // The first test is for an error and the second for an empty pointer, which a missing cluster
  // would give.
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->state, "Running");
  Device("/v1/tarvoclusters/c-1/status");

  server_.Always("/v1/tarvoclusters/c-1/variables", Step{.body = R"([{"profileUid":"p-1","variables":[]}])"});
  auto vars = handler_->GetTarvoClusterVariables("c-1");
  ASSERT_TRUE(vars);
  ASSERT_EQ(vars->size(), 1u);
  EXPECT_EQ(*(*vars)[0]->profileUid, "p-1");

  server_.Always("/v1/cloudconfigs/edge-native/cfg-1", Step{.body = R"({"metadata":{"name":"cfg","uid":"cfg-1"}})"});
  auto cfg = handler_->GetEdgeNativeCloudConfig("cfg-1");
  ASSERT_TRUE(cfg && *cfg);
  EXPECT_EQ((*cfg)->metadata->uid, "cfg-1");
  // Errors of the cloud configuration reads come back as they are.
  auto missing = handler_->GetEdgeNativeCloudConfig("nope");
  // No answer is set for "nope", and the server reports ResourceNotFound. Here the code reaches
  // the caller as an error, whereas GetTarvoCluster turns it into an empty result.
  ASSERT_FALSE(missing);
  EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(missing.error())->Code, "ResourceNotFound");
  EXPECT_TRUE(IsResourceNotFoundError(missing.error()));

  const std::string pool = "/v1/cloudconfigs/aws/cfg-2/edge-native/machinePools/pool-a";
  server_.Always(pool, Step{.body = R"({"poolConfig":{"name":"pool-a"}})"});
  auto mp = handler_->GetHybridMachinePool("cfg-2", "pool-a");
  ASSERT_TRUE(mp) << mp.error().Message();
  Device(pool);

  auto imgs = handler_->GetServiceImages("4.6.21", true);
  ASSERT_TRUE(imgs) << imgs.error().Message();
  EXPECT_EQ(imgs->size(), 2u);
  // Comparing the raw query fixes the full set of parameters and their order, so an added
  // parameter would fail the test too.
  EXPECT_EQ(Device("/v1/services/images").raw_query,
            "cloudTypes=edge-native&edgeHostID=device-1&isFipsEnabled=true&version=4.6.21");

  // An answer whose "{cipher}" text does not decipher is an error.
  server_.Always("/v1/tarvoclusters/c-2", Step{.body = R"({"metadata":{"name":"{cipher}AAAAAAAAAAAAAAAAAAAAAAAA"}})"});
  // The text has the cipher prefix but cannot be deciphered. The call must fail instead of passing
  // the raw text on as the cluster's name.
  EXPECT_FALSE(handler_->GetTarvoCluster("c-2"));
  EXPECT_TRUE(Logged("Failed to decode TarvoCluster")) << logs_;
}

TEST_F(DeviceOpsTest, ServiceVersionAndManifests) {
  // The version document arrives enciphered.
  server_.Always("/v1/services/brume/version",
                 Step{.body = R"({"spec":{"latestVersion":{"content":")" +
                              Encipher("version: v4.6.22\nbuildId: \"20260202\"\n") + R"("}}})"});
  auto v = handler_->GetLatestServiceVersion("brume");
  ASSERT_TRUE(v) << v.error().Message();
  // The deciphered content is itself a YAML document, so two steps have to work before the fields
  // can be read: deciphering, then parsing.
  EXPECT_EQ(v->Version, "v4.6.22");
  EXPECT_EQ(v->BuildId, "20260202");
  // This request names the device twice: as edgeHostUid here and as edgeHostID, which Device has
  // already checked.
  EXPECT_EQ(Device("/v1/services/brume/version").Query("edgeHostUid"), "device-1");

  auto m = handler_->GetManifests("zorvik", "4.6.21", "images.yaml", "resources");
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].FileName, "images.yaml");
  EXPECT_EQ(Device("/v1/services/zorvik/versions/4.6.21/manifest").raw_query,
            "action=resources&edgeHostID=device-1&edgeHostUid=device-1&resourceFilename=images.yaml");
  // RepoFileNotFound counts as nothing to deliver, so the result is a successful empty list rather
  // than an error.
  server_.Always("/v1/services/zorvik/versions/9.9.9/manifest", Step{.status = 404, .body = ErrorBody("RepoFileNotFound")});
  auto gone = handler_->GetManifests("zorvik", "9.9.9", "", "delete");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());

  // A failed token check stops both before any request.
  server_.Always(kLogin, Step{.status = 403, .body = ErrorBody("Forbidden")});
  // Without this the token cached by the calls above would be used, and the refused login would
  // not be reached.
  ClearDeviceState();
  server_.ClearRequests();
  EXPECT_FALSE(handler_->GetLatestServiceVersion("brume"));
  // The login comes before the request, so its failure must leave no trace of the version path on
  // the server.
  EXPECT_TRUE(server_.RequestsFor("/v1/services/brume/version").empty());
  EXPECT_TRUE(Logged("failed to get cluster client in case of get latest service version")) << logs_;
}

TEST_F(DeviceOpsTest, DownloadsAndKubeconfigs) {
  io::StringWriter out;
  // The result is an Error, so false means success; the packs themselves go to the writer passed
  // in.
  ASSERT_FALSE(handler_->DownloadClusterPacks("cluster-1", out));
  EXPECT_EQ(out.str(), "cluster export fixture\n");
  Device("/v1/tarvoclusters/cluster-1/download");

  const std::string kube = "/v1/tarvoclusters/c-1/assets/kubeconfig";
  // The two answers are used up in order, one for each call below. The first is Base64 text and
  // the second is plain.
  server_.Script(kube, {Step{.body = "YXBpVmVyc2lvbjogdjE=", .content_type = "application/octet-stream"},
                        Step{.body = "apiVersion: v1\n", .content_type = "application/octet-stream"}});
  auto k = handler_->GetKubeconfig("c-1");
  ASSERT_TRUE(k) << k.error().Message();
  // The Base64 answer comes back decoded, without a trailing newline.
  EXPECT_EQ(*k, "apiVersion: v1");
  k = handler_->GetKubeconfig("c-1");
  ASSERT_TRUE(k);
  // Text that is not Base64 is returned as it came, with its newline kept.
  EXPECT_EQ(*k, "apiVersion: v1\n");
  auto reqs = server_.RequestsFor(kube);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Query("frp"), "false");

  const std::string admin = "/v1/tarvoclusters/c-1/assets/adminTokenKubeconfig";
  // This kubeconfig arrives enciphered as the whole body, not as a field inside JSON, and must be
  // deciphered just the same.
  server_.Always(admin, Step{.body = Encipher("admin-kubeconfig"), .content_type = "application/octet-stream"});
  auto a = handler_->GetAdminTokenKubeconfig("c-1");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(*a, "admin-kubeconfig");
  Device(admin);

  io::StringWriter none;
  // Here true means failure: an unknown cluster must be reported to the caller as well as logged.
  EXPECT_TRUE(handler_->DownloadClusterPacks("no-such", none));
  EXPECT_TRUE(Logged("Failed to download cluster export from ostrel")) << logs_;
}

TEST_F(DeviceOpsTest, WritesAndPairing) {
  const std::string cond = "/v1/tarvoclusters/c-1/status/condition";
  server_.Always(cond, Step{.status = 204});
  ASSERT_FALSE(handler_->UpdateClusterStatus("c-1", "Ready", "True", "EdgeReady"));
  auto r = Device(cond);
  EXPECT_EQ(r.method, "PUT");
  auto body = json::Parse(r.body).value();
  // The two marker texts separate a missing key from one that holds something other than text, so
  // a failed comparison shows which it was.
  auto text = [&](const char* key) -> std::string {
    const json::Value* v = body.Find(key);
    return v ? json::ToString(*v).value_or("<not text>") : "<absent>";
  };
  EXPECT_EQ(text("reason"), "Ready");
  EXPECT_EQ(text("status"), "True");
  EXPECT_EQ(text("type"), "EdgeReady");
  EXPECT_NE(text("lastProbeTime"), "<absent>");
  // Both times must be equal, so they have to come from one reading of the clock.
  EXPECT_EQ(text("lastProbeTime"), text("lastTransitionTime"));
  // No message was given, so the key has to be missing rather than sent empty.
  EXPECT_EQ(text("message"), "<absent>");

  // Pairing requests go without the device token.
  const std::string reject = "/v1/tarvoclusters/pair/pair-1/service/reject";
  server_.Always(reject, Step{.status = 204});
  ASSERT_FALSE(handler_->RejectClusterPair("pair-1", "reg-1"));
  auto rr = server_.RequestsFor(reject);
  ASSERT_EQ(rr.size(), 1u);
  EXPECT_EQ(rr[0].method, "PATCH");
  // The registration token in the body identifies the caller here, so the Authorization header
  // stays empty.
  EXPECT_EQ(rr[0].Header("Authorization"), "");
  // Parsed values are compared, so spacing in the body does not matter.
  EXPECT_EQ(json::Parse(rr[0].body).value(), json::Parse(R"({"registrationToken":"reg-1"})").value());
  // No answer is set for pair-2, so the request fails, and the log has to name the pair.
  EXPECT_TRUE(handler_->RejectClusterPair("pair-2", "reg-1"));
  EXPECT_TRUE(Logged("failed to reject pair uid pair-2 from ostrel ")) << logs_;

  const std::string pt = "/v1/tarvoclusters/pair/pair-1/pairingtoken";
  server_.Always(pt, Step{.body = R"({"authToken":"pair-token"})"});
  auto tok = handler_->GetPellowAuthTokenFromOstrelForClusterPair("pair-1", "reg-1");
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ(*tok, "pair-token");
  // Unlike the rejection, this request carries the registration token in the query.
  EXPECT_EQ(server_.RequestsFor(pt)[0].Query("registrationToken"), "reg-1");
  EXPECT_EQ(server_.RequestsFor(pt)[0].Header("Authorization"), "");

  const std::string swap = "/v1/cloudconfigs/edge-native/cfg-1/edgeHosts/twoNodeCandidateSwap";
  server_.Always(swap, Step{.status = 204});
  domain::TwoNodeMeta meta;
  meta.CloudConfigUid = "cfg-1";
  // The leader is sent as primaryEdgeHost and the follower as secondaryEdgeHost; exchanging the
  // two would name the wrong primary host.
  meta.Leader = std::make_shared<domain::HostMeta>(domain::HostMeta{.UID = "host-a"});
  meta.Follower = std::make_shared<domain::HostMeta>(domain::HostMeta{.UID = "host-b"});
  ASSERT_FALSE(handler_->PromoteEdgeNativeCloudConfig(meta));
  EXPECT_EQ(json::Parse(Device(swap).body).value(),
            json::Parse(R"({"primaryEdgeHost":"host-a","secondaryEdgeHost":"host-b"})").value());

  server_.Always("/v1/health/ping", Step{.body = R"({"msg":"ok"})"});
  // Starts from an empty record, so that exactly one ping can be expected.
  server_.ClearRequests();
  EXPECT_FALSE(handler_->PingOstrelEndpoint());
  auto ping = server_.RequestsFor("/v1/health/ping");
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Header("Authorization"), "");
  // The ping carries neither the token nor the device's context, which sets it apart from the
  // requests checked through Device.
  EXPECT_FALSE(ping[0].HasQuery("edgeHostID"));
}

TEST_F(DeviceOpsTest, EdgeHost) {
  const std::string cfg = "/v1/edgehosts/device-1/config";
  server_.Always(cfg, Step{.body = R"({"clusterUids":["c-1"],"tunnelConfig":{"remoteSsh":"enabled"}})"});
  auto c = handler_->GetEdgeHostDeviceConfig();
  ASSERT_TRUE(c && *c) << (c ? "" : c.error().Message());
  EXPECT_EQ((*c)->clusterUids, (std::vector<std::string>{"c-1"}));
  Device(cfg);

  const std::string health = "/v1/edgehosts/device-1/health";
  // One answer is used for each heartbeat: success, an unknown device and a rejected request, in
  // that order.
  server_.Script(health, {Step{.status = 204}, Step{.status = 404, .body = ErrorBody("ResourceNotFound")},
                          Step{.status = 400, .body = ErrorBody("BadRequest")}});
  models::V1EdgeHostHealth h;
  h.state = "healthy";
  h.agentVersion = "v4.6.21";
  EXPECT_FALSE(handler_->PublishHeartbeat(h));
  // The second answer is 404 with ResourceNotFound, which PublishHeartbeat treats as success.
  EXPECT_FALSE(handler_->PublishHeartbeat(h));
  // BadRequest is not passed over in the same way and reaches the caller with its code intact.
  auto err = handler_->PublishHeartbeat(h);
  ASSERT_TRUE(err);
  EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(err)->Code, "BadRequest");
  auto reqs = server_.RequestsFor(health);
  // Three calls gave three requests, so neither failure was repeated.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  // The body holds just the two fields that were set; the others are left out instead of being
  // sent empty.
  EXPECT_EQ(json::Parse(reqs[0].body).value(), json::Parse(R"({"agentVersion":"v4.6.21","state":"healthy"})").value());
}

TEST_F(DeviceOpsTest, Events) {
  const std::string one = "/v1/events/components";
  const std::string bulk = "/v1/events/components/bulk";
  server_.Always(one, Step{.status = 201, .body = R"({"uid":"e-1"})"});
  server_.Always(bulk, Step{.status = 201, .body = R"([{"uid":"e-1"},{"uid":"e-2"}])"});

  ASSERT_FALSE(handler_->PublishApplianceEvent("disk full", "DiskPressure"));
  // An appliance event describes the device itself, so the device's id fills both the name and the
  // uid of the related object.
  EXPECT_EQ(json::Parse(Device(one).body).value(),
            json::Parse(R"({"message":"disk full","reason":"DiskPressure",
                            "relatedObject":{"kind":"edgehost","name":"device-1","uid":"device-1"}})")
                .value());

  // An empty list sends nothing, not even a login.
  ClearDeviceState();
  // With no token cached, a needless token check would show up as a login request in the empty
  // record.
  server_.ClearRequests();
  ASSERT_FALSE(handler_->PutBulkEvents({}));
  EXPECT_TRUE(server_.Requests().empty());

  models::V1Event e;
  e.message = "m";
  // The same event is wrapped twice, and both copies must be sent: the list is not reduced to
  // distinct events.
  ASSERT_FALSE(handler_->PutBulkEvents({openapi::Ptr<models::V1Event>::Of(e), openapi::Ptr<models::V1Event>::Of(e)}));
  auto b = Device(bulk);
  // The bulk body is a bare array, without an enclosing object.
  EXPECT_EQ(json::Parse(b.body).value(), json::Parse(R"([{"message":"m"},{"message":"m"}])").value());

  server_.ClearRequests();
  // Replaces the earlier success answer for single events, so PutEvent now has to return the
  // failure and log it.
  server_.Always(one, Step{.status = 400, .body = ErrorBody("BadRequest")});
  EXPECT_TRUE(handler_->PutEvent(e));
  EXPECT_TRUE(Logged("Failed to post bulk events: ")) << logs_;
}

}  // namespace
}  // namespace nerith::ostrel::v1
