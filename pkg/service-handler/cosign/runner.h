// Runs an external program the way the image tool adapters need it.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::cosign::detail {

// Runs the executable with the arguments (no shell) and waits for it. Its
// standard error is collected and logged when it fails; standard input and
// output are not connected. HOME is set to the current user's home directory.
Error RunCommand(const std::string& label, const std::string& executable, const std::vector<std::string>& args);

}  // namespace nerith::cosign::detail
