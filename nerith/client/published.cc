/*
 * Adds Cluster API and provider kinds to a caller's scheme by name alone. Each function passes one
 * group and version with a fixed list of kinds to AddNamedKinds and returns its error unchanged,
 * so the caller decides whether a failure matters. Several functions share a group and version and
 * add different kinds to it, so calling one of them does not bring in the kinds of the others.
 */
#include "nerith/client/published.h"

#include "pkg/service-handler/k8s/scheme.h"

namespace nerith::client::published {

namespace {
const k8s::GroupVersion kCore{"cluster.x-k8s.io", "v1beta1"};
const k8s::GroupVersion kInfra{"infrastructure.cluster.x-k8s.io", "v1beta1"};
const k8s::GroupVersion kBootstrap{"bootstrap.cluster.x-k8s.io", "v1beta1"};
const k8s::GroupVersion kControlPlane{"controlplane.cluster.x-k8s.io", "v1beta1"};
using k8s_handler::AddNamedKinds;
}  // namespace

Error AddClusterAPI(k8s::Scheme& s) {
  return AddNamedKinds(s, kCore,
                       {"Cluster", "ClusterClass", "Machine", "MachineSet", "MachineDeployment", "MachineHealthCheck"});
}

// MachinePool shares its group and version with the core kinds but is registered apart, so a
// scheme that needs both takes both calls.
Error AddClusterAPIExp(k8s::Scheme& s) { return AddNamedKinds(s, kCore, {"MachinePool"}); }

Error AddAzure(k8s::Scheme& s) {
  return AddNamedKinds(s, kInfra,
                       {"AzureCluster", "AzureClusterTemplate", "AzureMachine", "AzureMachineTemplate",
                        "AzureClusterIdentity"});
}

Error AddAzureExp(k8s::Scheme& s) {
  return AddNamedKinds(s, kInfra,
                       {"AzureMachinePool", "AzureMachinePoolMachine", "AzureManagedCluster",
                        "AzureManagedControlPlane", "AzureManagedMachinePool"});
}

Error AddVSphere(k8s::Scheme& s) {
  return AddNamedKinds(s, kInfra,
                       {"VSphereCluster", "VSphereClusterTemplate", "VSphereMachine", "VSphereMachineTemplate",
                        "VSphereVM", "VSphereClusterIdentity", "VSphereDeploymentZone", "VSphereFailureDomain"});
}

Error AddDocker(k8s::Scheme& s) {
  // The version is written out because kInfra is v1beta1; using that constant would file these
  // kinds under a version they are not meant for.
  return AddNamedKinds(s, {"infrastructure.cluster.x-k8s.io", "v1alpha4"},
                       {"DockerCluster", "DockerClusterTemplate", "DockerMachine", "DockerMachineTemplate"});
}

Error AddVirtualCluster(k8s::Scheme& s) {
  // A third version of the infrastructure group, again not the one in kInfra.
  return AddNamedKinds(s, {"infrastructure.cluster.x-k8s.io", "v1alpha1"}, {"VCluster"});
}

Error AddKubeadmBootstrap(k8s::Scheme& s) {
  return AddNamedKinds(s, kBootstrap, {"KubeadmConfig", "KubeadmConfigTemplate"});
}

Error AddKubeadmControlPlane(k8s::Scheme& s) {
  return AddNamedKinds(s, kControlPlane, {"KubeadmControlPlane", "KubeadmControlPlaneTemplate"});
}

Error AddMicroK8sBootstrap(k8s::Scheme& s) {
  return AddNamedKinds(s, kBootstrap, {"MicroK8sConfig", "MicroK8sConfigTemplate"});
}

Error AddMicroK8sControlPlane(k8s::Scheme& s) {
  return AddNamedKinds(s, kControlPlane, {"MicroK8sControlPlane", "MicroK8sControlPlaneTemplate"});
}

}  // namespace nerith::client::published
