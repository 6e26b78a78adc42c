/*
 * Converts a pod volume between its record and JSON, with one fixed key list driving both
 * directions. ReadFields fills the source map and WriteFields emits it; ReadJson and WriteJson
 * wrap these two for a volume that is a JSON object of its own.
 */
#include "platform/k8s/volume.h"

namespace nerith::k8s {

const std::vector<std::string_view>& Volume::SourceKeys() {
  static const std::vector<std::string_view> keys = {
      "hostPath", "emptyDir", "gcePersistentDisk", "awsElasticBlockStore", "gitRepo", "secret", "nfs", "iscsi",
      "glusterfs", "persistentVolumeClaim", "rbd", "flexVolume", "cinder", "cephfs", "flocker", "downwardAPI", "fc",
      "azureFile", "configMap", "vsphereVolume", "quobyte", "azureDisk", "photonPersistentDisk", "projected",
      "portworxVolume", "scaleIO", "storageos", "csi", "ephemeral", "image"};
  return keys;
}

void Volume::WriteFields(json::ObjectWriter& o) const {
  o.Field("name", name);
  // Walking the key list instead of the map gives the published order, not the map's alphabetical
  // one, and leaves out entries under unlisted keys.
  for (std::string_view k : SourceKeys()) {
    auto it = source.find(std::string(k));
    if (it != source.end() && !it->second.IsNull()) o.Field(k, it->second);
  }
}

Error Volume::ReadFields(const json::ObjectReader& r, bool* found) {
  if (found && r.Get("name")) *found = true;
  if (auto e = r.Read("name", name)) return e;
  for (std::string_view k : SourceKeys()) {
    const json::Value* v = r.Get(k);
    if (!v) continue;
    if (found) *found = true;
    // A null clears what an earlier read left, while an absent key keeps it; a null still counts
    // as found.
    if (v->IsNull()) {
      source.erase(std::string(k));
    } else {
      source[std::string(k)] = *v;
    }
  }
  return {};
}

void Volume::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  WriteFields(o);
}

Error Volume::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "Volume");
  if (!r) return r.error();
  return ReadFields(*r);
}

}  // namespace nerith::k8s
