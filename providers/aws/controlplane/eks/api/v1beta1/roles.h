// The default IAM role name of EKS control planes: "eks-controlplane" and
// the provider's IAM name suffix.
#pragma once

#include <string>

#include "providers/aws/api/v1beta1/groupversion_info.h"

namespace nerith::aws::eks::v1beta1 {

inline std::string DefaultEKSControlPlaneRole() {
  return std::string("eks-controlplane") + ::nerith::aws::v1beta1::IAMSuffix;
}

}  // namespace nerith::aws::eks::v1beta1
