/*
 * Runs the handler's command-line calls, and one call of the generated client, against a local
 * platform server, checking both the decoded result and the request the server recorded. Printing
 * of HTTP traffic is on throughout; the fixture captures what is printed, and after each test
 * searches it for credentials. Each test therefore has to send at least one request with the API
 * key, or the closing check for its masked header fails. The last test instead measures memory
 * while a large download passes through a pipe.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "kelvo/pkg/retry/retry.h"
#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/tarvocluster/client/v1/operations.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "pkg/service-handler/ostrel/v1/handler.h"
#include "platform/http/io.h"
#include "platform/json/json.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::ostrel::v1 {
namespace {

using nerith::testing::PlatformServer;
using nerith::testing::RecordedRequest;
using nerith::testing::Step;

// Dumps of every request and answer are switched on for this whole program,
// before anything reads the switch.
const bool kPrintHttp = (setenv("PRINT_HTTP", "true", 1), true);

// Serves both as the key the handler sends and as the first text that must not be found in the
// printed output.
constexpr const char* kApiKey = "api-key-0123456789";

// Owns the server, the handler and the captured output for one test. A test that brings in another
// credential adds it to secrets_ before the traffic starts, and the search in TearDown then covers
// it too.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Confirms that the switch took effect; with dumps off, the search for secrets would have
    // nothing to look through.
    ASSERT_TRUE(kPrintHttp && PrintHTTP());
    ASSERT_TRUE(server_.Start());
    handler_ = NewV1OstrelRestHandler("", server_.HostPort(), /*insecure=*/true, kApiKey, "project-1", false, {}, {});
    // The callback holds a pointer to this fixture, so TearDown has to remove it before the
    // fixture is destroyed.
    retry::SetOutput([this](std::string_view s) { stdout_ += s; });
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    std::string err = ::testing::internal::GetCapturedStderr();
    retry::SetOutput(nullptr);
    // Nothing printed may hold a credential.
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(err.find(secret), std::string::npos) << secret << " printed:\n" << err;
      EXPECT_EQ(stdout_.find(secret), std::string::npos) << secret << " printed:\n" << stdout_;
    }
    // Guards against an empty pass: the masked header shows that a request carrying the key was
    // really dumped.
    EXPECT_NE(err.find("Apikey: ********"), std::string::npos) << "no request dump seen";
  }

  // The one request of this test, with what every command-line request carries.
  RecordedRequest Only() {
    // Counts everything since the start or the last ClearRequests, so call it after exactly one
    // request and before a test goes on to its further cases.
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    // EXPECT does not stop the function, so the empty list has to be handled before back() is
    // used.
    if (reqs.empty()) return {};
    const auto& r = reqs.back();
    EXPECT_EQ(r.Header("ApiKey"), kApiKey);
    EXPECT_EQ(r.Header("ProjectUid"), "project-1");
    // The query name must be present even though its value is empty; Query alone could not tell
    // this from a missing one.
    EXPECT_TRUE(r.HasQuery("edgeHostID"));
    EXPECT_EQ(r.Query("edgeHostID"), "");
    EXPECT_FALSE(r.HasQuery("edgeHostUid"));
    return r;
  }

  PlatformServer server_;
  std::shared_ptr<V1OstrelRestHandler> handler_;
  std::string stdout_;
  std::vector<std::string> secrets_{kApiKey};
};

TEST_F(HandlerTest, LatestServiceVersion) {
  auto v = handler_->GetLatestServiceVersionCLI("zorvik");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(*v, (domain::Version{"v4.6.21", "20260101", "v4"}));
  auto r = Only();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/services/zorvik/version");
  EXPECT_EQ(r.raw_query, "edgeHostID=");

  // Empty content is a success with a default Version, while content that cannot be parsed, as in
  // the next case, is an error.
  server_.Always("/v1/services/empty/version", Step{.body = R"({"spec":{"latestVersion":{"content":""}}})"});
  v = handler_->GetLatestServiceVersionCLI("empty");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, domain::Version{});
  server_.Always("/v1/services/bad/version", Step{.body = R"({"spec":{"latestVersion":{"content":"[unclosed"}}})"});
  EXPECT_FALSE(handler_->GetLatestServiceVersionCLI("bad"));
}

