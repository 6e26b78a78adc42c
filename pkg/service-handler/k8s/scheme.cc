/*
 * Fills one process-wide Kubernetes scheme with the resource kinds the client uses. InitScheme
 * walks the table from Registrations once and runs each entry on the object that Scheme returns.
 * The groups defined here go through AddNamedKinds, which registers kinds by name alone; three
 * further groups bring their own AddToScheme. Call InitScheme before relying on the scheme, which
 * starts out empty.
 */
#include "pkg/service-handler/k8s/scheme.h"

#include <mutex>

#include "fennic/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
#include "upgrade-plan/v1/groupversion_info.h"

namespace nerith::k8s_handler {

// The null argument means that no record type stands behind the name. "Pod" in kinds registers
// both "Pod" and "PodList", while a name in single gets no list kind. The result is always
// success.
Error AddNamedKinds(k8s::Scheme& s, const k8s::GroupVersion& gv, std::initializer_list<const char*> kinds,
                    std::initializer_list<const char*> single) {
  for (const char* k : kinds) {
    s.AddKnownType(gv, k, nullptr);
    s.AddKnownType(gv, std::string(k) + "List", nullptr);
  }
  for (const char* k : single) s.AddKnownType(gv, k, nullptr);
  s.AddCommonMetaKinds(gv);
  return {};
}

// The core group's name is the empty string, so its objects carry the plain apiVersion "v1".
Error AddCoreV1(k8s::Scheme& s) {
  return AddNamedKinds(s, {"", "v1"},
                  {"Pod", "PodTemplate", "ReplicationController", "Service", "Endpoints", "Node", "Namespace",
                   "Secret", "ConfigMap", "ServiceAccount", "PersistentVolume", "PersistentVolumeClaim", "Event",
                   "LimitRange", "ResourceQuota", "ComponentStatus"},
                  {"Binding", "PodProxyOptions", "PodLogOptions", "PodExecOptions", "PodAttachOptions",
                   "PodPortForwardOptions", "NodeProxyOptions", "ServiceProxyOptions", "RangeAllocation",
                   "SerializedReference", "Status"});
}

Error AddRbacV1(k8s::Scheme& s) {
  return AddNamedKinds(s, {"rbac.authorization.k8s.io", "v1"}, {"Role", "RoleBinding", "ClusterRole", "ClusterRoleBinding"});
}

Error AddAdmissionRegistrationV1(k8s::Scheme& s) {
  return AddNamedKinds(s, {"admissionregistration.k8s.io", "v1"},
                  {"ValidatingWebhookConfiguration", "MutatingWebhookConfiguration", "ValidatingAdmissionPolicy",
                   "ValidatingAdmissionPolicyBinding"});
}

Error AddDiscoveryV1(k8s::Scheme& s) { return AddNamedKinds(s, {"discovery.k8s.io", "v1"}, {"EndpointSlice"}); }

// Eviction is a request sent for a pod and is never listed, so it goes in without a list kind.
Error AddPolicyV1(k8s::Scheme& s) {
  return AddNamedKinds(s, {"policy", "v1"}, {"PodDisruptionBudget"}, {"Eviction"});
}

Error AddBatchV1(k8s::Scheme& s) { return AddNamedKinds(s, {"batch", "v1"}, {"Job", "CronJob"}); }

Error AddBuiltinKinds(k8s::Scheme& s) {
  // The first error ends the function and leaves the later groups out. The direct calls below drop
  // their results, which loses nothing because AddNamedKinds returns no errors.
  for (auto f : {AddCoreV1, AddRbacV1, AddAdmissionRegistrationV1, AddDiscoveryV1, AddPolicyV1, AddBatchV1})
    if (auto e = f(s)) return e;
  AddNamedKinds(s, {"apps", "v1"}, {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "ControllerRevision"});
  AddNamedKinds(s, {"coordination.k8s.io", "v1"}, {"Lease"});
  AddNamedKinds(s, {"networking.k8s.io", "v1"}, {"Ingress", "IngressClass", "NetworkPolicy"});
  AddNamedKinds(s, {"storage.k8s.io", "v1"}, {"StorageClass", "VolumeAttachment", "CSIDriver", "CSINode"});
  AddNamedKinds(s, {"apiextensions.k8s.io", "v1"}, {"CustomResourceDefinition"});
  return {};
}

Error AddCertificatesV1(k8s::Scheme& s) {
  return AddNamedKinds(s, {"cert-manager.io", "v1"}, {"Certificate", "CertificateRequest", "Issuer", "ClusterIssuer"});
}

// Built on first use, and every caller shares the same object.
k8s::Scheme& Scheme() {
  static k8s::Scheme s;
  return s;
}

// The six entries after the first name groups that AddBuiltinKinds has already registered, so
// these are added a second time. Keep the order when adding an entry, since InitScheme follows it.
const std::vector<Registration>& Registrations() {
  // The groups in the order they are registered; each error is ignored.
  static const std::vector<Registration> r = {
      {"built-in kinds", AddBuiltinKinds},
      {"core/v1", AddCoreV1},
      {"rbac.authorization.k8s.io/v1", AddRbacV1},
      {"admissionregistration.k8s.io/v1", AddAdmissionRegistrationV1},
      {"discovery.k8s.io/v1", AddDiscoveryV1},
      {"policy/v1", AddPolicyV1},
      {"batch/v1", AddBatchV1},
      {"upgrade plans", upgradeplan::v1::AddToScheme},
      {"cluster group", v1alpha1::AddToScheme},
      {"cert-manager.io/v1", AddCertificatesV1},
      {"pod presets", fennic::v1alpha1::AddToScheme},
  };
  return r;
}

void InitScheme() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so whoever returns from InitScheme
  // finds all registrations done.
  std::call_once(once, [] {
    // Dropping the result lets the groups after a failed one still register.
    for (const Registration& r : Registrations()) (void)r.add(Scheme());
  });
}

// The entries are lower case and include the dot, so a comparison must use the same form.
const std::vector<std::string>& ImageExtensions() {
  static const std::vector<std::string> exts = {".png", ".jpg", ".jpeg"};
  return exts;
}

}  // namespace nerith::k8s_handler
