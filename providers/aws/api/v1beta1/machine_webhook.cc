// The defaults and admission rules of the AWS machine kinds: the cloud-init
// secret hand-over and Ignition exclude each other, IOPS and throughput fit
// the volume type, non-root volumes name their device, a security group is
// named by ID or filters; on update only the IDs, tags, security groups and
// cloud-init secret parts of a machine may change, and a template never.
#include <fmt/format.h>

#include "platform/json/json.h"
#include "providers/aws/api/v1beta1/awsmachine_types.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"
#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/feature/gates.h"

namespace nerith::aws::v1beta1 {

namespace {

using rules::Append;

// AWSMachine::Default writes this backend, and AWSMachineTemplate::ValidateUpdate recognises it as
// a defaulted value; both depend on the same spelling.
constexpr std::string_view kSecretsManager = "secrets-manager";
constexpr const char* kIgnitionGate = "can be set only if the BootstrapFormatIgnition feature gate is enabled";

// True as soon as one of the four settings differs from its zero value. The backend that
// AWSMachine::Default fills in counts too, which is why defaulting leaves it empty on a machine
// with Ignition.
bool cloudInitConfigured(const AWSMachineSpec& s) {
  const CloudInit& c = s.cloudInit;
  return !c.secretPrefix.empty() || c.secretCount != 0 || !c.secureSecretsBackend.empty() || c.insecureSkipSecretsManager;
}

bool ignitionEnabled(const AWSMachineSpec& s) { return s.ignition.has_value(); }

k8s::FieldErrors validateCloudInitSecret(const AWSMachineSpec& s) {
  k8s::FieldErrors errs;
  const CloudInit& c = s.cloudInit;
  const k8s::FieldPath root("spec", {"cloudInit"});
  // Skipping the secrets manager leaves the other three settings without a use, so each one that
  // is set gets its own error.
  if (c.insecureSkipSecretsManager) {
    constexpr const char* kSkip = "cannot be set if spec.cloudInit.insecureSkipSecretsManager is true";
    if (!c.secretPrefix.empty()) errs.push_back(k8s::Forbidden(root.Child("secretPrefix"), kSkip));
    if (c.secretCount != 0) errs.push_back(k8s::Forbidden(root.Child("secretCount"), kSkip));
    if (!c.secureSecretsBackend.empty()) errs.push_back(k8s::Forbidden(root.Child("secureSecretsBackend"), kSkip));
  }
  // Refuses exactly one of the pair. A count of 2 with an empty prefix fails, and so does a prefix
  // with count 0; both set or both unset passes. The error names secretCount whichever of the two
  // is missing.
  if ((c.secretCount != 0) != !c.secretPrefix.empty()) {
    errs.push_back(k8s::Forbidden(root.Child("secretCount"), "must be set together with spec.CloudInit.SecretPrefix"));
  }
  return errs;
}

// The two checks are independent: with the gate off, a spec that sets both Ignition and cloud-init
// gets two errors.
k8s::FieldErrors validateIgnitionAndCloudInit(const AWSMachineSpec& s) {
  k8s::FieldErrors errs;
  if (!feature::Enabled(feature::BootstrapFormatIgnition) && ignitionEnabled(s)) {
    errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"ignition"}), kIgnitionGate));
  }
  if (ignitionEnabled(s) && cloudInitConfigured(s)) {
    errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"cloudInit"}), "cannot be set if spec.ignition is set"));
  }
  return errs;
}

// The IOPS and throughput checks of one volume at `path`.
void VolumeTypeChecks(const Volume& v, const k8s::FieldPath& path, k8s::FieldErrors& errs) {
  // An IOPS value of 0 stands for "not set", so an io1 or io2 volume has to carry a nonzero one.
  if (IopsVolumeTypes().contains(v.type) && v.iops == 0) {
    errs.push_back(k8s::Required(path.Child("iops"), "iops required if type is 'io1' or 'io2'"));
  }
  // Presence is what counts: a throughput of 0 on a type other than gp3 is refused as well.
  if (v.throughput && v.type != "gp3") {
    errs.push_back(k8s::Required(path.Child("throughput"), "throughput is valid only for type 'gp3'"));
  }
  // Tested apart from the type, so a throughput of -1 on a gp2 volume gives two errors.
  if (v.throughput && *v.throughput < 0) {
    errs.push_back(k8s::Required(path.Child("throughput"), "throughput must be nonnegative"));
  }
}

