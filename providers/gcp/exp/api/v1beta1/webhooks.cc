// The webhook rules of the managed kinds: the defaulting of a control
// plane's GKE name, the length of GKE names, the fields that never change,
// the release channel an autopilot cluster needs and a node pool's
// autoscaling bounds. Every hook logs first; the rules of a hook are all
// checked and reported together.
#include <fmt/format.h>

#include <algorithm>

#include "providers/gcp/api/v1beta1/rules.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedcluster_types.h"
#include "providers/gcp/exp/api/v1beta1/gcpmanagedmachinepool_types.h"
#include "providers/gcp/exp/api/v1beta1/gkename.h"
#include "providers/gcp/util/hash/hash.h"

namespace nerith::gcp::exp::v1beta1 {

namespace rules = ::nerith::gcp::v1beta1::rules;
using k8s::FieldErrors;
using k8s::FieldPath;

namespace {

// With the five characters of the prefix this makes 32, which stays under kMaxGKENameLength.
constexpr std::size_t kHashLength = 27;
constexpr std::string_view kHashedPrefix = "capg-";

// An invalid value at spec.<Field> for a name longer than GKE takes.
void NameLength(std::string_view field, const std::string& name, std::string_view what, FieldErrors& errs) {
  // Exactly 40 bytes pass and 41 are refused. An empty name passes too, as only the upper limit is
  // checked.
  if (name.size() <= kMaxGKENameLength) return;
  errs.push_back(k8s::Invalid(FieldPath("spec", {field}), name,
                              fmt::format("{} cannot have more than {} characters", what, kMaxGKENameLength)));
}

}  // namespace

// Namespace "default" and name "my.cluster" give "default-my-cluster". The dots are replaced
// before the length test and the hash, so the hash covers the text with hyphens.
Result<std::string> generateGKEName(std::string_view name, std::string_view ns, std::size_t maxLength) {
  std::string dashed(name);
  std::replace(dashed.begin(), dashed.end(), '.', '-');
  std::string joined = fmt::format("{}-{}", ns, dashed);
  // Strictly shorter: with a limit of 40, a joined name of 39 bytes is kept and one of 40 is
  // hashed.
  if (joined.size() < maxLength) return joined;
  auto h = hash::Base36TruncatedHash(joined, kHashLength);
  if (!h) return Fail(Error::Wrap("creating hash from name", h.error()));
  return fmt::format("{}{}", kHashedPrefix, *h);
}

// --- GCPManagedCluster -------------------------------------------------------

Error GCPManagedCluster::ValidateUpdate(const k8s::Object* old) const {
  GCPManagedClusterLog().Info("validate update", "name", metadata.name);
  // Gives null for an object of another kind and for a null pointer, so the test below must come
  // before any use of the old spec.
  const auto* was = dynamic_cast<const GCPManagedCluster*>(old);
  if (!was) return k8s::WrongKind("a GCPManagedCluster", old);
  FieldErrors errs;
  rules::ImmutableLocation(spec, was->spec, errs);
  return rules::Verdict("GCPManagedCluster", metadata, errs);
}

// --- GCPManagedControlPlane --------------------------------------------------

void GCPManagedControlPlane::Default() {
  const auto& log = GCPManagedControlPlaneLog();
  log.Info("default", "name", metadata.name);
  // A name that is already set is kept as it is, whatever its length; ValidateCreate is where a
  // long one is refused.
  if (!spec.clusterName.empty()) return;
  log.Info("ClusterName is empty, generating name");
  // The result is either under 40 bytes or the 32-character hashed form, so a generated name
  // passes the length check in ValidateCreate.
  auto name = generateGKEName(metadata.name, metadata.namespace_, kMaxGKENameLength);
  if (!name) {
    // The name stays empty; the failure reaches only the log.
    log.Error(name.error(), "failed to create GKE cluster name");
    return;
  }
  log.Info("defaulting GKE cluster name", "cluster-name", *name);
  spec.clusterName = *name;
}

// Both checks run before the verdict, so a name that is too long and a missing release channel are
// reported together.
Error GCPManagedControlPlane::ValidateCreate() const {
  GCPManagedControlPlaneLog().Info("validate create", "name", metadata.name);
  FieldErrors errs;
  NameLength("ClusterName", spec.clusterName, "cluster name", errs);
  // The channel is demanded only with autopilot on; without autopilot it may be left out.
  if (spec.enableAutopilot && !spec.releaseChannel) {
    errs.push_back(k8s::Required(FieldPath("spec", {"ReleaseChannel"}),
                                 "Release channel is required for an autopilot enabled cluster"));
  }
  return rules::Verdict("GCPManagedControlPlane", metadata, errs);
}

// Compares four fields, and each one that differs adds its own error. An empty old cluster name
// gets no exemption, so filling it in counts as a change. The length is not checked again, because
// the name cannot change here.
Error GCPManagedControlPlane::ValidateUpdate(const k8s::Object* old) const {
  GCPManagedControlPlaneLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const GCPManagedControlPlane*>(old);
  if (!was) return k8s::WrongKind("a GCPManagedControlPlane", old);
  FieldErrors errs;
  rules::Immutable("ClusterName", spec.clusterName, was->spec.clusterName, errs);
  rules::Immutable("Project", spec.project, was->spec.project, errs);
  rules::Immutable("Location", spec.location, was->spec.location, errs);
  rules::Immutable("EnableAutopilot", spec.enableAutopilot, was->spec.enableAutopilot, errs);
  return rules::Verdict("GCPManagedControlPlane", metadata, errs);
}

// --- GCPManagedMachinePool ---------------------------------------------------

FieldErrors GCPManagedMachinePool::validateScaling() const {
  FieldErrors errs;
  // Both rules below start from minCount, so without it there is nothing to compare and maxCount
  // alone gives no error.
  if (!spec.scaling || !spec.scaling->minCount) return errs;
  const FieldPath minPath("spec", {"scaling", "minCount"});
  std::int32_t min = *spec.scaling->minCount;
  if (min < 0) errs.push_back(k8s::Invalid(minPath, min, "must be greater or equal zero"));
  // Equal counts pass. The test does not depend on the one above: minCount -1 with maxCount -2
  // gives two errors, one at each field.
  if (const auto& max = spec.scaling->maxCount; max && *max < min) {
    errs.push_back(k8s::Invalid(FieldPath("spec", {"scaling", "maxCount"}), *max,
                                fmt::format("must be greater than field {}", minPath.String())));
  }
  return errs;
}

Error GCPManagedMachinePool::ValidateCreate() const {
  GCPManagedMachinePoolLog().Info("validate create", "name", metadata.name);
  FieldErrors errs;
  NameLength("NodePoolName", spec.nodePoolName, "node pool name", errs);
  // The returned list lives until the loop ends, so its errors can be moved out instead of copied.
  for (auto& e : validateScaling()) errs.push_back(std::move(e));
  return rules::Verdict("GCPManagedMachinePool", metadata, errs);
}

// The node pool name is frozen, so its length is not measured again. The scaling bounds may
// change, so they go through the same check as on create.
Error GCPManagedMachinePool::ValidateUpdate(const k8s::Object* old) const {
  GCPManagedMachinePoolLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const GCPManagedMachinePool*>(old);
  if (!was) return k8s::WrongKind("a GCPManagedMachinePool", old);
  FieldErrors errs;
  rules::Immutable("NodePoolName", spec.nodePoolName, was->spec.nodePoolName, errs);
  for (auto& e : validateScaling()) errs.push_back(std::move(e));
  return rules::Verdict("GCPManagedMachinePool", metadata, errs);
}

// --- Taints ------------------------------------------------------------------

void Taints::DeepCopyInto(const std::optional<Taints>& t, Taints& out) { out = t ? *t : Taints{}; }

}  // namespace nerith::gcp::exp::v1beta1
