// The image tool against a real registry, with skopeo as the independent
// client that writes what we read and reads what we write.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/servers/registry/support.h"

namespace ts = nerith::testsupport;
using nlohmann::json;

namespace {

const std::string kTool = std::string(NERITH_BINARY_DIR) + "/cmd/image-tool/image-tool";

ts::ProcResult Tool(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), kTool);
  return ts::Run(args, env);
}

// A login with the password on standard input, as nerith-edge gives it.
ts::ProcResult Login(const std::string& host, const std::string& user, const std::string& password,
                     std::vector<std::string> env) {
  env.push_back("PW=" + password);
  return ts::Run({"sh", "-c", "printf '%s\\n' \"$PW\" | \"$0\" login \"$1\" -u \"$2\" --password-stdin", kTool, host, user},
                 env);
}

// The digest skopeo computes for the raw manifest behind a reference.
std::string SkopeoDigest(const std::string& ref, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"skopeo", "inspect", "--raw"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(ref);
  auto r = ts::Run(argv);
  if (r.status != 0) return "skopeo failed: " + r.err;
  return ts::Sha256Digest(r.out);
}

json IndexOf(const std::string& dir) { return json::parse(ts::ReadFile(dir + "/index.json")); }

std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    EXPECT_TRUE(e.is_regular_file() || e.is_directory()) << e.path();
    if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

std::vector<std::string> RefNames(const std::string& dir) {
  std::vector<std::string> out;
  json index = IndexOf(dir);
  for (const auto& m : index["manifests"]) out.push_back(m["annotations"]["org.opencontainers.image.ref.name"]);
  return out;
}

class ImageToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry_ = new ts::RegistryServer();
    ASSERT_TRUE(registry_->ok());
    fixture_dir_ = new ts::TempDir();
    fx_ = new ts::Fixture(ts::WriteFixture(fixture_dir_->path(), 48 * 1024, 7));
    auto r = ts::SkopeoPush(fx_->dir, "single", "docker://" + registry_->Host() + "/test/single:v1");
    ASSERT_EQ(r.status, 0) << r.err;
    r = ts::SkopeoPush(fx_->dir, "multi", "docker://" + registry_->Host() + "/test/multi:v2");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete fx_;
    delete fixture_dir_;
    delete registry_;
  }
  static ts::RegistryServer* registry_;
  static ts::TempDir* fixture_dir_;
  static ts::Fixture* fx_;
  ts::TempDir tmp_;
};
ts::RegistryServer* ImageToolTest::registry_ = nullptr;
ts::TempDir* ImageToolTest::fixture_dir_ = nullptr;
ts::Fixture* ImageToolTest::fx_ = nullptr;

