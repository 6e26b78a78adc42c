// The cluster document from a management cluster record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pkg/export/cluster_export.h"
#include "pkg/export/xqc.h"
#include "platform/json/json.h"

namespace nerith::export_ {
namespace {

// A file that cannot be opened gives an empty string here, so a missing fixture shows up only in
// the caller's checks.
std::string Data(const std::string& name) {
  std::ifstream in(std::string(NERITH_SOURCE_DIR) + "/tests/pkg/export/testdata/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Namespace() { return "cluster-c1"; }

// Carries the export next to the error, so that a test can look at what a failed read left behind.
struct Read {
  ClusterExport exp;
  Error err;
};

// The namespace function is set outside the export object, so it is installed before the read and
// reset to null afterwards to keep it from reaching other tests.
Read ReadRecord(const std::string& json, bool keep) {
  SetClusterNamespaceFunc(&Namespace);
  Read r;
  io::StringReader in(json);
  r.err = r.exp.ReadXQC(in, keep);
  SetClusterNamespaceFunc(nullptr);
  return r;
}

std::string Indented(const v1alpha1::TarvoCluster& doc) { return *json::MarshalIndent(doc) + "\n"; }

// With NERITH_UPDATE_GOLDEN set to exactly 1 the golden file is rewritten first, and the
// comparison then reads back what was just written. The ofstream is a temporary, closed at the end
// of its statement, so the text is in the file before Data opens it.
void ExpectGolden(const std::string& got, const std::string& golden) {
  if (const char* u = std::getenv("NERITH_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(std::string(NERITH_SOURCE_DIR) + "/tests/pkg/export/testdata/" + golden) << got;
  }
  EXPECT_EQ(got, Data(golden)) << got;
}

TEST(ReadXQC, RegistryConnectClusterDocument) {
  auto r = ReadRecord(Data("xqc_registry_connect.json"), false);
  ASSERT_FALSE(r.err) << r.err.Message();
  ExpectGolden(Indented(r.exp.TarvoCluster), "xqc_registry_connect.golden.json");
  EXPECT_TRUE(r.exp.HasInClusterRegistry);
  EXPECT_EQ(r.exp.ProviderImage, "registry.example.com/provider/ubuntu:k3s-1.29");
  EXPECT_EQ(r.exp.ZorvikPackageImage, "registry.example.com/zorvik/agent:v4.6.21");
  ASSERT_EQ(r.exp.Charts.size(), 1u);
  // A chart refers to its pack as name-version, while the Packs index below is keyed as
  // prefix/name:version.
  EXPECT_EQ(r.exp.Charts[0].pack, "observability-1.2.0");
  // The index holds every pack, also those the "cluster" header dropped from
  // no template here; its entries carry the rewritten record packs.
  EXPECT_EQ(r.exp.Packs.size(), 9u);
  const auto& os = r.exp.Packs.at("edge-core/edge-native-byoi:2.1.0");
  EXPECT_EQ(os.type, "ociPack");
  EXPECT_EQ(os.server, "https://10.10.0.5:5000/tarvo-packs/content-packs");
  EXPECT_EQ(os.annotations.at("packUrl"),
            "https://10.10.0.5:5000/tarvo-packs/content-packs/edge-native-byoi-2.1.0.tar.gz");
  ASSERT_TRUE(r.exp.OstapiXqc);
  EXPECT_EQ(r.exp.OstapiXqc->metadata->annotations.at("OstrelUid"), "6601f0aa");
}

TEST(ReadXQC, LegacyHarborWithoutAddressLeavesPackUrls) {
  auto r = ReadRecord(Data("xqc_legacy_harbor.json"), false);
  ASSERT_FALSE(r.err) << r.err.Message();
  ExpectGolden(Indented(r.exp.TarvoCluster), "xqc_legacy_harbor.golden.json");
  EXPECT_TRUE(r.exp.HasInClusterRegistry);
  for (const auto& p : r.exp.TarvoCluster.spec.clusterProfileTemplate.packs) {
    EXPECT_EQ(p.server.find(":30003"), std::string::npos) << p.name;
    for (const auto& [k, v] : p.annotations) EXPECT_EQ(v.find(":30003"), std::string::npos) << p.name;
  }
}

// Reads the same record as the legacy Harbor test but with keep on, so differences come from that
// flag: here no template pack may carry a packUrl.
TEST(ReadXQC, KeepRegistries) {
  auto r = ReadRecord(Data("xqc_legacy_harbor.json"), true);
  ASSERT_FALSE(r.err) << r.err.Message();
  for (const auto& p : r.exp.TarvoCluster.spec.clusterProfileTemplate.packs) {
    EXPECT_FALSE(p.annotations.contains("packUrl")) << p.name;
    if (p.name == "cni-calico") {
      EXPECT_EQ(p.type, "helm");
      EXPECT_EQ(p.server, "https://registry.example.com");
    }
    if (p.name == "zarf-bundle") {
      EXPECT_EQ(p.type, "zarf");
      EXPECT_EQ(p.server, "nerith-registry.nerith-system.svc.cluster.local:6474/oci.example.com/bundles");
    }
  }
}

TEST(ReadXQC, FailuresKeepWhatWasDone) {
  auto bad = ReadRecord(R"({"metadata":{"name":"x"},"spec":{"clusterProfileTemplates":[{"name":"t","type":"cluster",
    "packs":[{"name":"a","layer":"os","version":"1","values":"a: 1"},{"name":"b","layer":"os","version":"1","values":"a: [1"}]}]}})",
                        false);
  ASSERT_TRUE(bad.err);
  // Pack a was added before the unclosed list in pack b's values stopped the read, so one pack
  // stays, while OstapiXqc is still unset.
  EXPECT_EQ(bad.exp.TarvoCluster.spec.clusterProfileTemplate.packs.size(), 1u);
  EXPECT_FALSE(bad.exp.OstapiXqc);
  EXPECT_TRUE(ReadRecord("{", false).err);
  auto uri = ReadRecord(R"({"spec":{"clusterProfileTemplates":[{"name":"t","packs":[{"name":"a","version":"1",
    "values":"options:\n  system.uri: 5\nzorvikPackage: container://"}]}]}})",
                        false);
  ASSERT_FALSE(uri.err) << uri.err.Message();
  EXPECT_EQ(uri.exp.ProviderImage, "");
  EXPECT_EQ(uri.exp.ZorvikPackageImage, "");
}

// The name is what follows the slash, up to the first colon. A version needs exactly one colon:
// a/b:1.0 gives 1.0, while b has none and a/b:1:2 has two, so both give an empty version.
TEST(ReadXQC, PackRefKeys) {
  struct {
    const char *key, *name, *version;
  } cases[] = {{"a/b:1.0", "b", "1.0"}, {"b", "b", ""}, {"a/b:1:2", "b", ""}};
  for (const auto& c : cases) {
    PackRef k{c.key};
    EXPECT_EQ(k.Name(), c.name) << c.key;
    EXPECT_EQ(k.Version(), c.version) << c.key;
  }
}

}  // namespace
}  // namespace nerith::export_
