/*
 * Tests the wrappers around the cluster record and its packs, above all the conversion into one
 * merged document by NerithXqc. The conversion orders the record's profile templates, joins their
 * packs under one core template and adds annotations and secret references to them. Overrides are
 * functions applied to an options record, and they take precedence over values from the cluster or
 * the pack.
 */
#include <gtest/gtest.h>

#include "dovrin/tarvo/tarvo.h"

namespace nerith::tarvo {
namespace {

models::V1TarvoCluster Cluster(const std::string& json) {
  models::V1TarvoCluster c;
  EXPECT_FALSE(c.UnmarshalBinary(json));
  return c;
}

TEST(Tarvo, PackAccessors) {
  // Hyphens, underscores and dots are dropped from the pack name. A name made of nothing else
  // leaves the bare prefix.
  EXPECT_EQ(OstrelXQC::GetManifestSecretName("my-pack_v1.2"), "manifests-mypackv12");
  EXPECT_EQ(OstrelXQC::GetManifestSecretName("-_."), "manifests-");
  models::V1PackRef p;
  p.type = "oci";
  EXPECT_EQ(OstrelPackRef(p).Type(), "oci");
  p.annotations = {{"ociRegistryProviderType", "zarf"}};
  EXPECT_EQ(OstrelPackRef(p).Type(), "oci");
  // Only the provider type "pack" changes the reported type; "zarf" above leaves it as "oci".
  p.annotations = {{"ociRegistryProviderType", "pack"}};
  p.server = "own";
  EXPECT_EQ(OstrelPackRef(p).Type(), "ociPack");
  auto r = OstrelPackRef(p).NerithPackRef({[](Overrides& o) { o.packRefRegistryEndpoint = "elsewhere"; }});
  EXPECT_EQ(r.server, "elsewhere");
  EXPECT_EQ(r.type, "ociPack");
  // Layers are compared with whole entries of the comma-separated list, so "k" does not match
  // "k8s".
  EXPECT_TRUE(PackLayer{"os,k8s"}.Is("k8s"));
  EXPECT_FALSE(PackLayer{"os,k8s"}.Is("k"));
  EXPECT_TRUE(PackLayer{""}.Is(""));
  EXPECT_FALSE(PackLayer{"os"}.OneOf({}));
  EXPECT_TRUE(PackLayer{"os"}.OneOf({"k8s", "os"}));
}

// The templates end up as X, Y, A, B: core types first, then add-ons by name. Y is the second core
// header and starts the pack list anew, which drops x and leaves y, a-1 and b under type infra and
// version 7.
TEST(Tarvo, ConversionOrdersTemplatesAndDropsPacksBeforeACoreHeader) {
  OstrelXQC x(Cluster(R"({"metadata":{"name":"c","namespace":"ns","uid":"u1"},
    "status":{"xqcApply":{"xqcHash":"h","xqcInfraHash":"ih"}},
    "spec":{"clusterProfileTemplates":[
     {"name":"B","type":"add-on","packs":[{"name":"b","layer":"addon","version":"1"}]},
     {"name":"X","type":"cluster","version":4,"packs":[{"name":"x","layer":"k8s","version":"1"}]},
     {"name":"A","type":"add-on","packs":[{"name":"a-1","layer":"addon","version":"2","type":"manifest"}]},
     {"name":"Y","type":"infra","cloudType":"edge-native","version":7,"packs":[{"name":"y","layer":"os","version":"3"}]}]}})"));
  auto doc = x.NerithXqc(false, {[](Overrides& o) { o.clusterNamespace = "other"; }});
  EXPECT_EQ(doc.spec.clusterProfileTemplate.type, "infra");
  EXPECT_EQ(doc.spec.clusterProfileTemplate.version, 7);
  std::vector<std::string> names;
  for (const auto& p : doc.spec.clusterProfileTemplate.packs) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"y", "a-1", "b"}));
  EXPECT_EQ(doc.metadata.namespace_, "other");
  // The namespace override reaches the manifest secret as well as the metadata, since the two must
  // agree for the reference to resolve.
  EXPECT_EQ(doc.spec.clusterProfileTemplate.packs[1].attachManifests->namespace_, "other");
  EXPECT_EQ(doc.spec.clusterProfileTemplate.packs[1].attachManifests->name, "manifests-a1");
  // The path is made of template name, pack name and version.
  EXPECT_EQ(doc.spec.clusterProfileTemplate.packs[0].annotations.at("packUrl"),
            std::string(kInClusterRegistryAddress) + "/Y/y:3");
  EXPECT_EQ(doc.metadata.annotations.at("nerith.io/xqc-hash"), "h");
  EXPECT_EQ(doc.metadata.annotations.at("OstrelUid"), "u1");
  EXPECT_EQ(x.Hash(), "h");
  EXPECT_EQ(x.ClusterProfileTemplates()[0]->Name(), "X") << "the record's templates are ordered in place";

  OstrelXQC keep(Cluster(R"({"spec":{"clusterProfileTemplates":[{"name":"T","type":"cluster","packs":[{"name":"p","version":"1"}]}]}})"));
  // With true as the first argument, the packs do not get the packUrl and packVersion annotations.
  auto kept = keep.NerithXqc(true);
  EXPECT_FALSE(kept.spec.clusterProfileTemplate.packs.at(0).annotations.contains("packUrl"));
  EXPECT_FALSE(kept.spec.clusterProfileTemplate.packs.at(0).annotations.contains("packVersion"));
}

}  // namespace
}  // namespace nerith::tarvo
