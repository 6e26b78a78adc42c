// The Fargate profile's defaults and admission rules: the cluster-name label
// and the EKS profile name from the profile's namespace and name; on update
// only the tags may change, and a role or profile name left empty may be
// filled with the name the system would generate (or the default role).
#include <fmt/format.h>

#include "providers/aws/api/v1beta1/rules.h"
#include "providers/aws/exp/api/v1beta1/awsfargateprofile_types.h"
#include "providers/aws/exp/api/v1beta1/groupversion_info.h"
#include "providers/aws/exp/api/v1beta1/roles.h"
#include "providers/aws/pkg/eks/eks.h"

namespace nerith::aws::exp::v1beta1 {

namespace {

namespace aws = ::nerith::aws::v1beta1;

constexpr std::string_view kClusterNameLabel = "cluster.x-k8s.io/cluster-name";

// The generated name, or "" when generation fails (logged).
std::string NameOrEmpty(std::string_view name, std::string_view ns, std::size_t limit, const char* failure) {
  auto r = eks::GenerateEKSName(name, ns, limit);
  if (!r) {
    AWSManagedMachinePoolLog().Error(r.error(), failure);
    return {};
  }
  return *r;
}

}  // namespace

void AWSFargateProfile::Default() {
  // Object metadata holds its labels as a map that is always there.
  metadata.labels[std::string(kClusterNameLabel)] = spec.clusterName;
  if (spec.profileName.empty()) {
    auto name = eks::GenerateEKSName(metadata.name, metadata.namespace_, eks::kMaxFargateProfileNameLength);
    if (!name) {
      AWSManagedMachinePoolLog().Error(name.error(), "failed to create EKS fargate profile name");
      return;
    }
    spec.profileName = *name;
  }
}

Error AWSFargateProfile::ValidateCreate() const {
  return aws::rules::Verdict(TypeMeta, metadata, aws::Tags::Validate(spec.additionalTags));
}

Error AWSFargateProfile::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSFargateProfile*>(old);
  if (!was) {
    return aws::rules::Verdict(TypeMeta, metadata,
                               {k8s::InternalError(k8s::FieldPath(), Error::Format("failed to convert old {} to object", TypeMeta.Kind))});
  }
  // The two specs are compared on copies: the caller's objects stay as given.
  FargateProfileSpec now = spec, stored = was->spec;
  if (stored.roleName.empty()) {
    std::string generated = NameOrEmpty("fargate", fmt::format("{}-{}", now.clusterName, now.profileName),
                                        eks::kMaxFargateRoleNameLength, "failed to create EKS fargate role name");
    if (now.roleName == generated || now.roleName == DefaultEKSFargateRole()) now.roleName.clear();
  }
  if (stored.profileName.empty()) {
    std::string generated = NameOrEmpty(was->metadata.name, was->metadata.namespace_, eks::kMaxFargateProfileNameLength,
                                        "failed to create EKS fargate profile name");
    if (now.profileName == generated) now.profileName.clear();
  }
  k8s::FieldErrors errs = aws::Tags::Validate(now.additionalTags);
  now.additionalTags.reset();
  stored.additionalTags.reset();
  if (now != stored) errs.push_back(k8s::Invalid(k8s::FieldPath("spec"), k8s::ShownJson(now), "is immutable"));
  return aws::rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSFargateProfile::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::exp::v1beta1
