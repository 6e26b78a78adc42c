// The default IAM role names of EKS node groups and Fargate profiles: a
// fixed stem and the provider's IAM name suffix.
#pragma once

#include <string>

#include "providers/aws/api/v1beta1/groupversion_info.h"

namespace nerith::aws::exp::v1beta1 {

inline std::string DefaultEKSFargateRole() { return std::string("eks-fargate") + ::nerith::aws::v1beta1::IAMSuffix; }
inline std::string DefaultEKSNodegroupRole() { return std::string("eks-nodegroup") + ::nerith::aws::v1beta1::IAMSuffix; }

}  // namespace nerith::aws::exp::v1beta1
