// Defaulting and validation of the pod presets. Every entry goes to the
// kind's own logger at info level.
#include <string>
#include <vector>

#include "fennic/api/v1alpha1/podpreset_types.h"

namespace nerith::fennic::v1alpha1 {

namespace {

constexpr const char* kReplace = "replace";

// Gives every environment entry without merge metadata the default one;
// entries that have metadata keep it as it is.
template <class Spec>
void defaultEnv(Spec& spec, const k8s::NamedLogger& log) {
  if (!spec.env) return;
  for (Env& e : *spec.env) {
    log.Info("seeing metadata", "metadata", e.metadata);
    if (!e.metadata) e.metadata = EnvVarMetadata{"single", "", kReplace};
  }
}

// The merge strategy of an entry; an entry without metadata has the empty
// one, which the checks refuse like any other.
const std::string& strategyOf(const std::optional<BaseMetadata>& m) {
  static const std::string none;
  return m ? m->merge_strategy : none;
}

Error validateStrategies(const PodPresetSpec& spec) {
  for (const Volume& v : spec.volumes) {
    if (strategyOf(v.metadata) != kReplace) {
      return Error::Format("volme metadata doesn't support strategy: {}, supported: {}", strategyOf(v.metadata),
                           kReplace);
    }
  }
  for (const VolumeMount& m : spec.volumeMounts) {
    if (strategyOf(m.metadata) != kReplace) {
      return Error::Format("volme mounts metadata doesn't support strategy: {}, supported: {}",
                           strategyOf(m.metadata), kReplace);
    }
  }
  return {};
}

}  // namespace

void PodPreset::Default() {
  PodPresetLog().Info("default", "name", metadata.name);
  defaultEnv(spec, PodPresetLog());
}

Error PodPreset::ValidateCreate() const {
  PodPresetLog().Info("validate create", "name", metadata.name);
  return validateStrategies(spec);
}

Error PodPreset::ValidateUpdate(const k8s::Object*) const {
  PodPresetLog().Info("validate update", "name", metadata.name);
  return validateStrategies(spec);
}

Error PodPreset::ValidateDelete() const {
  PodPresetLog().Info("validate delete", "name", metadata.name);
  return {};
}

void ClusterPodPreset::Default() {
  // Environment values commonly hold credentials: only the names and the
  // count are logged.
  std::vector<std::string> names;
  if (spec.env) {
    for (const Env& e : *spec.env) names.push_back(e.name);
  }
  ClusterPodPresetLog().Info("seeing clusterPodPreset", "name", metadata.name, "env", names, "count", names.size());
  defaultEnv(spec, ClusterPodPresetLog());
}

Error ClusterPodPreset::ValidateCreate() const {
  ClusterPodPresetLog().Info("validate create", "name", metadata.name);
  return {};
}

Error ClusterPodPreset::ValidateUpdate(const k8s::Object*) const {
  ClusterPodPresetLog().Info("validate update", "name", metadata.name);
  return {};
}

Error ClusterPodPreset::ValidateDelete() const {
  ClusterPodPresetLog().Info("validate delete", "name", metadata.name);
  return {};
}

}  // namespace nerith::fennic::v1alpha1
