// The machine pool's defaults and admission rules: a cool-down of 300
// seconds where none was given; a negative cool-down, IOPS and throughput
// that do not fit the root volume's type, a root volume with a device name,
// and subnets or security groups named both by ID and by filters are
// refused.
#include <cmath>

#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/exp/api/v1beta1/awsmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/groupversion_info.h"

namespace nerith::aws::exp::v1beta1 {

namespace {

namespace aws = ::nerith::aws::v1beta1;
using aws::rules::Append;

// Logged when a reference carries an ARN. It is a notice only and adds no field error.
constexpr const char* kDeprecatedARN = "ARN field is deprecated and is no operation function.";

// Drops the fraction toward zero: 1.9 seconds gives 1 and -0.5 gives 0. Default and
// validateDefaultCoolDown both use it, so they agree on what counts as zero.
std::int64_t WholeSeconds(const k8s::Duration& d) {
  return static_cast<std::int64_t>(std::trunc(static_cast<double>(d.Nanos) / 1e9));
}

// Judged in whole seconds, so -1 second is refused while -500 milliseconds truncates to 0 and
// passes.
k8s::FieldErrors validateDefaultCoolDown(const AWSMachinePool& p) {
  if (WholeSeconds(p.spec.defaultCoolDown) >= 0) return {};
  return {k8s::Required(k8s::FieldPath("spec.DefaultCoolDown"), "DefaultCoolDown must be greater than zero")};
}

k8s::FieldErrors validateRootVolume(const AWSMachinePool& p) {
  k8s::FieldErrors errs;
  const auto& v = p.spec.awsLaunchTemplate.rootVolume;
  if (!v) return errs;
  const k8s::FieldPath path("spec", {"awsLaunchTemplate", "rootVolume"});
  // An IOPS value of 0 counts as not given.
  if (aws::IopsVolumeTypes().contains(v->type) && v->iops == 0) {
    errs.push_back(k8s::Required(path.Child("iops"), "iops required if type is 'io1' or 'io2'"));
  }
  // Presence is what matters here, so even a throughput of 0 is refused on another volume type.
  // The sign check below is separate: -1 on a type other than gp3 gives two errors.
  if (v->throughput && v->type != "gp3") {
    errs.push_back(k8s::Required(path.Child("throughput"), "throughput is valid only for type 'gp3'"));
  }
  if (v->throughput && *v->throughput < 0) errs.push_back(k8s::Required(path.Child("throughput"), "throughput must be nonnegative"));
  if (!v->deviceName.empty()) errs.push_back(k8s::Forbidden(path.Child("deviceName"), "root volume shouldn't have device name"));
  return errs;
}

// Stops at the first subnet that has both an ID and filters, so at most one error is returned and
// the ARNs of later subnets are not logged.
k8s::FieldErrors validateSubnets(const AWSMachinePool& p) {
  if (!p.spec.subnets) return {};
  for (const aws::AWSResourceReference& s : *p.spec.subnets) {
    if (s.arn) AWSMachinePoolLog().Info(kDeprecatedARN);
    if (s.id && s.filters) {
      return {k8s::Forbidden(k8s::FieldPath("spec", {"subnets", "filters"}),
                             "providing either subnet ID or filter is supported, should not provide both")};
    }
  }
  return {};
}

// Unlike validateSubnets, this goes through the whole list and adds one error for each offending
// group. The errors share one path without an index.
k8s::FieldErrors validateAdditionalSecurityGroups(const AWSMachinePool& p) {
  k8s::FieldErrors errs;
  const auto& groups = p.spec.awsLaunchTemplate.additionalSecurityGroups;
  if (!groups) return errs;
  for (const aws::AWSResourceReference& g : *groups) {
    if (g.id && g.filters) {
      errs.push_back(k8s::Forbidden(k8s::FieldPath("spec", {"awsLaunchTemplate", "AdditionalSecurityGroups"}),
                                    "either ID or filters should be used"));
    }
    if (g.arn) AWSMachinePoolLog().Info(kDeprecatedARN);
  }
  return errs;
}

}  // namespace

void AWSMachinePool::Default() {
  // The test is on whole seconds, so a cool-down of 400 milliseconds is also replaced. A cool-down
  // of -1 second or below is kept and left for validateDefaultCoolDown to refuse.
  if (WholeSeconds(spec.defaultCoolDown) == 0) {
    AWSMachinePoolLog().Info("DefaultCoolDown is zero, setting 300 seconds as default");
    // The duration counts nanoseconds, so 300 seconds is 300,000,000,000, which needs 64-bit
    // arithmetic.
    spec.defaultCoolDown = k8s::Duration{300LL * 1000000000LL};
  }
}

Error AWSMachinePool::ValidateCreate() const {
  AWSMachinePoolLog().Info("AWSMachinePool validate create", "name", metadata.name);
  // The checks run in turn whatever the earlier ones found, and their errors go into one refusal.
  k8s::FieldErrors errs = validateDefaultCoolDown(*this);
  Append(errs, validateRootVolume(*this));
  Append(errs, aws::Tags::Validate(spec.additionalTags));
  Append(errs, validateSubnets(*this));
  Append(errs, validateAdditionalSecurityGroups(*this));
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSMachinePool::ValidateUpdate(const k8s::Object*) const {
  // Nothing of a pool is fixed; the stored pool is not consulted.
  k8s::FieldErrors errs = validateDefaultCoolDown(*this);
  Append(errs, aws::Tags::Validate(spec.additionalTags));
  Append(errs, validateSubnets(*this));
  Append(errs, validateAdditionalSecurityGroups(*this));
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSMachinePool::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::exp::v1beta1
