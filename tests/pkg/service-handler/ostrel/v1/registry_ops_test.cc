// The handler's registry reads against the local platform server: the three
// credential reads with their password deciphered, their error behaviours,
// and the undecoded pack registry read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ostapi/apiutil/transport/response.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/models/models.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "tests/pkg/service-handler/ostrel/v1/device_fixture.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::RecordedRequest;
using nerith::testing::Step;

// Each test sets the server's answer for a registry path, reads it through the handler, and then
// checks the returned record, the requests the server recorded and the log text. Records are built
// with a chosen number of cipher layers on the password, so a test can tell the pass over the
// whole answer from the later step on the password alone. Tests that count logins first do one
// throwaway read and clear the recorded requests before each read they measure. The last test
// calls the generated client directly, without the handler's request context.
constexpr const char* kPack = "/v1/registries/pack/reg-1";
constexpr const char* kHelm = "/v1/registries/helm/reg-1";
constexpr const char* kOci = "/v1/registries/oci/reg-1";
constexpr const char* kHelmFailure = "failed to get helm server credentials from ostrel";
// Not valid ciphertext under any key.
constexpr const char* kBroken = "{cipher}AAAAAAAAAAAAAAAAAAAAAAAA";

// The two helpers serve the two ends of a read: one builds the answer before it, the other checks
// the recorded request after it. Device expects a single request for the path, so call it after
// one read and before the next one of the same path.
class RegistryOpsTest : public DeviceTest {
 protected:
  // The one GET for path, sent as a device request with the request context.
  RecordedRequest Device(const std::string& path) {
    auto r = OnlyRequest(path);
    EXPECT_EQ(r.method, "GET") << path;
    EXPECT_EQ(r.Header("Authorization"), "tok-1") << path;
    EXPECT_EQ(r.Query("edgeHostID"), "device-1") << path;
    return r;
  }
  // A registry record whose spec carries the given credentials.
  static std::string WithSpecAuth(const std::string& password) {
    // The name gets one cipher layer here, while the password goes in exactly as passed, so the
    // caller picks its layers: Encipher(Encipher("pw-pack")) gives two. Nothing is escaped for
    // JSON, so a password must hold no quote or backslash.
    return R"({"metadata":{"name":")" + Encipher("registry-a") + R"(","uid":"reg-1"},)"
           R"("spec":{"endpoint":"https://registry.test","auth":{"username":"u","password":")" +
           password + R"(","type":"basic"}}})";
  }
};

TEST_F(RegistryOpsTest, CredentialsComeBackInClear) {
  // The pack password arrives enciphered twice: the whole answer is
  // deciphered, then the password once more on its own.
  server_.Always(kPack, Step{.body = WithSpecAuth(Encipher(Encipher("pw-pack")))});
  auto pack = handler_->GetPackServerCredential("reg-1");
  ASSERT_TRUE(pack) << pack.error().Message();
  ASSERT_TRUE(*pack);
  EXPECT_EQ((*pack)->metadata->name, "registry-a");
  EXPECT_EQ((*pack)->spec->auth->password, "pw-pack");
  EXPECT_EQ((*pack)->spec->auth->username, "u");
  EXPECT_EQ(*(*pack)->spec->endpoint, "https://registry.test");
  Device(kPack);

  // One layer on the password must work too: the pass over the whole answer already yields
  // "pw-helm", and the password step has to leave that clear value as it is.
  server_.Always(kHelm, Step{.body = WithSpecAuth(Encipher("pw-helm"))});
  auto helm = handler_->GetHelmServerCredential("reg-1");
  ASSERT_TRUE(helm) << helm.error().Message();
  ASSERT_TRUE(*helm);
  EXPECT_EQ((*helm)->metadata->name, "registry-a");
  EXPECT_EQ((*helm)->spec->auth->password, "pw-helm");
  Device(kHelm);

  // Here the credentials sit at the top of the record, not under a spec. The password has two
  // layers and the token one, and the token must come back as the very text that was enciphered.
  server_.Always(kOci, Step{.body = R"({"endpoint":"oci.test","type":"basic","auth":{"username":"o","password":")" +
                                    Encipher(Encipher("pw-oci")) + R"(","token":")" + Encipher("dG9r") + R"("}})"});
  auto oci = handler_->GetOCIServerCredential("reg-1");
  ASSERT_TRUE(oci) << oci.error().Message();
  ASSERT_TRUE(*oci);
  EXPECT_EQ((*oci)->auth->password, "pw-oci");
  EXPECT_EQ((*oci)->auth->token, "dG9r");
  EXPECT_EQ((*oci)->endpoint, "oci.test");
  auto r = Device(kOci);
  EXPECT_FALSE(r.HasQuery("clusterUid"));
  // Comparing the whole raw query proves that the request context is the single parameter the
  // handler sends here.
  EXPECT_EQ(r.raw_query, "edgeHostID=device-1");

  // This stands after all three reads, so the log text it searches covers each of them.
  for (const char* plain : {"pw-pack", "pw-helm", "pw-oci"}) EXPECT_FALSE(Logged(plain)) << plain << " logged";
}

