// Groups of published type libraries that the platform library registers
// into its scheme by kind name only: this tool holds no records for them.
#pragma once

#include "platform/errors/error.h"
#include "platform/k8s/runtime.h"

namespace nerith::client::published {

// cluster.x-k8s.io/v1beta1: the core Cluster API kinds.
Error AddClusterAPI(k8s::Scheme& s);
// cluster.x-k8s.io/v1beta1, experimental package: the machine pools.
Error AddClusterAPIExp(k8s::Scheme& s);
// infrastructure.cluster.x-k8s.io/v1beta1: the Azure provider, then its
// experimental package.
Error AddAzure(k8s::Scheme& s);
Error AddAzureExp(k8s::Scheme& s);
// infrastructure.cluster.x-k8s.io/v1beta1: the vSphere provider.
Error AddVSphere(k8s::Scheme& s);
// infrastructure.cluster.x-k8s.io/v1alpha4: the Docker test provider.
Error AddDocker(k8s::Scheme& s);
// infrastructure.cluster.x-k8s.io/v1alpha1: the virtual-cluster provider.
Error AddVirtualCluster(k8s::Scheme& s);
// bootstrap.cluster.x-k8s.io/v1beta1 and controlplane.cluster.x-k8s.io/v1beta1:
// the kubeadm providers.
Error AddKubeadmBootstrap(k8s::Scheme& s);
Error AddKubeadmControlPlane(k8s::Scheme& s);
// The same two groups: the MicroK8s providers.
Error AddMicroK8sBootstrap(k8s::Scheme& s);
Error AddMicroK8sControlPlane(k8s::Scheme& s);

}  // namespace nerith::client::published
