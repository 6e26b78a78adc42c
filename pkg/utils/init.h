// Start-up values of the utils package.
#pragma once

#include <string>

namespace nerith::utils {

// Reads the package's start-up values (ZORVIK_ROOT); main calls it once.
void Init();

// ZORVIK_ROOT as read by Init (empty when unset or before Init).
const std::string& ZorvikRoot();

}  // namespace nerith::utils