// The password step has to cope with each missing level: no spec, a spec without auth, and an OCI
// record without auth. The rest of the record must still be deciphered.
TEST_F(RegistryOpsTest, RecordsWithoutCredentialsAreReturnedAsDecoded) {
  server_.Always(kPack, Step{.body = R"({"metadata":{"name":")" + Encipher("no-spec") + R"("}})"});
  auto pack = handler_->GetPackServerCredential("reg-1");
  ASSERT_TRUE(pack) << pack.error().Message();
  ASSERT_TRUE(*pack);
  EXPECT_FALSE((*pack)->spec);
  EXPECT_EQ((*pack)->metadata->name, "no-spec");

  server_.Always(kHelm, Step{.body = R"({"spec":{"endpoint":")" + Encipher("https://charts.test") + R"("}})"});
  auto helm = handler_->GetHelmServerCredential("reg-1");
  ASSERT_TRUE(helm) << helm.error().Message();
  ASSERT_TRUE(*helm && (*helm)->spec);
  EXPECT_FALSE((*helm)->spec->auth);
  EXPECT_EQ(*(*helm)->spec->endpoint, "https://charts.test");

  server_.Always(kOci, Step{.body = R"({"endpoint":"oci.test"})"});
  auto oci = handler_->GetOCIServerCredential("reg-1");
  ASSERT_TRUE(oci) << oci.error().Message();
  ASSERT_TRUE(*oci);
  EXPECT_FALSE((*oci)->auth);

  // A null answer reads as an empty record.
  server_.Always(kPack, Step{.body = "null"});
  auto empty = handler_->GetPackServerCredential("reg-1");
  ASSERT_TRUE(empty) << empty.error().Message();
  // The record pointer is set and its spec is not. This differs from the mapped "ResourceNotFound"
  // below, where the read succeeds but the pointer itself is null.
  EXPECT_TRUE(*empty && !(*empty)->spec);
}

// The mapping has three outcomes: a missing registry becomes success without a record, an
// unauthorized answer does the same after one new login, and another error such as "Forbidden" is
// passed on without a login.
TEST_F(RegistryOpsTest, PackCredentialErrorsGoThroughTheErrorMapping) {
  struct Case {
    std::string code;
    int status;
    std::string want_error;  // empty: no record and no error
    size_t logins;
  } cases[] = {
      {"ResourceNotFound", 404, "", 0},
      {"UnauthorizedAccess", 401, "", 1},
      {"Forbidden", 403, "Code: Forbidden, Msg: m-Forbidden, Ref: r-1, Details: ", 0},
  };
  // Without this read the first case could log in to get its token, and that login would be added
  // to the count the case expects.
  ASSERT_TRUE(handler_->GetPackServerCredential("warm-up"));  // the device token is in place
  for (const auto& c : cases) {
    server_.Script(kPack, {Step{.status = c.status, .body = ErrorBody(c.code)}});
    // Clearing here, just before the read, keeps the login count below to this case alone.
    server_.ClearRequests();
    auto got = handler_->GetPackServerCredential("reg-1");
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.code << ": " << got.error().Message();
      EXPECT_FALSE(*got) << c.code;
    } else {
      ASSERT_FALSE(got) << c.code;
      // Only the start is compared, because the message may go on after "Details: ".
      EXPECT_TRUE(got.error().Message().starts_with(c.want_error)) << got.error().Message();
    }
    EXPECT_EQ(server_.RequestsFor(kLogin).size(), c.logins) << c.code;
  }
  EXPECT_TRUE(Logged("Getting new auth token")) << logs_;
  EXPECT_FALSE(Logged(kHelmFailure)) << logs_;
}

