// The cluster definition download and check against the local platform
// server, and its signature checked with openssl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pkg/services/tarvo-cli/cmd/build.h"
#include "pkg/services/tarvo-cli/cmd/build_cluster.h"
#include "pkg/services/tarvo-cli/cmd/build_handler.h"
#include "pkg/utils/signing.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/servers/registry/support.h"

namespace nerith::cmd {
namespace {

namespace ts = nerith::testsupport;
namespace fsys = std::filesystem;

// Each test queues a download on the local server, runs a build function inside a temporary
// working directory, and checks the files left there, the recorded requests or the error text.
// Test archives are built in steps, each taking the result of the one before: pack entries go into
// a record, the record into a tar, and the tar's bytes into the queued answer. The server is
// shared by the suite, so its scripts and requests are cleared before each test, while the
// directory and the context are new each time. Signatures are turned from hexadecimal back into
// bytes for openssl.
std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "4a0b" gives 0x4a and 0x0b. A single character left at the end,
  // such as a newline, is dropped; a pair that does not start with a hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Builds one pack entry as JSON text. In values, just newlines and quotes are escaped, so they
// must hold no backslash or other control character; name and layer go in as they are.
std::string Pack(const std::string& name, const std::string& layer, const std::string& values) {
  std::string escaped;
  for (char c : values) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return R"({"name":")" + name + R"(","layer":")" + layer + R"(","version":"1.0","type":"tarvo","values":")" +
         escaped + R"("})";
}

// Puts the packs, joined by commas, into one profile template. An empty list gives "packs":[],
// which the tests below use as a valid definition.
std::string Record(const std::vector<std::string>& packs) {
  std::string list;
  for (const auto& p : packs) list += (list.empty() ? "" : ",") + p;
  return R"({"metadata":{"name":"edge-def","uid":"c-1"},"spec":{"clusterProfileTemplates":[)"
         R"({"name":"core","type":"cluster","cloudType":"edge-native","version":2,"packs":[)" +
         list + "]}]}}";
}

class ClusterDefinition : public ::testing::Test {
 protected:
  // One server for the suite: starting one makes a certificate.
  static void SetUpTestSuite() {
    server_ = new nerith::testing::PlatformServer();
    // A failed start leaves the pointer null, so SetUp reports it in each test instead of using a
    // server that is not running.
    if (!server_->Start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_) << "the platform server did not start";
    server_->ClearScripts();
    server_->ClearRequests();
    old_ = fsys::current_path();
    // The build writes its files under relative names, so the working directory decides where they
    // land. The tests look for them under tmp_.
    fsys::current_path(tmp_.path());
    ctx_.OstrelHandler = NewRestHandler({.host = server_->HostPort(), .insecure = true, .apiKey = "k", .projectId = "p"});
    ctx_.ClusterDefinitionName = "cluster-definition";
    // The space after the comma matters: the request is expected to carry "p1" and "p2" without
    // it.
    ctx_.ClusterDefinitionProfilesIDs = "p1, p2";
  }
  void TearDown() override {
    // Step out of the temporary directory while it still exists: tmp_ is destroyed after TearDown.
    fsys::current_path(old_);
  }

  // A gzip-compressed tar holding `files` (name to content) under their names.
  std::string Archive(const std::map<std::string, std::string>& files, bool gzip = true) {
    // The counter gives each call its own directory (src0, src1 and so on), so files of an earlier
    // archive cannot slip into this one.
    std::string src = tmp_.path() + "/src" + std::to_string(n_++);
    std::string names;
    for (const auto& [name, content] : files) {
      fsys::create_directories(fsys::path(src + "/" + name).parent_path());
      ts::WriteFile(src + "/" + name, content);
      // The name is passed to tar as given, which keeps a leading "./" in the archive; one refused
      // case depends on that. The single quotes are for the shell, so a name must not contain one.
      names += " '" + name + "'";
    }
    std::string out = src + ".tgz";
    // With gzip off the result is a plain tar under the same .tgz name, which serves as the "not
    // gzip" case.
    auto r = ts::Run({"sh", "-c", std::string("tar ") + (gzip ? "-czf " : "-cf ") + out + " -C " + src + names});
    EXPECT_EQ(r.status, 0) << r.err;
    return ts::ReadFile(out);
  }

  // Queues the answer for one download, so call it again before each further build.
  void Serve(const std::string& body) {
    server_->Script("/v1/tarvoclusters/xqc/download",
                    {nerith::testing::Step{.body = body, .content_type = "application/octet-stream"}});
  }

  ts::TempDir tmp_;
  fsys::path old_;
  static nerith::testing::PlatformServer* server_;
  TarvoCliContext ctx_;
  int n_ = 0;
};