TEST_F(HandlerTest, Manifests) {
  auto m = handler_->GetManifestsForCLI("zorvik", "4.6.21", "images.yaml", "resources");
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].FileName, "images.yaml");
  EXPECT_NE((*m)[0].Content.find("zorvik-agent"), std::string::npos);
  auto r = Only();
  EXPECT_EQ(r.path, "/v1/services/zorvik/versions/4.6.21/manifest");
  EXPECT_EQ(r.raw_query, "action=resources&edgeHostID=&resourceFilename=images.yaml");

  const std::string missing = "/v1/services/zorvik/versions/9.9.9/manifest";
  server_.Always(missing, Step{.status = 404, .body = R"({"code":"RepoFileNotFound","message":"no such file"})"});
  // The same 404 answer is read in two ways: for the action "delete" a missing manifest means
  // nothing to delete and gives an empty list, for "resources" it is an error.
  auto gone = handler_->GetManifestsForCLI("zorvik", "9.9.9", "", "delete");
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_TRUE(gone->empty());
  EXPECT_FALSE(handler_->GetManifestsForCLI("zorvik", "9.9.9", "", "resources"));
  // An empty file name leaves resourceFilename out of the query altogether.
  EXPECT_EQ(server_.RequestsFor(missing).back().raw_query, "action=resources&edgeHostID=");
  // A plain error that merely has the code as its text is not taken for a missing delete manifest.
  EXPECT_FALSE(IsDeleteManifestNotExistError(Error::New("RepoFileNotFound")));
}

TEST_F(HandlerTest, ServiceImages) {
  auto imgs = handler_->GetServiceImagesCLI("4.6.21", false);
  ASSERT_TRUE(imgs) << imgs.error().Message();
  ASSERT_EQ(imgs->size(), 2u);
  EXPECT_EQ((*imgs)[1]->image, "registry.example/edge/init-upgrade:v4.6.21");
  auto r = Only();
  EXPECT_EQ(r.path, "/v1/services/images");
  // The flag is sent as false and not omitted, and the cloud type is filled in by the handler, as
  // the caller never passes one.
  EXPECT_EQ(r.raw_query, "cloudTypes=edge-native&edgeHostID=&isFipsEnabled=false&version=4.6.21");
}

TEST_F(HandlerTest, ExportDownloads) {
  io::StringWriter profile, cluster;
  ASSERT_FALSE(handler_->DownloadClusterProfilePacksFromCLi("profile-1", profile));
  EXPECT_EQ(profile.str(), "profile export fixture\n");
  auto r = Only();
  EXPECT_EQ(r.path, "/v1/clusterprofiles/profile-1/xqc/download");
  EXPECT_EQ(r.Header("Accept"), "application/octet-stream");
  // Needed because Only accepts a single request, and the profile download is already recorded.
  server_.ClearRequests();
  ASSERT_FALSE(handler_->DownloadClusterPacksFromCLi("cluster-1", cluster));
  EXPECT_EQ(cluster.str(), "cluster export fixture\n");
  EXPECT_EQ(Only().path, "/v1/tarvoclusters/cluster-1/download");

  io::StringWriter none;
  auto err = handler_->DownloadClusterPacksFromCLi("no-such-cluster", none);
  ASSERT_TRUE(err);
  EXPECT_EQ(ostapi::apiutil::ToV1ErrorObj(err)->Code, "ResourceNotFound");
  // A failed download leaves the writer untouched, so the server's error body never ends up in the
  // exported file.
  EXPECT_EQ(none.str(), "");
}