// Unlike the pack read, these two return even "ResourceNotFound" and "UnauthorizedAccess" as
// errors. Both log under the same helm text, the OCI read included.
TEST_F(RegistryOpsTest, HelmAndOciErrorsAreLoggedAndReturned) {
  using Read = std::function<Result<bool>()>;
  // The two reads return different record types, so each lambda reduces its result to a bool, true
  // if a record is set, and hands the error on untouched. One loop can then check both.
  struct Case {
    const char* name;
    const char* path;
    Read read;
  } cases[] = {
      {"helm", kHelm, [this]() -> Result<bool> {
         auto r = handler_->GetHelmServerCredential("reg-1");
         if (!r) return Fail(r.error());
         return static_cast<bool>(*r);
       }},
      {"oci", kOci, [this]() -> Result<bool> {
         auto r = handler_->GetOCIServerCredential("reg-1");
         if (!r) return Fail(r.error());
         return static_cast<bool>(*r);
       }},
  };
  ASSERT_TRUE(handler_->GetPackServerCredential("warm-up"));  // the device token is in place
  for (const auto& c : cases) {
    for (const char* code : {"ResourceNotFound", "UnauthorizedAccess"}) {
      // The first letter picks the status: "ResourceNotFound" starts with R and gets 404,
      // "UnauthorizedAccess" gets 401.
      server_.Script(c.path, {Step{.status = code[0] == 'R' ? 404 : 401, .body = ErrorBody(code)}});
      server_.ClearRequests();
      auto got = c.read();
      ASSERT_FALSE(got) << c.name << " " << code;
      // Unchanged: the platform's own error, no new login.
      EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(got.error())->Code, code) << c.name;
      EXPECT_TRUE(server_.RequestsFor(kLogin).empty()) << c.name << " " << code;
      EXPECT_TRUE(Logged(fmt::format("{}: {}", kHelmFailure, got.error()))) << c.name << "\n" << logs_;
    }
  }
}

// The number of layers around the broken text decides which step fails. Bare, it stops the pass
// over the whole answer; enciphered once, it survives that pass, comes out as the broken text and
// stops the password step.
TEST_F(RegistryOpsTest, DecodingFailures) {
  // In the answer as a whole.
  server_.Always(kPack, Step{.body = WithSpecAuth(kBroken)});
  auto pack = handler_->GetPackServerCredential("reg-1");
  ASSERT_FALSE(pack);
  EXPECT_TRUE(Logged(fmt::format("Failed to decode TarvoCluster: {}", pack.error()))) << logs_;

  // In the password step: the password deciphers to a broken cipher text.
  server_.Always(kHelm, Step{.body = WithSpecAuth(Encipher(kBroken))});
  auto helm = handler_->GetHelmServerCredential("reg-1");
  ASSERT_FALSE(helm);
  EXPECT_TRUE(Logged(fmt::format("Failed to decode TarvoCluster: {}", helm.error()))) << logs_;

  server_.Always(kOci, Step{.body = R"({"auth":{"password":")" + Encipher(kBroken) + R"("}})"});
  auto oci = handler_->GetOCIServerCredential("reg-1");
  ASSERT_FALSE(oci);
  // A decoding failure must not be logged as a failure to fetch the credentials.
  EXPECT_FALSE(Logged(kHelmFailure)) << logs_;
}

