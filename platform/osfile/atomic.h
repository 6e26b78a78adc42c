// Whole-file replacement that readers never see half done.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::osfile {

// Writes `bytes` to a new temporary file in the directory of `path` (created
// exclusively, links not followed), optionally syncs it, and renames it over
// `path`. On failure the temporary file is removed and `path` is unchanged.
Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, bool sync = false);

}  // namespace nerith::osfile
