// Checks that the build commands run before they start.
#pragma once

#include "platform/errors/error.h"

namespace nerith::cmd {

// Runs "mkisofs --version" from the search path; logs
// "mkisofs not found in PATH : <error>" and returns the error when it cannot
// be run or fails.
Error checkPrerequisitesForBuildCommand();

}  // namespace nerith::cmd
