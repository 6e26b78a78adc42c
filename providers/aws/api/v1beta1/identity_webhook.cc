// The defaults and admission rules of the AWS identity kinds: new identities
// get the move-hierarchy label; the controller identity is a singleton named
// "default" whose spec never changes; a role identity keeps a source
// identity; a static identity keeps its secret; every allowed-namespaces
// selector must convert. The first failing check decides.
#include "platform/k8s/selector.h"
#include "providers/aws/api/v1beta1/awsidentity_types.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"
#include "providers/aws/api/v1beta1/rules.h"

namespace nerith::aws::v1beta1 {

namespace {

constexpr std::string_view kMoveHierarchyLabel = "clusterctl.cluster.x-k8s.io/move-hierarchy";
constexpr const char* kSingleton = "AWSClusterControllerIdentity is a singleton and only acceptable name is default";

// The selector's conversion error as a field error at the path; none when it
// converts or there are no allowed namespaces.
Error CheckSelector(const AWSClusterIdentitySpec& s, const char* leaf) {
  if (!s.allowedNamespaces) return {};
  if (Error e = k8s::CheckLabelSelector(s.allowedNamespaces->selector)) {
    return rules::AsError(k8s::Invalid(k8s::FieldPath("spec", {"allowedNamespaces", leaf}),
                                       k8s::ShownJson(s.allowedNamespaces->selector), e.Message()));
  }
  return {};
}

}  // namespace

// Gives an object without labels the move-hierarchy label; a present map,
// even an empty one, is left alone.
void SetDefaults_Labels(k8s::ObjectMeta& meta) {
  // Object metadata holds its labels as a plain map: no labels and an empty
  // map read alike.
  if (meta.labels.empty()) meta.labels = {{std::string(kMoveHierarchyLabel), ""}};
}

// --- AWSClusterControllerIdentity -------------------------------------------------

void AWSClusterControllerIdentity::Default() { SetDefaults_Labels(metadata); }

Error AWSClusterControllerIdentity::ValidateCreate() const {
  if (metadata.name != "default") return rules::AsError(k8s::Invalid(k8s::FieldPath("name"), metadata.name, kSingleton));
  return CheckSelector(spec, "selector");
}

Error AWSClusterControllerIdentity::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSClusterControllerIdentity*>(old);
  if (!was) return k8s::WrongKind("an AWSClusterControllerIdentity", old);
  if (spec != was->spec) return Error::Format("AWSClusterControllerIdentity is immutable");
  if (metadata.name != was->metadata.name) {
    return rules::AsError(k8s::Invalid(k8s::FieldPath("name"), metadata.name, kSingleton));
  }
  return CheckSelector(spec, "selectors");
}

Error AWSClusterControllerIdentity::ValidateDelete() const { return {}; }

// --- AWSClusterRoleIdentity -------------------------------------------------------

void AWSClusterRoleIdentity::Default() { SetDefaults_Labels(metadata); }

Error AWSClusterRoleIdentity::ValidateCreate() const {
  if (!spec.sourceIdentityRef) {
    return rules::AsError(k8s::Invalid(k8s::FieldPath("spec", {"sourceIdentityRef"}), k8s::Shown::Null(),
                                       "field cannot be set to nil"));
  }
  return CheckSelector(spec, "selector");
}

Error AWSClusterRoleIdentity::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSClusterRoleIdentity*>(old);
  if (!was) return k8s::WrongKind("an AWSClusterRoleIdentity", old);
  if (was->spec.sourceIdentityRef && !spec.sourceIdentityRef) {
    return rules::AsError(k8s::Invalid(k8s::FieldPath("spec", {"sourceIdentityRef"}), k8s::Shown::Null(),
                                       "field cannot be set to nil"));
  }
  return CheckSelector(spec, "selector");
}

Error AWSClusterRoleIdentity::ValidateDelete() const { return {}; }

// --- AWSClusterStaticIdentity -----------------------------------------------------

void AWSClusterStaticIdentity::Default() { SetDefaults_Labels(metadata); }

Error AWSClusterStaticIdentity::ValidateCreate() const { return CheckSelector(spec, "selector"); }

Error AWSClusterStaticIdentity::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSClusterStaticIdentity*>(old);
  if (!was) return k8s::WrongKind("an AWSClusterStaticIdentity", old);
  if (spec.secretRef != was->spec.secretRef) {
    return rules::AsError(k8s::Invalid(k8s::FieldPath("spec", {"secretRef"}), spec.secretRef, "field cannot be updated"));
  }
  return CheckSelector(spec, "selector");
}

Error AWSClusterStaticIdentity::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::v1beta1
