/*
 * Builds clusters in memory and checks the image reference assembled from their packs. Cluster
 * wraps lists made with Pack into profile templates, and the walk over them takes the host from
 * the annotation of an os pack and the tag from the k8s pack.
 */
#include "pkg/utils/ostrel_xqc.h"

#include <gtest/gtest.h>

#include "ostapi/models/clusters.h"
#include "ostapi/models/profiles.h"
#include "pkg/version/version.h"

namespace nerith::utils {
namespace {

using models::V1ClusterProfileTemplate;
using models::V1PackRef;
using models::V1TarvoCluster;
using models::V1TarvoClusterSpec;

// Layer and name are optional so that a test can leave them absent, which is not the same as
// empty.
openapi::Ptr<V1PackRef> Pack(std::optional<std::string> layer, std::optional<std::string> name, std::string version,
                             openapi::Map<std::string> annotations = {}) {
  V1PackRef p;
  p.layer = std::move(layer);
  p.name = std::move(name);
  p.version = std::move(version);
  p.annotations = std::move(annotations);
  return openapi::Ptr<V1PackRef>::Of(std::move(p));
}

// The list of templates starts with a null entry, so every cluster built here also checks that the
// walk passes over one.
V1TarvoCluster Cluster(std::vector<openapi::List<openapi::Ptr<V1PackRef>>> profiles) {
  V1TarvoClusterSpec spec;
  spec.clusterProfileTemplates.SetPresent();
  spec.clusterProfileTemplates.push_back(nullptr);
  for (auto& packs : profiles) {
    V1ClusterProfileTemplate t;
    t.packs = std::move(packs);
    spec.clusterProfileTemplates.push_back(openapi::Ptr<V1ClusterProfileTemplate>::Of(std::move(t)));
  }
  V1TarvoCluster c;
  c.spec = openapi::Ptr<V1TarvoClusterSpec>::Of(std::move(spec));
  return c;
}

TEST(GetK8sImageFromOstrelXqc, WalksPacksLaterOnesWin) {
  if (std::string_view(version::BuildKind) == "dev") GTEST_SKIP() << "K8S_IMAGE may replace the result";
  // The first profile yields old.io and edge-k8s 1.28; the second replaces both. The null pack,
  // the cni pack and the one without a layer change nothing.
  auto c = Cluster({
      {Pack("os", "ubuntu", "22.04", {{"imageHostEndpoint", "old.io"}}), nullptr, Pack("k8s", "edge-k8s", "1.28")},
      {Pack("os", "ubuntu", "22.04", {{"imageHostEndpoint", "reg.io"}}), Pack("k8s", "edge-k3s", "1.29.5"),
       Pack("cni", "calico", "3"), Pack(std::nullopt, "x", "1")},
  });
  EXPECT_EQ(GetK8sImageFromOstrelXqc("v4.6.19", &c), "reg.io/v4.6.19/k8s:edge-k3s-1.29.5-k3s1");

  // An os pack without the annotation clears the host: no image.
  auto noHost = Cluster({{Pack("os", "ubuntu", "22.04", {{"imageHostEndpoint", "reg.io"}}),
                          Pack("k8s", "edge-rke2", "1.30.1"), Pack("os", "ubuntu", "24.04")}});
  EXPECT_EQ(GetK8sImageFromOstrelXqc("v4.6.19", &noHost), "");

  // An absent name counts as empty: the tag becomes "-1.30", which is not empty, so a reference is
  // still built.
  auto noName = Cluster({{Pack("os", "u", "1", {{"imageHostEndpoint", "h"}}), Pack("k8s", std::nullopt, "1.30")}});
  EXPECT_EQ(GetK8sImageFromOstrelXqc("m", &noName), "h/m/k8s:-1.30");

  // The type is spelled out because nullptr gives the template nothing to deduce it from.
  EXPECT_EQ(GetK8sImageFromOstrelXqc<V1TarvoCluster>("v", nullptr), "");
  V1TarvoCluster noSpec;
  EXPECT_EQ(GetK8sImageFromOstrelXqc("v", &noSpec), "");
}

}  // namespace
}  // namespace nerith::utils
