#include "pkg/export/cluster_export.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pkg/version/version.h"

namespace nerith::export_ {
namespace {

namespace stdfs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::string& path, const std::string& text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string pack(const std::string& name, const std::string& layer, const std::string& values) {
  json::Writer w;
  w.BeginObject();
  w.Key("name");
  w.String(name);
  w.Key("layer");
  w.String(layer);
  w.Key("version");
  w.String("1.0");
  w.Key("values");
  w.String(values);
  w.EndObject();
  return *w.Take();
}

std::string uniqueDir(const std::string& prefix) {
  std::string pattern = ::testing::TempDir() + "/" + prefix + "-XXXXXX";
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

class ProfileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs every case as a process of its own, side by side: each
    // needs a directory no other case shares.
    root_ = uniqueDir("profile-reader");
    stdfs::create_directories(root_ + "/src");
    work_ = root_ + "/work";
  }
  // Tars <root>/src/<id> and reads it with FromProfileReader.
  Result<ProfileExport> Read(const std::string& id, domain::ContentMetadata& md, const std::string& creds = "") {
    std::string tar = root_ + "/export.tar";
    EXPECT_EQ(std::system(("tar -cf " + tar + " -C " + root_ + "/src " + id).c_str()), 0);
    io::StringReader r(slurp(tar));
    return FromProfileReader(r, creds, id, work_, md);
  }
  void TearDown() override { stdfs::remove_all(root_); }
  std::string root_, work_;
};

TEST_F(ProfileReaderTest, LayersSeenImagesProviderAndAgent) {
  version::AgentModeVersion() = "v9";
  std::string xqc = R"({"metadata":{"name":"prof"},"spec":{"clusterProfileTemplates":[{"packs":[)" +
                    pack("ubuntu", "os", "pack:\n  content: {}\n") + "," +
                    pack("k3s", "k8s",
                         "pack:\n  content:\n    images:\n      - image: r/core/a:1\noptions:\n  system.uri: NA\n"
                         "zorvikPackage: container://r/zorvik/agent:v1\n") + "," +
                    pack("csi-x", "csi", "pack:\n  content:\n    images:\n      - image: r/core/b:1\n") + "," +
                    pack("web", "addon",
                         "pack:\n  content:\n    images:\n      - image: r/core/a:1\n      - image: r/app/c:1\n"
                         "    artifacts:\n      - source: http://f/x.bin\n"
                         "options:\n  system.uri: r/provider/p:1\n") + "," +
                    pack("forced", "addon", "pack:\n  content:\n    layer: core\n    images:\n      - image: r/app/d:1\n") +
                    "]}]}}";
  put(root_ + "/src/p1/xqc.json", xqc);
  domain::ContentMetadata md;
  auto pe = Read("p1", md);
  ASSERT_TRUE(pe) << pe.error().Message();
  ASSERT_EQ(md.spec.clusterProfiles.size(), 1u);
  const auto& c = md.spec.clusterProfiles[0].content;
  EXPECT_EQ(md.spec.clusterProfiles[0].name, "prof");
  EXPECT_EQ(md.spec.k8sProvider, "k3s");
  std::vector<domain::Images> want = {
      {.image = "r/core/a:1", .layer = "core"}, {.image = "r/core/b:1", .layer = "core"},
      {.image = "r/app/c:1", .layer = "app"}, {.image = "r/app/d:1", .layer = "core"}};
  EXPECT_EQ(c.images, want);
  EXPECT_EQ(c.providerImage.image, "r/provider/p:1");
  EXPECT_EQ(pe->exp->AgentImage, "r/zorvik/agent:v1");
  EXPECT_TRUE(pe->exp->AgentModeK8sImage.empty()) << "no os image host";
  ASSERT_EQ(c.artifacts.size(), 1u);
  EXPECT_EQ(c.artifacts[0].pack, "web");
  EXPECT_EQ(c.artifacts[0].layer, "");
  EXPECT_EQ(pe->exp->Artifacts[0].layer, "app");

  // A second profile lists the same image again.
  put(root_ + "/src/p2/xqc.json", R"({"metadata":{"name":"two"},"spec":{"clusterProfileTemplates":[{"packs":[)" +
                                      pack("web", "addon", "pack:\n  content:\n    images:\n      - image: r/core/a:1\n") +
                                      "]}]}}");
  ASSERT_TRUE(Read("p2", md));
  ASSERT_EQ(md.spec.clusterProfiles.size(), 2u);
  EXPECT_EQ(md.spec.clusterProfiles[1].content.images.size(), 1u);
}

TEST_F(ProfileReaderTest, PackFilesByBaseNameIndexesAndFailures) {
  put(root_ + "/src/p/profiles/a/b/pack-1.tgz", "tgz");
  put(root_ + "/src/p/profiles/a/m.yml", "kind: X\n");
  put(root_ + "/src/p/profiles/a/notes.txt", "skip");
  put(root_ + "/src/p/other/z.tgz", "outside");
  put(root_ + "/src/p/profiles/packs-metadata.json",
      R"({"packs":{"u":{"name":"nerith-upgrader","version":"4.6.20"},"w":{"name":"web","version":"1"}}})");
  domain::ContentMetadata md;
  auto pe = Read("p", md);
  ASSERT_TRUE(pe) << pe.error().Message();
  EXPECT_EQ(slurp(work_ + "/packs/pack-1.tgz"), "tgz");
  EXPECT_EQ(slurp(work_ + "/packs/manifests/m.yml"), "kind: X\n");
  EXPECT_FALSE(stdfs::exists(work_ + "/packs/z.tgz"));
  EXPECT_FALSE(stdfs::exists(work_ + "/packs/notes.txt"));
  EXPECT_EQ(pe->upgraderVersion, "4.6.20");
  EXPECT_TRUE(md.spec.clusterProfiles.empty()) << "no xqc.json, no entry";

  // An index that is not JSON, or an unreadable credentials file, fails.
  put(root_ + "/src/p/profiles/packs-metadata.json", "{broken");
  EXPECT_FALSE(Read("p", md));
  put(root_ + "/src/p/profiles/packs-metadata.json", "{}");
  EXPECT_FALSE(Read("p", md, root_ + "/missing-creds.json"));
}

// The export arrives gzip-compressed; its tar ends before the gzip trailer,
// which must still be there and match.
TEST_F(ProfileReaderTest, CutOrDamagedGzipTrailerFails) {
  put(root_ + "/src/p/profiles/a/m.yml", "kind: X\n");
  ASSERT_EQ(std::system(("tar -czf " + root_ + "/export.tgz -C " + root_ + "/src p").c_str()), 0);
  const std::string whole = slurp(root_ + "/export.tgz");
  std::string flipped = whole;
  flipped[flipped.size() - 6] ^= 0x01;  // in the CRC-32
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"whole", whole, ""},
      {"trailer cut", whole.substr(0, whole.size() - 8), "unexpected EOF"},
      {"length cut", whole.substr(0, whole.size() - 2), "unexpected EOF"},
      {"checksum damaged", flipped, "gzip: incorrect data check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringReader in(c.bytes);
    auto gz = GzipReader::Open(in);
    ASSERT_TRUE(gz) << gz.error().Message();
    domain::ContentMetadata md;
    auto pe = FromProfileReader(**gz, "", "p", work_, md);
    EXPECT_EQ(pe ? std::string() : pe.error().Message(), c.error);
  }
}

