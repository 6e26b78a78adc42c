// The webhook rules of the GCP kinds: a cluster's project, region and
// credentials reference never change, a cluster template's spec never
// changes, a machine's spec changes only in its provider identifier, labels
// and network tags (a template may also gain an IP forwarding setting), and
// a confidential machine is created only on a supported series with
// host maintenance "Terminate".
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "providers/gcp/api/v1beta1/gcpcluster_types.h"
#include "providers/gcp/api/v1beta1/gcpmachine_types.h"
#include "providers/gcp/api/v1beta1/rules.h"

namespace nerith::gcp::v1beta1 {

namespace {

constexpr std::array<std::string_view, 2> kConfidentialComputeSeries = {"n2d", "c2d"};
constexpr std::string_view kConfidentialComputeEnabled = "Enabled";
constexpr std::string_view kHostMaintenanceMigrate = "Migrate";
constexpr std::string_view kHostMaintenanceTerminate = "Terminate";

Error validateConfidentialCompute(const GCPMachineSpec& spec) {
  if (!spec.confidentialCompute || *spec.confidentialCompute != kConfidentialComputeEnabled) return {};
  if (!spec.onHostMaintenance || *spec.onHostMaintenance == kHostMaintenanceMigrate) {
    // An absent setting means migration too.
    return Error::Format("ConfidentialCompute require OnHostMaintenance to be set to {}, the current value is: {}",
                         kHostMaintenanceTerminate, kHostMaintenanceMigrate);
  }
  std::string_view type = spec.instanceType;
  std::string_view series = type.substr(0, type.find('-'));
  if (std::find(kConfidentialComputeSeries.begin(), kConfidentialComputeSeries.end(), series) !=
      kConfidentialComputeSeries.end()) {
    return {};
  }
  return Error::Format("ConfidentialCompute require instance type in the following series: [{}]",
                       fmt::join(kConfidentialComputeSeries, " "));
}

// The machine spec at `path` of both objects' documents must agree but for
// the keys that may change; with `gainForwarding`, an old spec without an
// IP forwarding setting lets the new one have any.
template <class T>
Error SpecDocumentUpdate(const char* kind, const T& now, const T& was, std::initializer_list<std::string_view> path,
                         bool gainForwarding) {
  auto docNow = k8s::ToDocument(now);
  if (!docNow) {
    auto cause = Error::Wrap(fmt::format("failed to convert new {} to unstructured object", kind), docNow.error());
    return rules::Verdict(kind, now.metadata, {k8s::InternalError(k8s::FieldPath(), cause)});
  }
  auto docWas = k8s::ToDocument(was);
  if (!docWas) {
    auto cause = Error::Wrap(fmt::format("failed to convert old {} to unstructured object", kind), docWas.error());
    return rules::Verdict(kind, now.metadata, {k8s::InternalError(k8s::FieldPath(), cause)});
  }
  json::Value a = k8s::FieldAt(*docNow, path), b = k8s::FieldAt(*docWas, path);
  for (json::Value* spec : {&a, &b}) {
    for (std::string_view key : {"providerID", "additionalLabels", "additionalNetworkTags"}) {
      k8s::RemoveField(*spec, {key});
    }
  }
  if (gainForwarding && k8s::FieldAt(b, {"ipForwarding"}).IsNull()) k8s::RemoveField(a, {"ipForwarding"});
  if (a == b) return {};
  return rules::Verdict(kind, now.metadata, {k8s::Forbidden(k8s::FieldPath("spec"), "cannot be modified")});
}

}  // namespace

// --- GCPCluster --------------------------------------------------------------

Error GCPCluster::ValidateUpdate(const k8s::Object* old) const {
  GCPClusterLog().Info("validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const GCPCluster*>(old);
  if (!was) return k8s::WrongKind("a GCPCluster", old);
  k8s::FieldErrors errs;
  rules::ImmutableLocation(spec, was->spec, errs);
  return rules::Verdict("GCPCluster", metadata, errs);
}

// --- GCPClusterTemplate ------------------------------------------------------

Error GCPClusterTemplate::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const GCPClusterTemplate*>(old);
  if (!was) return k8s::WrongKind("an GCPClusterTemplate", old);
  if (spec == was->spec) return {};
  return k8s::NewBadRequest("GCPClusterTemplate.Spec is immutable");
}

// --- GCPMachine --------------------------------------------------------------

Error GCPMachine::ValidateCreate() const {
  GCPClusterLog().Info("validate create", "name", metadata.name);
  return validateConfidentialCompute(spec);
}

Error GCPMachine::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const GCPMachine*>(old);
  if (!was) return k8s::WrongKind("a GCPMachine", old);
  return SpecDocumentUpdate("GCPMachine", *this, *was, {"spec"}, false);
}

// --- GCPMachineTemplate ------------------------------------------------------

Error GCPMachineTemplate::ValidateCreate() const {
  GCPClusterLog().Info("validate create", "name", metadata.name);
  return validateConfidentialCompute(spec.template_.spec);
}

Error GCPMachineTemplate::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const GCPMachineTemplate*>(old);
  if (!was) return k8s::WrongKind("a GCPMachineTemplate", old);
  return SpecDocumentUpdate("GCPMachineTemplate", *this, *was, {"spec", "template", "spec"}, true);
}

}  // namespace nerith::gcp::v1beta1
