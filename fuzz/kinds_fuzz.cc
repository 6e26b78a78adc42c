// The resource kinds' admission hooks on hostile documents: decode, default,
// and validate on create, update (against a second document, or a copy) and
// delete, for the kinds whose hooks hold rules of their own. Input: one byte
// that picks the kind, then the new object's JSON, optionally a NUL byte and
// the old object's JSON. What decodes writes text that reads back to the
// same text; defaulting twice changes nothing the first did not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fennic/api/v1alpha1/podpreset_types.h"
#include "nerith/api/v1alpha1/tarvocluster_types.h"
#include "platform/json/json.h"
#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/awsidentity_types.h"
#include "providers/aws/api/v1beta1/awsmachine_types.h"
#include "providers/aws/bootstrap/eks/api/v1beta1/eksconfig_types.h"
#include "providers/aws/controlplane/eks/api/v1beta1/awsmanagedcontrolplane_types.h"
#include "providers/aws/exp/api/v1beta1/awsfargateprofile_types.h"
#include "providers/aws/exp/api/v1beta1/awsmachinepool_types.h"
#include "providers/aws/exp/api/v1beta1/awsmanagedmachinepool_types.h"
#include "providers/gcp/api/v1beta1/gcpcluster_types.h"
#include "providers/gcp/api/v1beta1/gcpmachine_types.h"
#include "providers/ipam/ipaddress_types.h"
#include "providers/ipam/ipclaim_types.h"
#include "providers/ipam/ippool_types.h"

namespace {

template <typename T>
void Kind(std::string_view doc, std::string_view old_doc) {
  auto v = nerith::json::Parse(doc);
  if (!v) return;
  T obj;
  if (obj.ReadJson(*v)) return;
  // (A present empty list may be written as left out: the text, not the
  // object, is what must come back.)
  auto text = nerith::json::Marshal(obj);
  if (!text) std::abort();
  T back;
  if (back.ReadJson(*nerith::json::Parse(*text))) std::abort();
  auto again = nerith::json::Marshal(back);
  if (!again || *again != *text) std::abort();

  T old = obj;
  if (!old_doc.empty()) {
    auto o = nerith::json::Parse(old_doc);
    if (!o || old.ReadJson(*o)) old = obj;
  }
  if constexpr (requires { obj.Default(); }) {  // some kinds only validate
    obj.Default();
    T twice = obj;
    twice.Default();
    if (!(twice == obj)) std::abort();
  }
  (void)obj.ValidateCreate();
  (void)obj.ValidateUpdate(&old);
  (void)obj.ValidateUpdate(nullptr);
  (void)obj.ValidateDelete();
  (void)nerith::json::Marshal(obj);
  (void)obj.DeepCopyObject();
}

using Hook = void (*)(std::string_view, std::string_view);
constexpr Hook kKinds[] = {
    Kind<nerith::aws::v1beta1::AWSCluster>,
    Kind<nerith::aws::v1beta1::AWSClusterTemplate>,
    Kind<nerith::aws::v1beta1::AWSClusterStaticIdentity>,
    Kind<nerith::aws::v1beta1::AWSClusterRoleIdentity>,
    Kind<nerith::aws::v1beta1::AWSClusterControllerIdentity>,
    Kind<nerith::aws::v1beta1::AWSMachine>,
    Kind<nerith::aws::v1beta1::AWSMachineTemplate>,
    Kind<nerith::aws::exp::v1beta1::AWSMachinePool>,
    Kind<nerith::aws::exp::v1beta1::AWSManagedMachinePool>,
    Kind<nerith::aws::exp::v1beta1::AWSFargateProfile>,
    Kind<nerith::aws::eks::v1beta1::AWSManagedControlPlane>,
    Kind<nerith::aws::eksbootstrap::v1beta1::EKSConfig>,
    Kind<nerith::aws::eksbootstrap::v1beta1::EKSConfigTemplate>,
    Kind<nerith::gcp::v1beta1::GCPCluster>,
    Kind<nerith::gcp::v1beta1::GCPClusterTemplate>,
    Kind<nerith::gcp::v1beta1::GCPMachine>,
    Kind<nerith::gcp::v1beta1::GCPMachineTemplate>,
    Kind<nerith::ipam::v1alpha1::IPPool>,
    Kind<nerith::ipam::v1alpha1::IPClaim>,
    Kind<nerith::ipam::v1alpha1::IPAddress>,
    Kind<nerith::v1alpha1::TarvoCluster>,
    Kind<nerith::fennic::v1alpha1::PodPreset>,
    Kind<nerith::fennic::v1alpha1::ClusterPodPreset>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view doc = rest.substr(0, nul);
  const std::string_view old_doc = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])](doc, old_doc);
  return 0;
}