nerith::testing::PlatformServer* ClusterDefinition::server_ = nullptr;

TEST_F(ClusterDefinition, KeptWhenValidAndTheRequestNamesTheProfiles) {
  // The plugin is named in a YAML comment only, and the definition must still be kept: the check
  // has to look at the setting's own line, not at the whole text.
  std::string k8s = "kubeadmconfig:\n  apiServer:\n    extraArgs:\n      enable-admission-plugins: NodeRestriction\n"
                    "# AlwaysPullImages is not wanted here\n";
  std::string archive = Archive({{"xqc/app/xqc.json", Record({Pack("kubernetes", "k8s", k8s)})},
                                 {"xqc/app/other.yaml", "x: 1"}});
  Serve(archive);
  ASSERT_FALSE(buildTarvoClusterDefinition(ctx_));
  EXPECT_EQ(ts::ReadFile(tmp_.path() + "/cluster-definition.tgz"), archive);
  auto reqs = server_->RequestsFor("/v1/tarvoclusters/xqc/download");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_NE(reqs[0].body.find(R"("name":"cluster-definition")"), std::string::npos) << reqs[0].body;
  // The profiles appear in the order given, the second with null packs.
  EXPECT_NE(reqs[0].body.find(R"("uid":"p1"},{"packs":null,"uid":"p2")"), std::string::npos) << reqs[0].body;
  EXPECT_EQ(reqs[0].Header("ApiKey"), "k");

  // Signed with a private key: the signature verifies with openssl.
  std::string key = tmp_.path() + "/key.pem", pub = tmp_.path() + "/pub.pem";
  ASSERT_EQ(ts::Run({"sh", "-c", "openssl genrsa -out " + key + " 2048 2>/dev/null && openssl pkey -in " + key +
                                     " -pubout -out " + pub})
                .status,
            0);
  utils::SigningOptions o;
  o.PrivateKey = key;
  o.ClusterDefinitionProfilesIDs = ctx_.ClusterDefinitionProfilesIDs;
  o.ClusterDefinitionName = ctx_.ClusterDefinitionName;
  // The signer gets a name, not a path: it signs cluster-definition.tgz in the working directory
  // and writes cluster-definition.sig beside it.
  ASSERT_FALSE(utils::signClusterContent(o));
  // The signature file holds the signature in hexadecimal.
  ts::WriteFile(tmp_.path() + "/sig.bin", Unhex(ts::ReadFile(tmp_.path() + "/cluster-definition.sig")));
  // openssl exits with 0 only if the signature matches the archive under the public half of the
  // key.
  auto v = ts::Run({"openssl", "dgst", "-sha256", "-verify", pub, "-signature", tmp_.path() + "/sig.bin",
                    tmp_.path() + "/cluster-definition.tgz"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;

  // A new download under the name takes the earlier signature with it.
  Serve(archive);
  ASSERT_FALSE(buildTarvoClusterDefinition(ctx_));
  EXPECT_TRUE(fsys::exists(tmp_.path() + "/cluster-definition.tgz"));
  // The same bytes were served again, so the signature goes because of the new download, not
  // because the content changed.
  EXPECT_FALSE(fsys::exists(tmp_.path() + "/cluster-definition.sig"));
}

TEST_F(ClusterDefinition, MovedToTheOutputPath) {
  Serve(Archive({{"xqc/app/xqc.json", Record({})}}));
  // Neither out nor out/dir exists yet, so the build has to create them.
  ctx_.ClusterDefinitionOutfile = tmp_.path() + "/out/dir/def.tgz";
  ASSERT_FALSE(buildTarvoClusterDefinition(ctx_));
  EXPECT_TRUE(fsys::exists(ctx_.ClusterDefinitionOutfile));
  EXPECT_FALSE(fsys::exists(tmp_.path() + "/cluster-definition.tgz"));

  // The output path naming the download file itself keeps the archive.
  Serve(Archive({{"xqc/app/xqc.json", Record({})}}));
  // This differs as text from the name of the download but means the same file. Clearing the
  // target before the move would lose the archive.
  ctx_.ClusterDefinitionOutfile = "./cluster-definition.tgz";
  ASSERT_FALSE(buildTarvoClusterDefinition(ctx_));
  EXPECT_TRUE(fsys::exists(tmp_.path() + "/cluster-definition.tgz"));
}

// The record is found only under the exact name xqc/app/xqc.json, and all k8s packs count: a
// harmless first pack must not end the search. Whatever the reason for the refusal, the download
// must be gone.
TEST_F(ClusterDefinition, RefusedDefinitionsAreRemoved) {
  std::string plain = "enable-admission-plugins: NodeRestriction\n";
  std::string pull = "extraArgs:\n  enable-admission-plugins: NodeRestriction,AlwaysPullImages\n";
  // A comment naming the setting first must not hide the real line.
  std::string commented = "# enable-admission-plugins: see docs\nenable-admission-plugins: AlwaysPullImages\n";
  // Here want is the start of the message, since some errors go on with their cause. The archives
  // are all built while the table is set up, before the first download.
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"no record", Archive({{"xqc/app/other.json", "{}"}}), "XQC file not found in cluster definition"},
      {"record named with ./", Archive({{"./xqc/app/xqc.json", Record({})}}),
       "XQC file not found in cluster definition"},
      {"record in other case", Archive({{"xqc/app/XQC.json", Record({})}}), "XQC file not found in cluster definition"},
      {"unreadable record", Archive({{"xqc/app/xqc.json", "{not json"}}), "failed to read xqc from archive: "},
      {"AlwaysPullImages in a second k8s pack",
       Archive({{"xqc/app/xqc.json", Record({Pack("k8s-a", "k8s", plain), Pack("k8s-b", "k8s", pull)})}}),
       "The 'AlwaysPullImages' plugin enabled"},
      {"AlwaysPullImages beside a k8s pack without the setting",
       Archive({{"xqc/app/xqc.json", Record({Pack("k8s-a", "k8s", "a: 1\n"), Pack("k8s-b", "k8s", pull)})}}),
       "The 'AlwaysPullImages' plugin enabled"},
      {"AlwaysPullImages after a commented line",
       Archive({{"xqc/app/xqc.json", Record({Pack("k8s-a", "k8s", commented)})}}),
       "The 'AlwaysPullImages' plugin enabled"},
      {"not gzip", Archive({{"xqc/app/xqc.json", Record({})}}, false), "failed to read tar file: "},
      {"empty download", "", "failed to read tar file: "},
  };
  for (const auto& c : cases) {
    Serve(c.body);
    Error err = buildTarvoClusterDefinition(ctx_);
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err.Message().starts_with(c.want)) << c.name << ": " << err.Message();
    // All cases share one file name, so a file left by one would still be there in the next.
    EXPECT_FALSE(fsys::exists(tmp_.path() + "/cluster-definition.tgz")) << c.name;
  }

  // A failed download leaves nothing behind either.
  server_->Script("/v1/tarvoclusters/xqc/download", {nerith::testing::Step{.status = 500, .body = R"({"code":"x"})"}});
  Error err = buildTarvoClusterDefinition(ctx_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to download tarvocluster: ")) << err.Message();
  EXPECT_FALSE(fsys::exists(tmp_.path() + "/cluster-definition.tgz"));
}