TEST_F(ImageToolTest, SavesImagesIntoOneLayoutThatSkopeoReads) {
  std::string dir = tmp_.path() + "/layout";
  std::string single = registry_->Host() + "/test/single:v1";
  std::string multi = registry_->Host() + "/test/multi:v2";
  auto r = Tool({"save", single, "--dir", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"save", multi, "--dir", dir, "--platform", "linux/arm64"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RefNames(dir), (std::vector<std::string>{single, multi}));
  EXPECT_EQ(SkopeoDigest("oci:" + dir + ":" + single), fx_->single);
  EXPECT_EQ(SkopeoDigest("oci:" + dir + ":" + multi), fx_->arm64);

  // Saving again adds neither an index entry nor a file.
  auto before = FilesUnder(dir);
  r = Tool({"save", single, "--dir", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RefNames(dir).size(), 2u);
  EXPECT_EQ(FilesUnder(dir), before);
  for (const auto& f : before) EXPECT_FALSE(f.find(".tmp") != std::string::npos) << f;

  // Without a platform the whole index is kept, byte for byte.
  std::string whole = tmp_.path() + "/whole";
  r = Tool({"save", multi, "--dir", whole});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(IndexOf(whole)["manifests"][0]["digest"], fx_->multi);
  auto c = ts::Run({"skopeo", "--insecure-policy", "copy", "--all", "--quiet", "oci:" + whole + ":" + multi,
                    "oci:" + tmp_.path() + "/copy:x"});
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST_F(ImageToolTest, LoadsLayoutUnderRegistryPathAndSkipsPresentBlobs) {
  std::string dir = tmp_.path() + "/layout";
  ASSERT_EQ(Tool({"save", registry_->Host() + "/test/single:v1", "--dir", dir}).status, 0);
  ASSERT_EQ(Tool({"save", registry_->Host() + "/test/multi:v2", "--dir", dir}).status, 0);
  ts::FaultProxy proxy(registry_->Port());
  auto r = Tool({"load", "--dir", dir, "--registry", proxy.Host() + "/mirror"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> tls = {"--tls-verify=false"};
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/mirror/test/single:v1", tls), fx_->single);
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/mirror/test/multi:v2", tls), fx_->multi);
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/mirror/test/multi@" + fx_->arm64, tls), fx_->arm64);
  int uploads = proxy.Count("POST", "/blobs/uploads");
  EXPECT_GT(uploads, 0);
  // A second load finds every blob in place and uploads nothing.
  r = Tool({"load", "--dir", dir, "--registry", proxy.Host() + "/mirror"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.Count("POST", "/blobs/uploads"), uploads);
  EXPECT_EQ(proxy.Count("PUT", "/blobs/uploads"), uploads);

  // A tag that moved to another image is pushed again: the layout now names
  // the arm64 image test/multi:v2 (the registry holds that image by digest
  // and the index under the tag). Only that one manifest is sent.
  const std::string multi = registry_->Host() + "/test/multi:v2";
  json children = json::parse(ts::ReadFile(dir + "/blobs/sha256/" + fx_->multi.substr(7)))["manifests"];
  json moved;
  for (const auto& c : children) {
    if (c["digest"] == fx_->arm64) moved = {{"mediaType", c["mediaType"]}, {"digest", c["digest"]}, {"size", c["size"]}};
  }
  ASSERT_TRUE(moved.is_object());
  moved["annotations"]["org.opencontainers.image.ref.name"] = multi;
  json index = IndexOf(dir);
  index["manifests"] = json::array({moved});
  ts::WriteFile(dir + "/index.json", index.dump());
  int manifest_puts = proxy.Count("PUT", "/manifests/");
  r = Tool({"load", "--dir", dir, "--registry", proxy.Host() + "/mirror"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/mirror/test/multi:v2", tls), fx_->arm64);
  EXPECT_EQ(proxy.Count("PUT", "/manifests/"), manifest_puts + 1);
  EXPECT_EQ(proxy.Count("POST", "/blobs/uploads"), uploads);
}

// Blob content is checked while it is sent: a layer changed on disk (same
// size) is refused before the registry keeps it, and a blob the registry has
// already is not read at all.
TEST_F(ImageToolTest, LoadChecksContentWhileSendingAndSkipsPresentBlobsUnread) {
  std::string dir = tmp_.path() + "/layout";
  ASSERT_EQ(Tool({"save", registry_->Host() + "/test/single:v1", "--dir", dir}).status, 0);
  ASSERT_EQ(Tool({"load", "--dir", dir, "--registry", registry_->Host() + "/present"}).status, 0);
  const std::string layer = fx_->single_layers[0];
  const std::string path = dir + "/blobs/sha256/" + layer.substr(7);
  std::string bytes = ts::ReadFile(path);
  bytes[bytes.size() / 2] ^= 0x5a;
  ts::WriteFile(path, bytes);

  // Nothing is sent again either: no blob and no manifest.
  ts::FaultProxy proxy(registry_->Port());
  auto r = Tool({"load", "--dir", dir, "--registry", proxy.Host() + "/present"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.Count("PUT", "/v2/"), 0);
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/present/test/single:v1", {"--tls-verify=false"}),
            fx_->single);

  r = Tool({"load", "--dir", dir, "--registry", proxy.Host() + "/fresh"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("blob " + layer + ": content does not match its digest"), std::string::npos) << r.err;
  EXPECT_GE(proxy.Count("PUT", "/blobs/uploads"), 1);
  EXPECT_EQ(proxy.Count("DELETE", "/blobs/uploads"), 1) << "the upload session is dropped";
  httplib::Client cli("127.0.0.1", registry_->Port());
  for (std::string what : {"/blobs/" + layer, std::string("/manifests/v1")}) {
    auto head = cli.Head(("/v2/fresh/test/single" + what).c_str());
    ASSERT_TRUE(head) << what;
    EXPECT_EQ(head->status, 404) << what;
  }
}

// A FIFO in a layout would block a plain open forever: every file of the
// layout is refused as "not a regular file" before anything is pushed. The
// tool runs with a time limit, so a run that blocks fails instead of hanging.
TEST_F(ImageToolTest, LoadRefusesFifoInLayoutWithoutBlocking) {
  const std::string ref = registry_->Host() + "/test/single:v1";
  const std::string layer = "blobs/sha256/" + fx_->single_layers[0].substr(7);
  const std::string manifest = "blobs/sha256/" + fx_->single.substr(7);
  struct Case {
    std::string name, file, message;  // message after "Error: ", with the layout directory for %s
  } cases[] = {
      {"blob", layer, "load " + ref + ": %s/" + layer + ": not a regular file"},
      {"index", "index.json", "%s/index.json: not a regular file"},
      {"manifest", manifest, "load " + ref + ": %s/" + manifest + ": not a regular file"},
  };
  httplib::Client cli("127.0.0.1", registry_->Port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp_.path() + "/" + c.name;
    ASSERT_EQ(Tool({"save", ref, "--dir", dir}).status, 0);
    const std::string path = dir + "/" + c.file;
    ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
    std::string message = c.message;
    message.replace(message.find("%s"), 2, dir);
    auto r = ts::RunProcess({kTool, "load", "--dir", dir, "--registry", registry_->Host() + "/fifo-" + c.name},
                            {.timeout_seconds = 60});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + message + "\n");
    auto head = cli.Head(("/v2/fifo-" + c.name + "/test/single/manifests/v1").c_str());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
  }
  // Saving into a layout whose index is a FIFO is refused the same way.
  const std::string dir = tmp_.path() + "/save";
  ASSERT_EQ(Tool({"save", ref, "--dir", dir}).status, 0);
  const std::string index = dir + "/index.json";
  ASSERT_EQ(::unlink(index.c_str()), 0);
  ASSERT_EQ(::mkfifo(index.c_str(), 0644), 0);
  auto r = ts::RunProcess({kTool, "save", ref, "--dir", dir}, {.timeout_seconds = 60});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + index + ": not a regular file\n");
}

TEST_F(ImageToolTest, FailuresExitNonZeroWithReason) {
  std::string dir = tmp_.path() + "/layout";
  auto r = Tool({"save", registry_->Host() + "/test/absent:v1", "--dir", dir});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("MANIFEST_UNKNOWN"), std::string::npos) << r.err;
  r = Tool({"save", registry_->Host() + "/test/multi:v2", "--dir", dir, "--platform", "linux/s390x"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("linux/s390x"), std::string::npos) << r.err;
  r = Tool({"save", "Not/A/Valid:ref", "--dir", dir});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("invalid reference"), std::string::npos) << r.err;
  r = Tool({"load", "--dir", tmp_.path() + "/nothing", "--registry", registry_->Host()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("not an OCI image layout"), std::string::npos) << r.err;
  r = Tool({"save", "127.0.0.1:1/x:y", "--dir", dir});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot reach registry"), std::string::npos) << r.err;
}

TEST_F(ImageToolTest, RetriesBusyRegistryAndDroppedBlobs) {
  ts::FaultProxy proxy(registry_->Port());
  proxy.AddRule({"GET", "/manifests/v1", ts::FaultProxy::Fault::Status503, 2});
  proxy.AddRule({"GET", fx_->single_layers[0], ts::FaultProxy::Fault::Status503, 2});
  proxy.AddRule({"GET", fx_->single_layers[1], ts::FaultProxy::Fault::DropMidBody, 1});
  std::string dir = tmp_.path() + "/layout";
  std::string ref = proxy.Host() + "/test/single:v1";
  auto r = Tool({"save", ref, "--dir", dir, "--jobs", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.Count("GET", "/manifests/v1"), 3);
  EXPECT_EQ(proxy.Count("GET", fx_->single_layers[0]), 3);
  EXPECT_EQ(proxy.Count("GET", fx_->single_layers[1]), 2);
  EXPECT_EQ(SkopeoDigest("oci:" + dir + ":" + ref), fx_->single);
  // Exactly the image's blobs, nothing partial.
  auto files = FilesUnder(dir);
  EXPECT_EQ(files.size(), 2u + 4u) << "oci-layout, index.json, manifest, config, two layers";

  // Pushing through failures: 503 on uploads and a dropped manifest answer.
  ts::FaultProxy push(registry_->Port());
  push.AddRule({"PUT", "/blobs/uploads", ts::FaultProxy::Fault::Status503, 2});
  push.AddRule({"HEAD", "/blobs/", ts::FaultProxy::Fault::Status503, 1});
  r = Tool({"load", "--dir", dir, "--registry", push.Host() + "/retry"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("docker://" + registry_->Host() + "/retry/test/single:v1", {"--tls-verify=false"}),
            fx_->single);
}

TEST(ImageToolAuth, HtpasswdLoginStoresCredentialsUsedBySave) {
  ts::RegistryServer reg({.tls = false, .user = "alice", .password = "s3cret-pw"});
  ASSERT_TRUE(reg.ok());
  ts::TempDir tmp;
  ts::Fixture fx = ts::WriteFixture(tmp.path() + "/fx", 16 * 1024, 11);
  auto p = ts::SkopeoPush(fx.dir, "single", "docker://" + reg.Host() + "/auth/single:v1",
                          {"--dest-creds", "alice:s3cret-pw"});
  ASSERT_EQ(p.status, 0) << p.err;
  std::vector<std::string> env = {"DOCKER_CONFIG=" + tmp.path() + "/cfg"};
  std::string ref = reg.Host() + "/auth/single:v1";

  auto r = Tool({"save", ref, "--dir", tmp.path() + "/a"}, env);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("requires authentication"), std::string::npos) << r.err;

  r = Login(reg.Host(), "alice", "wrong-pw", env);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"save", ref, "--dir", tmp.path() + "/a"}, env);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.find("wrong-pw"), std::string::npos);
  EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;

  // The line end that ends the password on standard input is not part of it.
  r = Login(reg.Host(), "alice", "s3cret-pw", env);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((tmp.path() + "/cfg/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((tmp.path() + "/cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto cfg = json::parse(ts::ReadFile(tmp.path() + "/cfg/config.json"));
  EXPECT_EQ(cfg["auths"].size(), 1u);
  // An empty login (as deploy may send) leaves the stored one alone.
  r = Tool({"login", reg.Host(), "-u", "", "--password-stdin"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(ts::ReadFile(tmp.path() + "/cfg/config.json")), cfg);

  r = Tool({"save", ref, "--dir", tmp.path() + "/b"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("oci:" + tmp.path() + "/b:" + ref), fx.single);
  r = Tool({"load", "--dir", tmp.path() + "/b", "--registry", reg.Host() + "/copy"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("docker://" + reg.Host() + "/copy/auth/single:v1",
                         {"--tls-verify=false", "--creds", "alice:s3cret-pw"}),
            fx.single);
}

// User information written before the host is no part of the registry: the
// login is stored under the bare host, which is what a later pull or push
// looks it up under, and neither the output nor the stored file shows it.
TEST(ImageToolAuth, LoginDropsUserInformationBeforeTheHost) {
  const struct {
    std::string given, host;
  } cases[] = {
      {"bob:secret@reg.example:5000", "reg.example:5000"},
      {"bob:secret@127.0.0.1:5000", "127.0.0.1:5000"},
      {"bob@reg.example", "reg.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ts::TempDir tmp;
    const std::string cfg = tmp.path() + "/cfg/config.json";
    auto r = Login(c.given, "alice", "pw-1", {"DOCKER_CONFIG=" + tmp.path() + "/cfg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Login stored for " + c.host + "\n");
    EXPECT_EQ(r.err, "");
    const std::string stored = ts::ReadFile(cfg);
    const json auths = json::parse(stored)["auths"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : auths.items()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<std::string>{c.host});
    EXPECT_EQ(stored.find("bob"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
  }
}

TEST(ImageToolTLS, VerifiesCertificatesUnlessInsecureIsAllowed) {
  ts::RegistryServer reg({.tls = true});
  ASSERT_TRUE(reg.ok());
  ts::TempDir tmp;
  ts::Fixture fx = ts::WriteFixture(tmp.path() + "/fx", 16 * 1024, 13);
  ASSERT_EQ(ts::SkopeoPush(fx.dir, "single", "docker://" + reg.Host() + "/tls/single:v1").status, 0);
  std::string ref = reg.Host() + "/tls/single:v1";

  // Not trusted: status 2, and the message says how to trust the authority.
  auto r = Tool({"save", ref, "--dir", tmp.path() + "/a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("set SSL_CERT_FILE to its PEM file or SSL_CERT_DIR"), std::string::npos) << r.err;
  // A password is no longer taken as an argument.
  EXPECT_NE(Tool({"login", reg.Host(), "-u", "a", "-p", "x"}).status, 0);

  // A directory of hashed certificates is trusted too.
  std::string dir = tmp.path() + "/ca-dir";
  ts::WriteFile(dir + "/registry.pem", ts::ReadFile(reg.CertFile()));
  ASSERT_EQ(ts::Run({"openssl", "rehash", dir}).status, 0);
  r = Tool({"save", ref, "--dir", tmp.path() + "/c"}, {"SSL_CERT_DIR=" + dir});
  ASSERT_EQ(r.status, 0) << r.err;

  r = Tool({"save", ref, "--dir", tmp.path() + "/a", "--allow-insecure-registry=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tool({"save", ref, "--dir", tmp.path() + "/b"}, {"SSL_CERT_FILE=" + reg.CertFile()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("oci:" + tmp.path() + "/b:" + ref), fx.single);

  r = Tool({"load", "--dir", tmp.path() + "/b", "--registry", reg.Host() + "/again"});
  EXPECT_NE(r.status, 0);
  r = Tool({"load", "--dir", tmp.path() + "/b", "--registry", reg.Host() + "/again", "--allow-insecure-registry=true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SkopeoDigest("docker://" + reg.Host() + "/again/tls/single:v1", {"--tls-verify=false"}), fx.single);
}

}  // namespace