// `spec` is the path to the machine spec, which differs by caller: "spec" for a machine and
// "spec.template.spec" for a template. Errors then point to where the user wrote the value.
k8s::FieldErrors validateRootVolume(const AWSMachineSpec& s, const k8s::FieldPath& spec) {
  k8s::FieldErrors errs;
  if (!s.rootVolume) return errs;
  const k8s::FieldPath path = spec.Child("rootVolume");
  VolumeTypeChecks(*s.rootVolume, path, errs);
  // AWSMachine::Default clears this name when there is no Ignition, so on a defaulted machine the
  // error is raised only where Ignition is used.
  if (!s.rootVolume->deviceName.empty()) {
    errs.push_back(k8s::Forbidden(path.Child("deviceName"), "root volume shouldn't have device name"));
  }
  return errs;
}

// The opposite of the root volume rule: here a device name is required. Errors carry the path of
// the list without an index, so they do not tell which volume failed.
k8s::FieldErrors validateNonRootVolumes(const AWSMachineSpec& s, const k8s::FieldPath& spec) {
  k8s::FieldErrors errs;
  if (!s.nonRootVolumes) return errs;
  const k8s::FieldPath path = spec.Child("nonRootVolumes");
  for (const Volume& v : *s.nonRootVolumes) {
    VolumeTypeChecks(v, path, errs);
    if (v.deviceName.empty()) errs.push_back(k8s::Required(path.Child("deviceName"), "non root volume should have device name"));
  }
  return errs;
}

k8s::FieldErrors validateAdditionalSecurityGroups(const AWSMachineSpec& s) {
  k8s::FieldErrors errs;
  if (!s.additionalSecurityGroups) return errs;
  for (const AWSResourceReference& r : *s.additionalSecurityGroups) {
    // An empty filter list counts as no filters, so it may stand beside an ID. A reference with
    // neither ID nor filters passes this check.
    if (r.filters && !r.filters->empty() && r.id) {
      errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"additionalSecurityGroups"}),
                                    "only one of ID or Filters may be specified, specifying both is forbidden"));
    }
    // A set ARN is only logged; it does not refuse the object.
    if (r.arn) AWSMachineLog().Info("ARN field is deprecated and is no operation function.");
  }
  return errs;
}

// The spec of a machine document without the keys an update may change.
json::Value FixedSpec(const json::Value& doc) {
  // The spec is taken as a separate value and trimmed, leaving `doc` as it was. A key removed here
  // becomes changeable on update, so extending this list loosens the rule in ValidateUpdate.
  json::Value spec = k8s::FieldAt(doc, {"spec"});
  for (std::string_view key : {"providerID", "instanceID", "additionalTags", "additionalSecurityGroups"}) {
    k8s::RemoveField(spec, {key});
  }
  // The nested keys are removed only when cloudInit is an object. Only these three go, so a change
  // to insecureSkipSecretsManager still shows up as a difference.
  if (k8s::FieldAt(spec, {"cloudInit"}).IsObject()) {
    for (std::string_view key : {"secretPrefix", "secretCount", "secureSecretsBackend"}) {
      k8s::RemoveField(spec, {"cloudInit", key});
    }
  }
  return spec;
}

}  // namespace

// --- AWSMachine -------------------------------------------------------------------

void AWSMachine::Default() {
  // The backend is filled in only where validation would accept it: validateCloudInitSecret
  // forbids it beside insecureSkipSecretsManager, and validateIgnitionAndCloudInit forbids it
  // beside Ignition.
  if (!spec.cloudInit.insecureSkipSecretsManager && spec.cloudInit.secureSecretsBackend.empty() && !spec.ignition) {
    spec.cloudInit.secureSecretsBackend = std::string(kSecretsManager);
  }
  // validateRootVolume refuses a root volume with a device name, so the name is dropped here
  // instead of failing the machine.
  if (spec.rootVolume && !spec.ignition) spec.rootVolume->deviceName.clear();
  // Only an Ignition record that is present with an empty version gets one; defaulting does not
  // switch Ignition on.
  if (spec.ignition && spec.ignition->version.empty()) spec.ignition->version = "2.3";
}

