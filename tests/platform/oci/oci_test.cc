/*
 * Checks the image library from its text parsers up to a live registry client. References,
 * digests, loopback hosts, platforms and load targets are parsed from literals; layouts and
 * credentials are written to temporary directories, then changed behind the library's back to
 * reach states it would not write itself. The last test runs an HTTP server on a second thread and
 * lets the client log in to it. Calls that return only an error are true on failure, so
 * ASSERT_FALSE there means success, while calls that return a value are true on success.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <httplib.h>

#include "tests/support/http_server.h"

#include "platform/oci/credentials.h"
#include "platform/oci/registry.h"
#include "platform/oci/digest.h"
#include "platform/oci/image.h"
#include "platform/oci/layout.h"
#include "platform/oci/manifest.h"
#include "platform/oci/reference.h"
#include "platform/oci/transport.h"
#include "tests/support/support.h"

namespace oci = nerith::oci;
using nlohmann::json;

namespace {

using Tmp = nerith::testsupport::TempDir;
using nerith::testsupport::ReadFile;

// The first part counts as a registry when it has a dot or a colon or is localhost, so
// reg:5000/a/b/c names a host but user/app is a docker.io repository. A single-part docker.io name
// gains library/, and latest is filled in only when there is neither tag nor digest.
TEST(Reference, ParsesWithDefaults) {
  const std::string d = "sha256:" + std::string(64, 'a');
  struct Case {
    std::string in, registry, repo, tag, digest;
  } cases[] = {
      {"nginx", "docker.io", "library/nginx", "latest", ""},
      {"nginx:1.25", "docker.io", "library/nginx", "1.25", ""},
      {"docker.io/library/nginx:1.25", "docker.io", "library/nginx", "1.25", ""},
      {"index.docker.io/bitnami/redis", "docker.io", "bitnami/redis", "latest", ""},
      {"user/app", "docker.io", "user/app", "latest", ""},
      {"reg:5000/a/b/c:v1", "reg:5000", "a/b/c", "v1", ""},
      {"localhost/app", "localhost", "app", "latest", ""},
      {"quay.io/x/y@" + d, "quay.io", "x/y", "", d},
      {"gcr.io/x/y:1.0@" + d, "gcr.io", "x/y", "1.0", d},
      {"127.0.0.1:5000/ns/img:t", "127.0.0.1:5000", "ns/img", "t", ""},
  };
  for (const auto& c : cases) {
    auto r = oci::ParseReference(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->registry, c.registry) << c.in;
    EXPECT_EQ(r->repository, c.repo) << c.in;
    EXPECT_EQ(r->tag, c.tag) << c.in;
    EXPECT_EQ(r->digest, c.digest) << c.in;
  }
  EXPECT_EQ(oci::ParseReference("nginx")->String(), "docker.io/library/nginx:latest");
  // The name users write and the host that answers API requests differ for docker.io.
  EXPECT_EQ(oci::RegistryAPIHost("docker.io"), "registry-1.docker.io");
  // Each text breaks one rule: empty, upper-case repository, empty path part, short digest,
  // another algorithm, tag starting with a dash, upper-case hex digits, and a parent step in the
  // path.
  for (const std::string& bad : std::vector<std::string>{"", "UPPER/case", "a//b", "x@sha256:abc", "x@md5:" + std::string(32, 'a'), "x:-bad",
                          "x@sha256:" + std::string(64, 'A'), "x/../y"}) {
    EXPECT_FALSE(oci::ParseReference(bad)) << bad;
  }
}

TEST(Digest, OnlyWellFormedSha256) {
  EXPECT_TRUE(oci::IsValidDigest(oci::DigestOf("x")));
  // A fixed value pins the hash and its lower-case form; the check above only shows that DigestOf
  // and IsValidDigest agree with each other.
  EXPECT_EQ(oci::DigestOf(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The last entry has the full 64 characters after the prefix but ends in a slash, so checking
  // the length alone would let it through. The sha512 one has 64 good hex digits under the wrong
  // algorithm.
  for (const std::string& bad : std::vector<std::string>{"sha256:" + std::string(63, 'a'), "sha256:../../../../etc/passwd", "sha512:" + std::string(64, 'a'),
                          "sha256:" + std::string(63, 'a') + "/"}) {
    EXPECT_FALSE(oci::IsValidDigest(bad)) << bad;
  }
}

TEST(Transport, LoopbackHosts) {
  for (auto h : {"127.0.0.1", "127.0.0.1:5000", "127.1.2.3:80", "localhost", "LOCALHOST:5000", "[::1]:5000", "::1"}) {
    EXPECT_TRUE(oci::http::IsLoopbackHost(h)) << h;
  }
  // Names that merely begin with a loopback address or with localhost belong to other hosts, so
  // the match must cover the whole host and not a prefix.
  for (auto h : {"128.0.0.1", "127.0.0.1.evil.com", "localhost.evil.com", "10.0.0.1:5000", "[::2]:5000", "reg"}) {
    EXPECT_FALSE(oci::http::IsLoopbackHost(h)) << h;
  }
}

TEST(Manifest, ParsesBothMediaTypeFamiliesAndSelectsPlatform) {
  std::string d1 = oci::DigestOf("1"), d2 = oci::DigestOf("2"), d3 = oci::DigestOf("3");
  json idx = {{"schemaVersion", 2},
              {"mediaType", "application/vnd.docker.distribution.manifest.list.v2+json"},
              {"manifests",
               {{{"digest", d1}, {"size", 1}, {"platform", {{"os", "linux"}, {"architecture", "arm"}, {"variant", "v6"}}}},
                {{"digest", d2}, {"size", 1}, {"platform", {{"os", "linux"}, {"architecture", "arm"}, {"variant", "v7"}}}},
                {{"digest", d3}, {"size", 1}, {"platform", {{"os", "linux"}, {"architecture", "amd64"}}}}}}};
  // Nothing is given as the served type, so the mediaType in the body decides that this is an
  // index.
  auto m = oci::ParseManifest(idx.dump(), "");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(m->is_index);
  // The two arm entries differ only in their variant and v7 comes second, so taking the first
  // match on system and architecture would return d1.
  EXPECT_EQ(oci::SelectPlatform(*m, *oci::ParsePlatform("linux/arm/v7"))->digest, d2);
  EXPECT_EQ(oci::SelectPlatform(*m, *oci::ParsePlatform("linux/amd64"))->digest, d3);
  // No entry is for arm64, and neither the arm nor the amd64 one is offered in its place.
  EXPECT_FALSE(oci::SelectPlatform(*m, *oci::ParsePlatform("linux/arm64")));
  EXPECT_FALSE(oci::ParsePlatform("linux"));

  // The body names no media type here, so the type must come from the served one, with its charset
  // parameter cut off.
  json img = {{"schemaVersion", 2},
              {"config", {{"digest", d1}, {"size", 1}}},
              {"layers", {{{"digest", d2}, {"size", 1}}}}};
  m = oci::ParseManifest(img.dump(), "application/vnd.docker.distribution.manifest.v2+json; charset=utf-8");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->media_type, oci::kDockerManifest);
  EXPECT_EQ(m->layers.size(), 1u);
  img["layers"][0]["digest"] = "sha256:../../x";
  EXPECT_FALSE(oci::ParseManifest(img.dump(), ""));
  EXPECT_FALSE(oci::ParseManifest(R"({"schemaVersion":1,"fsLayers":[]})", "application/vnd.docker.distribution.manifest.v1+prettyjws"));
}

TEST(Layout, AddsImagesWithoutDuplicatesAndRefusesBadContent) {
  Tmp tmp;
  std::string dir = tmp.path() + "/layout";
  auto l = oci::Layout::Create(dir);
  ASSERT_TRUE(l) << l.error().Message();
  // Compared byte for byte, so a change of spacing in the written file fails too.
  EXPECT_EQ(ReadFile(dir + "/oci-layout"), "{\"imageLayoutVersion\":\"1.0.0\"}");
  std::string a = "manifest a", b = "manifest b";
  ASSERT_FALSE(l->WriteBlob(oci::DigestOf(a), a));
  ASSERT_FALSE(l->WriteBlob(oci::DigestOf(b), b));
  EXPECT_TRUE(l->WriteBlob(oci::DigestOf(a), b)) << "content must match its digest";
  // The digest becomes a file name, so a malformed one must be refused before any path is made
  // from it.
  EXPECT_TRUE(l->WriteBlob("sha256:../../escape", a));

  // The digest and size are true of the bytes, so entries differ only in content and name.
  auto entry = [](const std::string& bytes, const std::string& name) {
    oci::Descriptor d;
    d.media_type = std::string(oci::kOCIManifest);
    d.digest = oci::DigestOf(bytes);
    d.size = static_cast<int64_t>(bytes.size());
    d.annotations[std::string(oci::kRefNameAnnotation)] = name;
    return d;
  };
  ASSERT_FALSE(l->AddToIndex(entry(a, "reg/x:1")));
  ASSERT_FALSE(l->AddToIndex(entry(b, "reg/y:1")));
  ASSERT_FALSE(l->AddToIndex(entry(a, "reg/x:1")));   // again: no change
  ASSERT_FALSE(l->AddToIndex(entry(a, "reg/z:1")));   // same content, second name
  // A name stands for one entry at a time, so x:1 leaves manifest a. Its old entry goes and the
  // new one is added at the end, which turns the order x, y, z into y, z, x.
  ASSERT_FALSE(l->AddToIndex(entry(b, "reg/x:1")));   // the name moved
  auto idx = l->Index();
  ASSERT_TRUE(idx);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : *idx) got.emplace_back(d.annotations.at(std::string(oci::kRefNameAnnotation)), d.digest);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"reg/y:1", oci::DigestOf(b)}, {"reg/z:1", oci::DigestOf(a)}, {"reg/x:1", oci::DigestOf(b)}}));

  // Reopening keeps what is there; a blob that is a symbolic link is not read.
  ASSERT_TRUE(oci::Layout::Create(dir));
  // Three entries, as before: the second Create did not reset the index.
  EXPECT_EQ(oci::Layout::Open(dir)->Index()->size(), 3u);
  std::string c = "manifest c";
  std::string outside = dir + "/../outside";
  std::ofstream(outside) << c;
  // The link has the right name and leads to bytes that match the digest, so being a link is the
  // only reason left to refuse it.
  std::string link = dir + "/blobs/sha256/" + std::string(oci::DigestHex(oci::DigestOf(c)));
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_FALSE(l->HasBlob(oci::DigestOf(c)));
  EXPECT_FALSE(l->ReadBlob(oci::DigestOf(c)));
  // Both good and refused writes came before this, and none may leave a temporary file behind.
  for (const auto& e : std::filesystem::directory_iterator(dir + "/blobs/sha256")) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  }
  // Open needs an existing layout; only Create makes one.
  EXPECT_FALSE(oci::Layout::Open(dir + "/../nothing-here"));
}

// A blob is checked as it is read: only the read that reaches the end of
// wrong content fails, and it hands out none of those bytes.
TEST(Layout, BlobReaderChecksContentAsItReads) {
  Tmp tmp;
  auto l = oci::Layout::Create(tmp.path() + "/layout");
  ASSERT_TRUE(l) << l.error().Message();
  const std::string good = "0123456789";
  ASSERT_FALSE(l->WriteBlob(oci::DigestOf(good), good));
  oci::Descriptor d;
  d.digest = oci::DigestOf(good);
  d.size = static_cast<int64_t>(good.size());

  // Read in pieces, started over once, and read to the end.
  auto r = l->OpenBlob(d);
  ASSERT_TRUE(r) << r.error().Message();
  // Four bytes at a time over ten bytes of content gives reads of 4, 4 and 2.
  char buf[4];
  EXPECT_EQ((*r)->ReadAt(0, buf, 4).value_or(0), 4u);
  // Offset 0 starts the reader over, hash included; otherwise these four bytes would be counted
  // twice and the digest could not match at the end.
  EXPECT_EQ((*r)->ReadAt(0, buf, 4).value_or(0), 4u);
  EXPECT_EQ((*r)->ReadAt(4, buf, 4).value_or(0), 4u);
  // After the read at 4 the next offset is 8. Offset 2 is neither that nor 0, so it fails, and the
  // read at 8 below shows that the position was kept.
  EXPECT_FALSE((*r)->ReadAt(2, buf, 4)) << "a read out of order";
  EXPECT_EQ((*r)->ReadAt(8, buf, 4).value_or(0), 2u);
  EXPECT_TRUE((*r)->Verified());
  // Reading at the end gives 0 bytes, not an error. The fallback is 1 here so that an error cannot
  // pass for the expected 0.
  EXPECT_EQ((*r)->ReadAt(10, buf, 4).value_or(1), 0u);

  // The same bytes changed after the size check.
  const std::string path = l->BlobPath(d.digest);
  r = l->OpenBlob(d);
  ASSERT_TRUE(r);
  // Opening for both reading and writing keeps the file from being emptied: it is overwritten in
  // place at the same 10 bytes, and only the last two differ.
  std::ofstream(path, std::ios::in | std::ios::out) << "01234567xx";
  // The first eight bytes are handed out, because the mismatch cannot be known before the whole
  // content has been hashed.
  EXPECT_EQ((*r)->ReadAt(0, buf, 4).value_or(0), 4u);
  EXPECT_EQ((*r)->ReadAt(4, buf, 4).value_or(0), 4u);
  const std::string mismatch = "blob " + d.digest + ": content does not match its digest";
  auto last = (*r)->ReadAt(8, buf, 4);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().Message(), mismatch);
  // The failure sticks: asking again gives the same error.
  EXPECT_EQ((*r)->Verify().Message(), mismatch);
  EXPECT_FALSE((*r)->Verified());

  // A file cut short after the size check, and empty content of another digest.
  r = l->OpenBlob(d);
  ASSERT_TRUE(r);
  ASSERT_EQ(::truncate(path.c_str(), 3), 0);
  EXPECT_EQ((*r)->Verify().Message(), "blob " + d.digest + ": the file ended after 3 of its 10 bytes");
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // Size 0 now agrees with the emptied file, so the size check passes. With no bytes to read, the
  // digest has to be compared when the blob is opened.
  d.size = 0;
  auto empty = l->OpenBlob(d);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), mismatch);
}

// The first slash splits host from prefix and a trailing slash is dropped; a host alone gives an
// empty prefix. A scheme or an upper-case prefix is refused.
TEST(LoadTarget, SplitsHostAndPath) {
  auto t = oci::ParseLoadTarget("reg:5000/mirror/sub/");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->registry, "reg:5000");
  EXPECT_EQ(t->prefix, "mirror/sub");
  EXPECT_EQ(oci::ParseLoadTarget("reg.local")->prefix, "");
  EXPECT_FALSE(oci::ParseLoadTarget("https://reg:5000"));
  EXPECT_FALSE(oci::ParseLoadTarget("reg:5000/UPPER"));
}

// Puts the temporary directory first in PATH, so that a credential helper written there is found
// by name. PATH belongs to the whole process, so TearDown puts the old value back for later tests.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    // getenv returns null for an unset variable, and a string must not be built from null.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    std::string path = dir_ + ":" + old_path_;
    setenv("PATH", path.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  Tmp tmp_;
  std::string dir_, old_path_;
};

TEST_F(CredentialsTest, StoresPrivatelyAndLooksUpAuthsAndHelpers) {
  std::string cfg = dir_ + "/docker/config.json";
  // The docker directory does not exist yet, so the call has to create it as well as the file. The
  // colon in the password must survive storing and looking up.
  ASSERT_FALSE(oci::StoreCredentials(cfg, "reg:5000", "u1", "p:w"));
  struct stat st;
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  // The mask keeps the permission bits only: the file and its directory are open to their owner
  // and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/docker").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_FALSE(oci::StoreCredentials(cfg, "docker.io", "hub", "hp"));
  auto e = oci::LookupCredentials(cfg, "reg:5000");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->username, "u1");
  EXPECT_EQ(e->password, "p:w");
  EXPECT_EQ(oci::LookupCredentials(cfg, "docker.io")->username, "hub");
  // Docker keeps its hub login under this older address, so docker.io must be stored there for
  // both tools to share the file.
  EXPECT_TRUE(json::parse(ReadFile(cfg))["auths"].contains("https://index.docker.io/v1/"));
  // Having no login is an ordinary answer, an empty entry and not an error, and the same goes for
  // a missing file.
  EXPECT_TRUE(oci::LookupCredentials(cfg, "other:1")->Empty());
  EXPECT_TRUE(oci::LookupCredentials(dir_ + "/none.json", "reg:5000")->Empty());

  // Helpers: credHelpers for one host, credsStore for the rest.
  std::ofstream(dir_ + "/docker-credential-fake")
      << "#!/bin/sh\nread host\n"
         "if [ \"$host\" = \"helped:1\" ]; then echo '{\"Username\":\"hu\",\"Secret\":\"hs\"}'; exit 0; fi\n"
         "echo 'credentials not found in native keychain'; exit 1\n";
  chmod((dir_ + "/docker-credential-fake").c_str(), 0755);
  json j = json::parse(ReadFile(cfg));
  // A helper's name is appended to docker-credential- to form the program to run, so a name
  // holding a path must be refused.
  j["credHelpers"] = {{"helped:1", "fake"}, {"evil:1", "../../bin/sh"}};
  j["credsStore"] = "fake";
  std::ofstream(cfg) << j.dump();
  e = oci::LookupCredentials(cfg, "helped:1");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->username, "hu");
  EXPECT_EQ(e->password, "hs");
  EXPECT_EQ(oci::LookupCredentials(cfg, "reg:5000")->username, "u1") << "file entry before the store";
  // The store's helper is asked, prints that nothing was found and exits with 1. That one failure
  // is read as having no login.
  EXPECT_TRUE(oci::LookupCredentials(cfg, "unknown:1")->Empty());
  EXPECT_FALSE(oci::LookupCredentials(cfg, "evil:1"));
  std::ofstream(cfg) << "{not json";
  EXPECT_FALSE(oci::LookupCredentials(cfg, "reg:5000"));
  // Adding an entry means keeping the others, which cannot be done when the file does not parse.
  EXPECT_TRUE(oci::StoreCredentials(cfg, "reg:5000", "u", "p")) << "a broken file is not overwritten";
}

// A registry that hands out Bearer tokens from its own token service.
TEST(Registry, BearerTokenFromChallenge) {
  httplib::Server srv;
  srv.set_keep_alive_max_count(1);
  // The handler below captures this by reference, because the challenge must name a port that is
  // known only after binding.
  int port = 0;
  std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"digest":")" +
                         oci::DigestOf("c") + R"(","size":1},"layers":[]})";
  std::string seen_scope, seen_service;
  // Keeps what the client asked for, to compare it with the challenge, and gives a token only for
  // the right name and password.
  srv.Get("/token", [&](const httplib::Request& req, httplib::Response& res) {
    seen_scope = req.get_param_value("scope");
    seen_service = req.get_param_value("service");
    if (req.get_header_value("Authorization") != "Basic dTpw") {  // u:p
      res.status = 401;
      return;
    }
    res.set_content(R"({"access_token":"tok-123"})", "application/json");
  });
  // Without the token a request gets 401 and a challenge naming the token service. The client is
  // expected to fetch a token there and repeat the request with it.
  srv.Get(R"(/v2/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer tok-123") {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Bearer realm=\"http://127.0.0.1:" + std::to_string(port) +
                                             "/token\",service=\"test-registry\",scope=\"repository:ns/app:pull\"");
      return;
    }
    if (req.path == "/v2/") return;
    res.set_content(manifest, "application/vnd.oci.image.manifest.v1+json");
  });
  nerith::testsupport::BindExclusively(srv);
  // The port is stored before the thread starts, so the handlers read a settled value.
  port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string host = "127.0.0.1:" + std::to_string(port);

  oci::ClientOptions good;
  good.credentials = oci::AuthEntry{"u", "p", ""};
  oci::Registry reg(host, good);
  // One call covers the whole exchange: refused request, token request with Basic credentials,
  // then the same request with the Bearer token.
  auto m = reg.GetManifest("ns/app", "v1");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->bytes, manifest);
  EXPECT_EQ(seen_scope, "repository:ns/app:pull");
  EXPECT_EQ(seen_service, "test-registry");
  EXPECT_FALSE(reg.CheckLogin());

  oci::ClientOptions bad;
  bad.credentials = oci::AuthEntry{"u", "secret-wrong", ""};
  oci::Registry reg2(host, bad);
  auto m2 = reg2.GetManifest("ns/app", "v1");
  ASSERT_FALSE(m2);
  EXPECT_TRUE(m2.error().Is(oci::kUnauthorized));
  // Error texts end up in logs and on screens, so the password must not appear in one.
  EXPECT_EQ(m2.error().Message().find("secret-wrong"), std::string::npos);
  EXPECT_TRUE(reg2.CheckLogin());
  // Stopping makes listen_after_bind return; without it the join would wait for ever.
  srv.stop();
  t.join();
}

}  // namespace
