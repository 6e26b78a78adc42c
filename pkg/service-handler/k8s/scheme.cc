#include "pkg/service-handler/k8s/scheme.h"

#include <mutex>

#include "nerith/api/v1alpha1/groupversion_info.h"

namespace nerith::k8s_handler {

namespace {

// Registers each kind with its list. The built-in kinds carry no record of
// their own here: the scheme knows their names.
Error addKinds(k8s::Scheme& s, const k8s::GroupVersion& gv, std::initializer_list<const char*> kinds,
               std::initializer_list<const char*> single = {}) {
  for (const char* k : kinds) {
    s.AddKnownType(gv, k, nullptr);
    s.AddKnownType(gv, std::string(k) + "List", nullptr);
  }
  for (const char* k : single) s.AddKnownType(gv, k, nullptr);
  s.AddCommonMetaKinds(gv);
  return {};
}

}  // namespace

Error AddCoreV1(k8s::Scheme& s) {
  return addKinds(s, {"", "v1"},
                  {"Pod", "PodTemplate", "ReplicationController", "Service", "Endpoints", "Node", "Namespace",
                   "Secret", "ConfigMap", "ServiceAccount", "PersistentVolume", "PersistentVolumeClaim", "Event",
                   "LimitRange", "ResourceQuota", "ComponentStatus"},
                  {"Binding", "PodProxyOptions", "PodLogOptions", "PodExecOptions", "PodAttachOptions",
                   "PodPortForwardOptions", "NodeProxyOptions", "ServiceProxyOptions", "RangeAllocation",
                   "SerializedReference", "Status"});
}

Error AddRbacV1(k8s::Scheme& s) {
  return addKinds(s, {"rbac.authorization.k8s.io", "v1"}, {"Role", "RoleBinding", "ClusterRole", "ClusterRoleBinding"});
}

Error AddAdmissionRegistrationV1(k8s::Scheme& s) {
  return addKinds(s, {"admissionregistration.k8s.io", "v1"},
                  {"ValidatingWebhookConfiguration", "MutatingWebhookConfiguration", "ValidatingAdmissionPolicy",
                   "ValidatingAdmissionPolicyBinding"});
}

Error AddDiscoveryV1(k8s::Scheme& s) { return addKinds(s, {"discovery.k8s.io", "v1"}, {"EndpointSlice"}); }

Error AddPolicyV1(k8s::Scheme& s) {
  return addKinds(s, {"policy", "v1"}, {"PodDisruptionBudget"}, {"Eviction"});
}

Error AddBatchV1(k8s::Scheme& s) { return addKinds(s, {"batch", "v1"}, {"Job", "CronJob"}); }

Error AddBuiltinKinds(k8s::Scheme& s) {
  for (auto f : {AddCoreV1, AddRbacV1, AddAdmissionRegistrationV1, AddDiscoveryV1, AddPolicyV1, AddBatchV1})
    if (auto e = f(s)) return e;
  addKinds(s, {"apps", "v1"}, {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet", "ControllerRevision"});
  addKinds(s, {"coordination.k8s.io", "v1"}, {"Lease"});
  addKinds(s, {"networking.k8s.io", "v1"}, {"Ingress", "IngressClass", "NetworkPolicy"});
  addKinds(s, {"storage.k8s.io", "v1"}, {"StorageClass", "VolumeAttachment", "CSIDriver", "CSINode"});
  addKinds(s, {"apiextensions.k8s.io", "v1"}, {"CustomResourceDefinition"});
  return {};
}

Error AddCertificatesV1(k8s::Scheme& s) {
  return addKinds(s, {"cert-manager.io", "v1"}, {"Certificate", "CertificateRequest", "Issuer", "ClusterIssuer"});
}

k8s::Scheme& Scheme() {
  static k8s::Scheme s;
  return s;
}

void InitScheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    k8s::Scheme& s = Scheme();
    // The order of the registrations; each error is ignored. The upgrade-plan
    // and pod-preset groups join here once their kinds exist.
    (void)AddBuiltinKinds(s);
    (void)AddCoreV1(s);
    (void)AddRbacV1(s);
    (void)AddAdmissionRegistrationV1(s);
    (void)AddDiscoveryV1(s);
    (void)AddPolicyV1(s);
    (void)AddBatchV1(s);
    (void)v1alpha1::AddToScheme(s);
    (void)AddCertificatesV1(s);
  });
}

const std::vector<std::string>& ImageExtensions() {
  static const std::vector<std::string> exts = {".png", ".jpg", ".jpeg"};
  return exts;
}

}  // namespace nerith::k8s_handler
