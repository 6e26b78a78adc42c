// The EKS bootstrap kinds' webhooks admit every object and change nothing.
#include "providers/aws/bootstrap/eks/api/v1beta1/eksconfig_types.h"

namespace nerith::aws::eksbootstrap::v1beta1 {

void EKSConfig::Default() {}
Error EKSConfig::ValidateCreate() const { return {}; }
Error EKSConfig::ValidateUpdate(const k8s::Object*) const { return {}; }
Error EKSConfig::ValidateDelete() const { return {}; }

void EKSConfigTemplate::Default() {}
Error EKSConfigTemplate::ValidateCreate() const { return {}; }
Error EKSConfigTemplate::ValidateUpdate(const k8s::Object*) const { return {}; }
Error EKSConfigTemplate::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::eksbootstrap::v1beta1
