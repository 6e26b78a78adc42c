// The registry host of an image reference or registry text.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::reference {

// A registry name as it is; else the registry of a repository (the default
// registry when the path names none); else the registry of a full reference.
Result<std::string> RegistryStr(std::string_view text);

}  // namespace nerith::reference
