// The namespace the platform library works in: the environment variable
// "NAMESPACE" at start-up, empty when it is not set.
#pragma once

#include <string>

namespace nerith::atop {

const std::string& Namespace();
// The namespace for a value of that variable (nullptr when unset).
std::string NamespaceFrom(const char* value);

}  // namespace nerith::atop
