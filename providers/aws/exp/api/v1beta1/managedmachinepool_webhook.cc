// The EKS managed node group's defaults and admission rules: the EKS name
// from the pool's namespace and name and an update limit of one node; the
// checks of the scaling bounds, the update limits, public remote access,
// fields a launch template excludes; and the fields an update may not
// change.
#include <fmt/format.h>

#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/exp/api/v1beta1/awsmanagedmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/groupversion_info.h"
#include "providers/aws/pkg/eks/eks.h"

namespace nerith::aws::exp::v1beta1 {

namespace {

namespace aws = ::nerith::aws::v1beta1;
using aws::rules::Append;

// Root of the paths that the helpers below extend with Child; the paths built from it show where
// in the object a refused value sits.
const k8s::FieldPath kSpec("spec");

// An absent scaling block passes. The three tests are independent, so one pool can gather several
// errors: minSize 0 with maxSize -1 gives two, both at maxSize, while minSize -1 with maxSize -2
// gives three.
k8s::FieldErrors validateScaling(const AWSManagedMachinePool& p) {
  k8s::FieldErrors errs;
  const auto& s = p.spec.scaling;
  if (!s) return errs;
  const k8s::FieldPath minPath = kSpec.Child("scaling").Child("minSize"), maxPath = kSpec.Child("scaling").Child("maxSize");
  if (s->minSize && *s->minSize < 0) errs.push_back(k8s::Invalid(minPath, *s->minSize, "must be greater or equal zero"));
  // Needs both bounds, since either may be left out. Equal bounds pass: 2 and 2 is accepted, 3 and
  // 2 is refused at maxSize.
  if (s->minSize && s->maxSize && *s->maxSize < *s->minSize) {
    errs.push_back(k8s::Invalid(maxPath, *s->maxSize, fmt::format("must be greater than field {}", minPath.String())));
  }
  if (s->maxSize && *s->maxSize < 0) errs.push_back(k8s::Invalid(maxPath, *s->maxSize, "must be greater than zero"));
  return errs;
}

// No config at all passes, but one that is present must name exactly one of the two limits. The
// two refusals exclude each other, so at most one error comes back.
k8s::FieldErrors validateNodegroupUpdateConfig(const AWSManagedMachinePool& p) {
  const auto& u = p.spec.updateConfig;
  if (!u) return {};
  const k8s::FieldPath path = kSpec.Child("updateConfig");
  if (!u->maxUnavailable && !u->maxUnavailablePercentage) {
    return {k8s::Invalid(path, k8s::ShownJson(*u),
                         "must specify one of maxUnavailable or maxUnavailablePercentage when using nodegroup updateconfig")};
  }
  if (u->maxUnavailable && u->maxUnavailablePercentage) {
    return {k8s::Invalid(path, k8s::ShownJson(*u), "cannot specify both maxUnavailable and maxUnavailablePercentage")};
  }
  return {};
}

// Refuses just one combination: public access together with a non-empty list of source security
// groups. Either of them alone passes, and so does public access with an empty list.
k8s::FieldErrors validateRemoteAccess(const AWSManagedMachinePool& p) {
  const auto& r = p.spec.remoteAccess;
  if (!r || !r->public_ || !r->sourceSecurityGroups || r->sourceSecurityGroups->empty()) return {};
  return {k8s::Invalid(kSpec.Child("remoteAccess").Child("sourceSecurityGroups"), k8s::ShownJson(*r->sourceSecurityGroups),
                       "must be empty if public is set")};
}

// Applies only when the pool carries a launch template. The conflicts are collected, not returned
// one by one, so a pool with an instance type, a disk size and an instance profile gets three
// errors.
k8s::FieldErrors validateLaunchTemplate(const AWSManagedMachinePool& p) {
  k8s::FieldErrors errs;
  const auto& lt = p.spec.awsLaunchTemplate;
  if (!lt) return errs;
  if (p.spec.instanceType) {
    errs.push_back(k8s::Invalid(kSpec.Child("InstanceType"), *p.spec.instanceType,
                                "InstanceType cannot be specified when LaunchTemplate is specified"));
  }
  if (p.spec.diskSize) {
    errs.push_back(k8s::Invalid(kSpec.Child("DiskSize"), *p.spec.diskSize,
                                "DiskSize cannot be specified when LaunchTemplate is specified"));
  }
  if (!lt->iamInstanceProfile.empty()) {
    errs.push_back(k8s::Invalid(kSpec.Child("AWSLaunchTemplate").Child("IamInstanceProfile"), lt->iamInstanceProfile,
                                "IAM instance profile in launch template is prohibited in EKS managed node group"));
  }
  return errs;
}

// Adds one error carrying the new value when the two differ. The key becomes a single path element
// under spec, even when it contains a dot as "awsLaunchTemplate.name" does.
template <class T>
void Immutable(std::string_view key, const T& now, const T& was, k8s::FieldErrors& errs) {
  if (now == was) return;
  k8s::FieldPath path = kSpec.Child(key);
  // The branch is chosen at compile time because k8s::Shown cannot be built from every field type;
  // with a plain if, both branches would have to compile for each T. Types it does not take are
  // shown as JSON.
  if constexpr (std::is_constructible_v<k8s::Shown, const T&>) {
    errs.push_back(k8s::Invalid(path, k8s::Shown(now), "field is immutable"));
  } else {
    errs.push_back(k8s::Invalid(path, k8s::ShownJson(now), "field is immutable"));
  }
}

// Two kinds of rule apply. Fields guarded by a test of the old value may be set once while they
// were empty and are then frozen, which also forbids clearing them. Unguarded fields are frozen
// from the start, so going from absent to a value is refused too.
k8s::FieldErrors validateImmutable(const AWSManagedMachinePool& now, const AWSManagedMachinePool& was) {
  k8s::FieldErrors errs;
  const AWSManagedMachinePoolSpec &n = now.spec, &o = was.spec;
  // The guard lets an object stored without a name take one later, for instance the name Default
  // generates.
  if (!o.eksNodegroupName.empty()) Immutable("eksNodegroupName", n.eksNodegroupName, o.eksNodegroupName, errs);
  Immutable("subnetIDs", n.subnetIDs, o.subnetIDs, errs);
  if (!o.roleName.empty()) Immutable("roleName", n.roleName, o.roleName, errs);
  Immutable("diskSize", n.diskSize, o.diskSize, errs);
  Immutable("amiType", n.amiType, o.amiType, errs);
  Immutable("remoteAccess", n.remoteAccess, o.remoteAccess, errs);
  if (o.capacityType) Immutable("capacityType", n.capacityType, o.capacityType, errs);
  // Compares presence only: a launch template can be neither added nor removed by an update. The
  // next block needs both templates, so the two checks never report together.
  if (n.awsLaunchTemplate.has_value() != o.awsLaunchTemplate.has_value()) {
    errs.push_back(k8s::Invalid(kSpec.Child("AWSLaunchTemplate"), k8s::ShownJson(o.awsLaunchTemplate), "field is immutable"));
  }
  // Of the template's own fields only the name is held fixed here; validateImmutable lets the
  // others change.
  if (n.awsLaunchTemplate && o.awsLaunchTemplate) {
    Immutable("awsLaunchTemplate.name", n.awsLaunchTemplate->name, o.awsLaunchTemplate->name, errs);
  }
  return errs;
}

}  // namespace

// Fills in only what is missing, so a second run on a defaulted object changes nothing.
void AWSManagedMachinePool::Default() {
  const auto& log = AWSManagedMachinePoolLog();
  log.Info("AWSManagedMachinePool setting defaults", "name", metadata.name);
  if (spec.eksNodegroupName.empty()) {
    log.Info("EKSNodegroupName is empty, generating name");
    auto name = eks::GenerateEKSName(metadata.name, metadata.namespace_, eks::kMaxNodegroupNameLength);
    // Default has no way to return an error. On failure the name stays empty, which ValidateCreate
    // reports as a missing required field, and the update limit below is not set.
    if (!name) {
      log.Error(name.error(), "failed to create EKS nodegroup name");
      return;
    }
    log.Info("Generated EKSNodegroupName", "nodegroup-name", *name);
    spec.eksNodegroupName = *name;
  }
  // Only an absent config is replaced. One that is present but empty is left alone, and
  // validateNodegroupUpdateConfig then refuses it.
  if (!spec.updateConfig) spec.updateConfig = UpdateConfig{.maxUnavailable = 1};
}

// Every rule runs even when an earlier one has found something; the errors are collected in one
// list and handed to Verdict together.
Error AWSManagedMachinePool::ValidateCreate() const {
  AWSManagedMachinePoolLog().Info("AWSManagedMachinePool validate create", "name", metadata.name);
  k8s::FieldErrors errs;
  if (spec.eksNodegroupName.empty()) {
    errs.push_back(k8s::Required(k8s::FieldPath("spec.eksNodegroupName"), "eksNodegroupName is required"));
  }
  Append(errs, validateScaling(*this));
  Append(errs, validateRemoteAccess(*this));
  Append(errs, validateNodegroupUpdateConfig(*this));
  Append(errs, validateLaunchTemplate(*this));
  Append(errs, aws::Tags::Validate(spec.additionalTags));
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

// Runs the create rules again on the new object, after the comparison with the old one. The
// required name and validateRemoteAccess are left out; validateImmutable already refuses any
// change to remoteAccess.
Error AWSManagedMachinePool::ValidateUpdate(const k8s::Object* old) const {
  AWSManagedMachinePoolLog().Info("AWSManagedMachinePool validate update", "name", metadata.name);
  const auto* was = dynamic_cast<const AWSManagedMachinePool*>(old);
  // The cast gives null for another kind and for a null old object alike. It must be tested before
  // validateImmutable, which takes a reference to the old pool.
  if (!was) {
    return k8s::NewInvalid({kGroup, "AWSManagedMachinePool"}, metadata.name,
                           {k8s::InternalError(k8s::FieldPath(), Error::Format("failed to convert old AWSManagedMachinePool to object"))});
  }
  k8s::FieldErrors errs = validateImmutable(*this, *was);
  Append(errs, aws::Tags::Validate(spec.additionalTags));
  Append(errs, validateScaling(*this));
  Append(errs, validateNodegroupUpdateConfig(*this));
  Append(errs, validateLaunchTemplate(*this));
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

// Deletion has no rules: the call is logged and an empty Error returned.
Error AWSManagedMachinePool::ValidateDelete() const {
  AWSManagedMachinePoolLog().Info("AWSManagedMachinePool validate delete", "name", metadata.name);
  return {};
}

}  // namespace nerith::aws::exp::v1beta1