TEST(GzipReader, InflatesAndRefusesOtherStreams) {
  std::string dir = uniqueDir("gz");
  put(dir + "/plain", std::string(300000, 'x') + "end");
  ASSERT_EQ(std::system(("gzip -kf " + dir + "/plain").c_str()), 0);
  io::StringReader gz(slurp(dir + "/plain.gz"));
  auto r = GzipReader::Open(gz);
  ASSERT_TRUE(r) << r.error().Message();
  auto all = io::ReadAll(**r);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, slurp(dir + "/plain"));

  io::StringReader notGz("plain text, not gzip");
  EXPECT_FALSE(GzipReader::Open(notGz));
  // The same deflate data in the zlib wrapper instead of gzip's.
  const std::string text = slurp(dir + "/plain");
  std::string zlibbed(compressBound(text.size()), '\0');
  uLongf zlen = zlibbed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlibbed.data()), &zlen, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  zlibbed.resize(zlen);
  io::StringReader zlibIn(zlibbed);
  EXPECT_FALSE(GzipReader::Open(zlibIn));
  std::string cut = slurp(dir + "/plain.gz");
  io::StringReader truncated(cut.substr(0, cut.size() / 2));
  auto t = GzipReader::Open(truncated);
  ASSERT_TRUE(t);
  EXPECT_FALSE(io::ReadAll(**t));
}

TEST(MaskCredentials, HidesCredentialValuesInYamlAndJson) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"registry:\n  username: bob\n  password: hunter2\n", "registry:\n  username: bob\n  password: ********\n"},
      {"  - token: \"abc\"\n", "  - token: \"********\"\n"},
      {"secret: |\n  line1\n  line2\nnext: 1\n", "secret: ********\n  ********\n  ********\nnext: 1\n"},
      {R"({"auth":{"password":"p@ss","user":"u"},"apiKey":"k1"})", R"({"auth":{"password":"********","user":"u"},"apiKey":"********"})"},
      {"image: r/app:1\nsystem.uri: r/p:1\n", "image: r/app:1\nsystem.uri: r/p:1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nerith::export_
