// `validate`: checks one user-data file against the published schema and the
// cross-field rules.
#pragma once

#include "platform/cli/cli.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

// The run step: reads --user-data-file-path and checks it.
Error validateUserData(cli::Command& cmd, const cli::Args& args);

}  // namespace nerith::cmd
