#include "nerith/client/scheme.h"

#include <mutex>

#include "fennic/api/v1alpha1/groupversion_info.h"
#include "nerith/api/v1alpha1/groupversion_info.h"
#include "providers/ipam/groupversion_info.h"
#include "providers/openstack/groupversion_info.h"

namespace nerith::client {

k8s::Scheme& Scheme() {
  static k8s::Scheme s;
  return s;
}

const std::vector<k8s_handler::Registration>& Registrations() {
  // In the platform's order: built-in kinds, the cluster group, the
  // infrastructure providers, the address manager, the pod presets, the
  // certificate kinds.
  static const std::vector<k8s_handler::Registration> r = {
      {"built-in kinds", k8s_handler::AddBuiltinKinds},
      {"cluster group", v1alpha1::AddToScheme},
      {"openstack/v1alpha6", openstack::v1alpha6::AddToScheme},
      {"ipam.metal3.io/v1alpha1", ipam::v1alpha1::AddToScheme},
      {"pod presets", fennic::v1alpha1::AddToScheme},
      {"cert-manager.io/v1", k8s_handler::AddCertificatesV1},
  };
  return r;
}

void InitScheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const k8s_handler::Registration& r : Registrations()) (void)r.add(Scheme());
  });
}

}  // namespace nerith::client