TEST_F(HandlerTest, ClusterDefinitionDownload) {
  io::StringWriter out;
  // The profile list is split at commas and each part is trimmed. The empty part between the two
  // adjacent commas is kept, so this input gives four entries: p1, p2, "" and p4.
  ASSERT_FALSE(handler_->DownloadXqcCLI(out, "edge-def", " p1 , p2 ,, p4", ""));
  EXPECT_EQ(out.str(), "cluster definition fixture\n");
  auto r = Only();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/tarvoclusters/xqc/download");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto body = json::Parse(r.body);
  ASSERT_TRUE(body) << r.body;
  EXPECT_EQ(body->Find("metadata")->Find("name")->Text(), "edge-def");
  const json::Value* spec = body->Find("spec");
  EXPECT_EQ(spec->Find("cloudType")->Text(), "edge-native");
  const auto& profiles = spec->Find("profiles")->Items();
  ASSERT_EQ(profiles.size(), 4u);
  const char* want[] = {"p1", "p2", "", "p4"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(profiles[i].Find("uid")->Text(), want[i]);
    EXPECT_TRUE(profiles[i].Find("packs")->IsNull());
  }
}

TEST_F(HandlerTest, SecretAnswersAreMaskedInDumps) {
  // A call of the generated client with the handler's dump switch: the
  // encryption key in the answer never reaches the printed dump.
  secrets_.push_back("encryption-key-secret");
  server_.Always("/v1/services/brume/encryptionKey", Step{.body = R"({"encryptionKey":"encryption-key-secret"})"});
  auto rt = ostapi::transport::New(server_.HostPort(), "", {"https"});
  rt->Debug = PrintHTTP();
  rt->DefaultAuthentication = ostapi::transport::HeaderAuth("ApiKey", kApiKey);
  auto client = tarvocluster::v1::New(rt, nullptr);
  auto params = tarvocluster::v1::NewV1ServiceEncryptionKeyGetParams();
  params->ServiceName = "brume";
  params->HTTPClient = handler_->HttpClient;
  auto res = client->V1ServiceEncryptionKeyGet(params);
  ASSERT_TRUE(res) << res.error().Message();
  // The caller gets the real key in the payload, while the answer's own text form must not contain
  // it.
  EXPECT_EQ((*res)->Payload->encryptionKey, "encryption-key-secret");
  EXPECT_EQ((*res)->Error().find("encryption-key-secret"), std::string::npos);
}

// Reads the process's peak resident memory from Linux's status file. The peak does not drop when
// memory is freed, so a short spike during a download still counts. Gives -1 when the entry is not
// found.
long PeakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The six characters of the label are cut off; stol then skips the blanks and stops before the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(HandlerTest, LargeExportStreamsThroughAPipe) {
  // Defaults to 2 GiB, that is 2147483648 bytes; the unsigned long long literal keeps the shift
  // from overflowing an int. The environment variable sets another size.
  const uint64_t size = std::getenv("NERITH_BIG_EXPORT_BYTES") ? std::stoull(std::getenv("NERITH_BIG_EXPORT_BYTES"))
                                                               : (2ull << 30);
  server_.Always("/v1/clusterprofiles/big/xqc/download",
                 Step{.content_type = "application/octet-stream", .synthetic_size = size});
  long before = PeakRssKiB();
  auto [reader, writer] = http::Pipe();
  Error download_err;
  // The download runs on its own thread because the pipe needs a writer and a reader at the same
  // time. download_err is shared by reference, so the test reads it only after join.
  std::thread task([&, w = writer] {
    download_err = handler_->DownloadClusterProfilePacksFromCLi("big", *w);
    // Closing is what ends the read loop below: after a success the reader gets 0 bytes, after a
    // failure it gets the error. Without it the reader would wait forever.
    w->CloseWithError(download_err);
  });
  std::string buf(1 << 16, '\0');
  uint64_t total = 0;
  for (;;) {
    auto n = reader->Read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    total += *n;
  }
  task.join();
  ASSERT_FALSE(download_err) << download_err.Message();
  EXPECT_EQ(total, size);
  // The difference is in KiB, so it is divided by 1024. Holding the default export in memory would
  // add about 2048 MiB, far above the limit of 64.
  long growth_mib = (PeakRssKiB() - before) / 1024;
  EXPECT_LT(growth_mib, 64) << "peak memory grew by " << growth_mib << " MiB";
}

}  // namespace
}  // namespace nerith::ostrel::v1