TEST_F(RegistryOpsTest, PackRegistryIsReturnedAsAnswered) {
  // Kept in a variable so that the very text served can be compared with the one returned.
  const std::string enciphered = Encipher("pw-pack");
  server_.Always(kPack, Step{.body = WithSpecAuth(enciphered)});
  auto reg = handler_->GetPackRegistry("reg-1");
  ASSERT_TRUE(reg) << reg.error().Message();
  ASSERT_TRUE(*reg);
  EXPECT_EQ((*reg)->spec->auth->password, enciphered);
  // WithSpecAuth enciphers the name itself, so its exact text is not at hand here and the prefix
  // has to do.
  EXPECT_TRUE((*reg)->metadata->name.starts_with("{cipher}"));
  Device(kPack);

  // Errors come back unchanged: no mapping, no new login.
  for (const char* code : {"ResourceNotFound", "UnauthorizedAccess"}) {
    server_.Script(kPack, {Step{.status = code[0] == 'R' ? 404 : 401, .body = ErrorBody(code)}});
    server_.ClearRequests();
    auto got = handler_->GetPackRegistry("reg-1");
    ASSERT_FALSE(got) << code;
    EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(got.error())->Code, code);
    EXPECT_TRUE(server_.RequestsFor(kLogin).empty()) << code;
  }
}

TEST_F(RegistryOpsTest, OciReadSendsClusterUidOnlyWhenGiven) {
  server_.Always(kOci, Step{.body = R"({"endpoint":"oci.test"})"});
  // A request with an empty uid would get a good answer here. The refusal checked at the end must
  // therefore come from the client, not from a failing server.
  server_.Always("/v1/registries/oci/", Step{.body = R"({"endpoint":"no-uid"})"});
  auto client = tarvocluster::v1::New(ostapi::transport::New(server_.HostPort(), "", {"https"}), nullptr);
  // An unset and an empty cluster uid must both leave the parameter out, while "c-9" gives
  // "clusterUid=c-9". The expected queries hold no edgeHostID, since these calls bypass the
  // handler's reads.
  struct Case {
    std::optional<std::string> cluster_uid;
    std::string uid;
    std::string path;
    std::string query;
  } cases[] = {
      {std::nullopt, "reg-1", kOci, ""},
      {"", "reg-1", kOci, ""},
      {"c-9", "reg-1", kOci, "clusterUid=c-9"},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    auto params = tarvocluster::v1::NewV1OciRegistriesGetParams();
    params->UID = c.uid;
    params->ClusterUID = c.cluster_uid;
    params->HTTPClient = handler_->HttpClient;
    auto res = client->V1OciRegistriesGet(params);
    ASSERT_TRUE(res) << c.query << ": " << res.error().Message();
    auto reqs = server_.RequestsFor(c.path);
    ASSERT_EQ(reqs.size(), 1u) << c.path;
    EXPECT_EQ(reqs[0].raw_query, c.query);
  }
  // An empty identifier cannot stand as a path segment: refused, nothing sent.
  server_.ClearRequests();
  // UID is left unset on purpose; the client must treat it as empty and refuse before sending.
  auto empty = tarvocluster::v1::NewV1OciRegistriesGetParams();
  empty->HTTPClient = handler_->HttpClient;
  auto refused = client->V1OciRegistriesGet(empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), R"(path parameter "uid" is empty: a path segment needs a value)");
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace nerith::ostrel::v1