Error AWSMachine::ValidateCreate() const {
  k8s::FieldErrors errs;
  const k8s::FieldPath root("spec");
  Append(errs, validateCloudInitSecret(spec));
  Append(errs, validateIgnitionAndCloudInit(spec));
  Append(errs, validateRootVolume(spec, root));
  Append(errs, validateNonRootVolumes(spec, root));
  Append(errs, validateSSHKeyName(spec.sshKeyName));
  Append(errs, validateAdditionalSecurityGroups(spec));
  Append(errs, Tags::Validate(spec.additionalTags));
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSMachine::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSMachine*>(old);
  if (!was) return k8s::WrongKind("an AWSMachine", old);
  // Both objects are compared as documents; neither is changed.
  auto docNow = k8s::ToDocument(*this);
  // A failed conversion is reported as an internal error at an empty path, since no field of the
  // user's is at fault, and it ends validation because there is nothing to compare.
  if (!docNow) {
    auto cause = Error::Wrap("failed to convert new AWSMachine to unstructured object", docNow.error());
    return k8s::NewInvalid({kGroup, "AWSMachine"}, metadata.name, {k8s::InternalError(k8s::FieldPath(), cause)});
  }
  auto docWas = k8s::ToDocument(*was);
  if (!docWas) {
    auto cause = Error::Wrap("failed to convert old AWSMachine to unstructured object", docWas.error());
    return k8s::NewInvalid({kGroup, "AWSMachine"}, metadata.name, {k8s::InternalError(k8s::FieldPath(), cause)});
  }
  k8s::FieldErrors errs;
  Append(errs, validateCloudInitSecret(spec));
  Append(errs, Tags::Validate(spec.additionalTags));
  // Both specs lose the changeable keys and the rest has to match exactly. A new providerID alone
  // leaves them equal and passes, while a changed root volume makes them differ.
  json::Value a = FixedSpec(*docNow), b = FixedSpec(*docWas);
  if (a != b) {
    // One error covers all differences. The text shows the old spec first and then the new one,
    // both already trimmed, with "null" standing in for a spec that cannot be written as JSON.
    errs.push_back(k8s::Forbidden(k8s::FieldPath("spec"),
                                  fmt::format("cannot be modified.oldAWSMachineSpec: {}, newAWSMachineSpec: {} do not match",
                                              json::Marshal(b).value_or("null"), json::Marshal(a).value_or("null"))));
  }
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSMachine::ValidateDelete() const { return {}; }

// --- AWSMachineTemplate -----------------------------------------------------------

Error AWSMachineTemplate::ValidateCreate() const {
  // Checks the machine spec nested in the template. The cloud-init secret prefix and count and the
  // provider ID are refused outright, while the volume checks are shared with AWSMachine under the
  // template's longer path.
  const AWSMachineSpec& s = spec.template_.spec;
  const k8s::FieldPath root("spec", {"template", "spec"});
  constexpr const char* kTemplates = "cannot be set in templates";
  k8s::FieldErrors errs;
  if (!s.cloudInit.secretPrefix.empty()) errs.push_back(k8s::Forbidden(root.Child("cloudInit").Child("secretPrefix"), kTemplates));
  if (s.cloudInit.secretCount != 0) errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"cloudInit", "secretCount"}), kTemplates));
  if (s.providerID) errs.push_back(k8s::Forbidden(root.Child("providerID"), kTemplates));
  Append(errs, validateRootVolume(s, root));
  Append(errs, validateNonRootVolumes(s, root));
  if (!feature::Enabled(feature::BootstrapFormatIgnition) && s.ignition) {
    errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"ignition"}), kIgnitionGate));
  }
  // Narrower than cloudInitConfigured because a secret prefix or count has already been refused
  // above, with or without Ignition.
  if (s.ignition && (!s.cloudInit.secureSecretsBackend.empty() || s.cloudInit.insecureSkipSecretsManager)) {
    errs.push_back(k8s::Forbidden(root.Child("cloudInit"), "cannot be set if spec.template.spec.ignition is set"));
  }
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSMachineTemplate::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSMachineTemplate*>(old);
  if (!was) return k8s::WrongKind("an AWSMachineTemplate", old);
  // The backend that defaulting of older objects adds is no change; compared
  // on a copy.
  AWSMachineTemplateSpec now = spec;
  // An old empty backend against a new "secrets-manager" is thus no change. The reverse, from
  // "secrets-manager" to empty, still counts as one and is refused.
  if (was->spec.template_.spec.cloudInit.secureSecretsBackend.empty() &&
      now.template_.spec.cloudInit.secureSecretsBackend == kSecretsManager) {
    now.template_.spec.cloudInit.secureSecretsBackend.clear();
  }
  if (now == was->spec) return {};
  return k8s::NewBadRequest("AWSMachineTemplate.Spec is immutable");
}

Error AWSMachineTemplate::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::v1beta1
