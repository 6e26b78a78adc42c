// The webhook rules of clusters and cluster templates: the identity
// reference names a "Secret", a cluster's spec changes only where the rules
// below allow, and a template's never does.
#include "platform/k8s/errors.h"
#include "providers/openstack/hooks.h"
#include "providers/openstack/openstackcluster_types.h"
#include "providers/openstack/openstackclustertemplate_types.h"

namespace nerith::openstack::v1alpha6 {

using k8s::FieldErrors;
using k8s::FieldPath;

// --- OpenStackCluster --------------------------------------------------------

void OpenStackCluster::Default() { hooks::DefaultIdentity(spec.identityRef); }

Error OpenStackCluster::ValidateCreate() const {
  FieldErrors errs;
  hooks::ForbidOtherIdentity(spec.identityRef, FieldPath("spec", {"identityRef"}), errs);
  return hooks::Verdict("OpenStackCluster", metadata, errs);
}

Error OpenStackCluster::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const OpenStackCluster*>(old);
  if (!was) return k8s::WrongKind("an OpenStackCluster", old);
  FieldErrors errs;
  const FieldPath idPath("spec", {"identityRef"});
  if (spec.identityRef && spec.identityRef->kind != hooks::kSecret) {
    errs.push_back(k8s::Invalid(idPath.Child("kind"), hooks::Shown(spec.identityRef), "must be a Secret"));
  }
  // The places that may change are blanked in copies of both specs; the
  // objects given are left as they are.
  OpenStackClusterSpec now = spec, then = was->spec;
  if (now.identityRef && then.identityRef) {
    // The name may change.
    now.identityRef->name.clear();
    then.identityRef->name.clear();
  } else if (now.identityRef) {
    // A reference may be added.
    now.identityRef = OpenStackIdentityReference{};
    then.identityRef = OpenStackIdentityReference{};
  } else if (then.identityRef) {
    errs.push_back(k8s::Invalid(idPath, k8s::Shown::Null(), "field cannot be set to nil"));
  }
  // The endpoint may be set while the old one has no host.
  if (then.controlPlaneEndpoint.host.empty()) {
    now.controlPlaneEndpoint = {};
    then.controlPlaneEndpoint = {};
  }
  // While no bastion server exists, the bastion may change in any way.
  if (!was->status.bastion) {
    now.bastion = Bastion{};
    then.bastion = Bastion{};
  }
  // The bastion may be enabled or disabled.
  if (now.bastion && then.bastion) {
    now.bastion->enabled = true;
    then.bastion->enabled = true;
  }
  // The allowed ranges may change while the load balancer is enabled.
  if (spec.apiServerLoadBalancer.enabled) {
    now.apiServerLoadBalancer.allowedCidrs.emplace();
    then.apiServerLoadBalancer.allowedCidrs.emplace();
  }
  if (now != then) errs.push_back(k8s::Forbidden(FieldPath("spec"), "cannot be modified"));
  return hooks::Verdict("OpenStackCluster", metadata, errs);
}

Error OpenStackCluster::ValidateDelete() const { return {}; }

// --- OpenStackClusterTemplate ------------------------------------------------

void OpenStackClusterTemplate::Default() { hooks::DefaultIdentity(spec.template_.spec.identityRef); }

Error OpenStackClusterTemplate::ValidateCreate() const {
  FieldErrors errs;
  hooks::ForbidOtherIdentity(spec.template_.spec.identityRef, FieldPath("spec", {"template", "spec", "identityRef"}),
                             errs);
  return hooks::Verdict("OpenStackClusterTemplate", metadata, errs);
}

Error OpenStackClusterTemplate::ValidateUpdate(const k8s::Object* old) const {
  return hooks::TemplateUpdate(*this, old, "OpenStackClusterTemplate", "an OpenStackClusterTemplate",
                               FieldPath("OpenStackClusterTemplate", {"spec", "template", "spec"}),
                               "OpenStackClusterTemplate spec.template.spec field is immutable. Please create new "
                               "resource instead.");
}

Error OpenStackClusterTemplate::ValidateDelete() const { return {}; }

}  // namespace nerith::openstack::v1alpha6
