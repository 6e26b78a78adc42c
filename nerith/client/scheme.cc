/*
 * Owns the process-wide resource scheme and fills it once from an ordered table. InitScheme walks
 * Registrations and applies each row's add function to the object that Scheme returns, after the
 * namespace, endpoint setting and feature gates are set up. Code that looks up kinds has to call
 * InitScheme first, because Scheme by itself only creates the object and registers nothing.
 */
#include "nerith/client/scheme.h"

#include <mutex>

#include "fennic/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
#include "nerith/client/published.h"
#include "nerith/pkg/atop/atop.h"
#include "nerith/pkg/utils/utils.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"
#include "providers/aws/bootstrap/eks/api/v1beta1/groupversion_info.h"
#include "providers/aws/controlplane/eks/api/v1beta1/groupversion_info.h"
#include "providers/aws/exp/api/v1beta1/groupversion_info.h"
#include "providers/aws/feature/gates.h"
#include "providers/gcp/api/v1beta1/groupversion_info.h"
#include "providers/gcp/exp/api/v1beta1/groupversion_info.h"
#include "providers/ipam/groupversion_info.h"
#include "providers/libvirt/groupversion_info.h"
#include "providers/maas/groupversion_info.h"
#include "providers/openstack/groupversion_info.h"

namespace nerith::client {

// The static is built on the first call, under the language's thread-safe initialisation, and
// later calls return the same object. The reference is mutable and takes no lock, so a caller that
// adds kinds after start-up has to do its own locking against readers.
k8s::Scheme& Scheme() {
  static k8s::Scheme s;
  return s;
}

// A new provider is added as a row here. Position matters because InitScheme runs the rows from
// top to bottom. The text in front only labels a row: InitScheme reads just the add function, so
// editing a label does not change which group is registered.
const std::vector<k8s_handler::Registration>& Registrations() {
  // The platform's order. Groups shared by several rows collect the kinds of
  // each in turn.
  static const std::vector<k8s_handler::Registration> r = {
      {"built-in kinds", k8s_handler::AddBuiltinKinds},
      {"cluster.nerith.io/v1alpha1", v1alpha1::AddToScheme},
      {"cluster.x-k8s.io/v1beta1", published::AddClusterAPI},
      {"cluster.x-k8s.io/v1beta1 exp", published::AddClusterAPIExp},
      {"infrastructure.cluster.x-k8s.io/v1beta1 aws", aws::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 aws exp", aws::exp::v1beta1::AddToScheme},
      {"controlplane.cluster.x-k8s.io/v1beta1 eks", aws::eks::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 azure", published::AddAzure},
      {"infrastructure.cluster.x-k8s.io/v1beta1 azure exp", published::AddAzureExp},
      {"infrastructure.cluster.x-k8s.io/v1alpha6 openstack", openstack::v1alpha6::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 vsphere", published::AddVSphere},
      {"infrastructure.cluster.x-k8s.io/v1beta1 gcp", gcp::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 maas", maas::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 libvirt", libvirt::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1alpha4 docker", published::AddDocker},
      {"infrastructure.cluster.x-k8s.io/v1alpha1 vcluster", published::AddVirtualCluster},
      {"bootstrap.cluster.x-k8s.io/v1beta1 kubeadm", published::AddKubeadmBootstrap},
      {"controlplane.cluster.x-k8s.io/v1beta1 kubeadm", published::AddKubeadmControlPlane},
      {"ipam.metal3.io/v1alpha1", ipam::v1alpha1::AddToScheme},
      {"fennic.nerith.io/v1alpha1", fennic::v1alpha1::AddToScheme},
      {"bootstrap.cluster.x-k8s.io/v1beta1 microk8s", published::AddMicroK8sBootstrap},
      {"controlplane.cluster.x-k8s.io/v1beta1 microk8s", published::AddMicroK8sControlPlane},
      {"bootstrap.cluster.x-k8s.io/v1beta1 eks", aws::eksbootstrap::v1beta1::AddToScheme},
      {"infrastructure.cluster.x-k8s.io/v1beta1 gcp exp", gcp::exp::v1beta1::AddToScheme},
      {"cert-manager.io/v1", k8s_handler::AddCertificatesV1},
  };
  return r;
}

// call_once makes concurrent callers wait until the first has finished, so none returns with the
// scheme half filled. If the body throws, the flag stays unset and the next call starts again from
// the first step, on a scheme that may already hold some kinds.
void InitScheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's shared tables and settings are made first.
    (void)libutils::UseFipsEndpoint();
    (void)atop::Namespace();
    // The providers' feature gates join the shared set.
    aws::feature::Register();
    // The cast drops the error, so one failing row does not stop those after it; a caller gets no
    // sign of which rows failed.
    for (const k8s_handler::Registration& r : Registrations()) (void)r.add(Scheme());
  });
}

}  // namespace nerith::client
