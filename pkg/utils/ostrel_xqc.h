// The agent-mode Kubernetes image of a management cluster record.
//
// A template over the record type so that this package does not depend on
// the generated API models; callers pass a models::V1TarvoCluster (from
// "ostapi/models/clusters.h", with "ostapi/models/profiles.h" for its packs).
#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/naming.h"

namespace nerith::utils {

// host/middle/k8s:tag, where the host is the "imageHostEndpoint" annotation of
// the last pack of layer "os" and the tag comes from the last pack of layer
// "k8s" (GetK8sImageTag of its name and version). Absent records, templates
// and packs are skipped. Empty when the cluster or its spec is absent, or
// when GetK8sImage cannot form the reference.
template <typename Cluster>
std::string GetK8sImageFromOstrelXqc(std::string_view middle, const Cluster* cluster) {
  if (!cluster || !cluster->spec) return "";
  std::string host;
  std::string tag;
  for (const auto& tpl : cluster->spec->clusterProfileTemplates) {
    if (!tpl) continue;
    for (const auto& pack : tpl->packs) {
      if (!pack) continue;
      const std::string layer = pack->layer.value_or("");
      if (layer == "os") {
        auto it = pack->annotations.find("imageHostEndpoint");
        host = it == pack->annotations.end() ? std::string() : it->second;
      } else if (layer == "k8s") {
        tag = GetK8sImageTag(pack->name.value_or(""), pack->version);
      }
    }
  }
  return GetK8sImage(host, middle, tag);
}

}  // namespace nerith::utils