// The body is no archive at all, and it is still written byte for byte: the checks made on a
// definition do not apply to an export.
TEST_F(ClusterDefinition, ClusterExportIsStreamedIntoTheOutFile) {
  server_->Script("/v1/tarvoclusters/c-9/download",
                  {nerith::testing::Step{.body = "export-bytes", .content_type = "application/octet-stream"}});
  ctx_.ClusterId = "c-9";
  ctx_.OutFile = "cluster-export.tgz";
  ASSERT_FALSE(DownloadClusterExport(ctx_));
  EXPECT_EQ(ts::ReadFile(tmp_.path() + "/cluster-export.tgz"), "export-bytes");
}

TEST_F(ClusterDefinition, TheBuildRunsExportDefinitionAndSigning) {
  server_->Script("/v1/tarvoclusters/c-2/download",
                  {nerith::testing::Step{.body = "export", .content_type = "application/octet-stream"}});
  Serve(Archive({{"xqc/app/xqc.json", Record({})}}));
  std::string key = tmp_.path() + "/k.pem";
  ASSERT_EQ(ts::Run({"sh", "-c", "openssl genrsa -out " + key + " 2048 2>/dev/null"}).status, 0);
  ctx_.ClusterId = "c-2";
  ctx_.OutFile = "export.tgz";
  // SetUp filled in the name, so it is cleared here. The files checked below then prove that the
  // build itself falls back to "cluster-definition".
  ctx_.ClusterDefinitionName.clear();
  ctx_.PrivateKey = key;
  ASSERT_FALSE(buildImage(ctx_));
  EXPECT_EQ(ts::ReadFile(tmp_.path() + "/export.tgz"), "export");
  EXPECT_TRUE(fsys::exists(tmp_.path() + "/cluster-definition.tgz"));
  EXPECT_TRUE(fsys::exists(tmp_.path() + "/cluster-definition.sig"));
}

}  // namespace
}  // namespace nerith::cmd
