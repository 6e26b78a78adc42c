// AWS-side names of EKS objects (clusters, node groups, Fargate profiles and
// their roles) made from an object's name and namespace.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::aws::eks {

// The name limits of the EKS objects.
inline constexpr std::size_t kMaxClusterNameLength = 100;
inline constexpr std::size_t kMaxNodegroupNameLength = 64;
inline constexpr std::size_t kMaxFargateProfileNameLength = 100;
inline constexpr std::size_t kMaxFargateRoleNameLength = 64;

// "<namespace>_<name>" with every "." of the name made "_"; when that is as
// long as `maxLength` or longer, "rure_" and 27 characters of its base-36
// hash instead (32 characters whatever the limit).
Result<std::string> GenerateEKSName(std::string_view resourceName, std::string_view resourceNamespace,
                                    std::size_t maxLength);

}  // namespace nerith::aws::eks
