#include "nerith/client/scheme.h"

#include <mutex>

#include "fennic/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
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

k8s::Scheme& Scheme() {
  static k8s::Scheme s;
  return s;
}

const std::vector<k8s_handler::Registration>& Registrations() {
  // In the platform's order: built-in kinds, the cluster group, the AWS
  // infrastructure, machine-pool and EKS control-plane kinds, the
  // infrastructure providers (OpenStack, GCP, MAAS, libvirt), the address
  // manager, the pod presets, the EKS bootstrap kinds, the managed GCP kinds,
  // the certificate kinds.
  static const std::vector<k8s_handler::Registration> r = {
      {"built-in kinds", k8s_handler::AddBuiltinKinds},
      {"cluster group", v1alpha1::AddToScheme},
      {"aws/v1beta1", aws::v1beta1::AddToScheme},
      {"aws exp/v1beta1", aws::exp::v1beta1::AddToScheme},
      {"controlplane.cluster.x-k8s.io/v1beta1", aws::eks::v1beta1::AddToScheme},
      {"openstack/v1alpha6", openstack::v1alpha6::AddToScheme},
      {"gcp/v1beta1", gcp::v1beta1::AddToScheme},
      {"maas/v1beta1", maas::v1beta1::AddToScheme},
      {"libvirt/v1beta1", libvirt::v1beta1::AddToScheme},
      {"ipam.metal3.io/v1alpha1", ipam::v1alpha1::AddToScheme},
      {"pod presets", fennic::v1alpha1::AddToScheme},
      {"bootstrap.cluster.x-k8s.io/v1beta1", aws::eksbootstrap::v1beta1::AddToScheme},
      {"gcp managed/v1beta1", gcp::exp::v1beta1::AddToScheme},
      {"cert-manager.io/v1", k8s_handler::AddCertificatesV1},
  };
  return r;
}

void InitScheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The providers' feature gates join the shared set first.
    aws::feature::Register();
    for (const k8s_handler::Registration& r : Registrations()) (void)r.add(Scheme());
  });
}

}  // namespace nerith::client
