// Names of GKE clusters made from an object's namespace and name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::gcp::exp::v1beta1 {

// The longest cluster or node-pool name GKE takes.
inline constexpr std::size_t kMaxGKENameLength = 40;

// "<namespace>-<name>" with the name's dots turned into hyphens while it is
// shorter than `maxLength` bytes; otherwise "capg-" and a 27-character hash
// of that text (32 characters).
Result<std::string> generateGKEName(std::string_view name, std::string_view ns, std::size_t maxLength);

}  // namespace nerith::gcp::exp::v1beta1
