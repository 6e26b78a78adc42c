// The update rules of the MAAS kinds (the generated hooks accept creation
// and deletion): an update is refused, as a bad request naming the first
// broken rule only, when it changes what is fixed after creation.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/k8s/errors.h"
#include "providers/maas/maascluster_types.h"
#include "providers/maas/maasmachine_types.h"

namespace nerith::maas::v1beta1 {

namespace {

// A minimum as the refusals show it; an absent one as "nil".
std::string Shown(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "nil"; }

// The rules of a machine spec, old value first in each message; `what`
// names the kind ("maas machine", "maas machine template"). The minimums
// compare by presence first: two absent ones are equal, a presence change
// is a change.
Error SpecUpdate(const MaasMachineSpec& now, const MaasMachineSpec& was, std::string_view what) {
  if (now.image != was.image) {
    return k8s::NewBadRequest(fmt::format("{} image change is not allowed, old={}, new={}", what, was.image, now.image));
  }
  if (now.minCPU != was.minCPU) {
    return k8s::NewBadRequest(fmt::format("{} min cpu count change is not allowed, old={}, new={}", what,
                                          Shown(was.minCPU), Shown(now.minCPU)));
  }
  if (now.minMemoryInMB != was.minMemoryInMB) {
    return k8s::NewBadRequest(fmt::format("{} min memory change is not allowed, old={} MB, new={} MB", what,
                                          Shown(was.minMemoryInMB), Shown(now.minMemoryInMB)));
  }
  return {};
}

}  // namespace

// --- MaasCluster -------------------------------------------------------------

Error MaasCluster::ValidateUpdate(const k8s::Object* old) const {
  MaasClusterLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const MaasCluster*>(old);
  if (!was) return k8s::WrongKind("a MaasCluster", old);
  if (spec.dnsDomain != was->spec.dnsDomain) return k8s::NewBadRequest("changing cluster DNS Domain not allowed");
  return {};
}

// --- MaasMachine -------------------------------------------------------------

Error MaasMachine::ValidateUpdate(const k8s::Object* old) const {
  MaasMachineLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const MaasMachine*>(old);
  if (!was) return k8s::WrongKind("a MaasMachine", old);
  return SpecUpdate(spec, was->spec, "maas machine");
}

// --- MaasMachineTemplate -----------------------------------------------------

Error MaasMachineTemplate::ValidateUpdate(const k8s::Object* old) const {
  MaasMachineTemplateLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const MaasMachineTemplate*>(old);
  if (!was) return k8s::WrongKind("a MaasMachineTemplate", old);
  return SpecUpdate(spec.template_.spec, was->spec.template_.spec, "maas machine template");
}

}  // namespace nerith::maas::v1beta1
