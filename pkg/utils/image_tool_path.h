// Where the embedded image tool is written and run from.
//
// The shared temporary directory is writable by every account, so the tool
// lives in a directory of its own that only the effective user can reach:
// <base>/nerith-edge-<euid>/cosign, with <base> "/tmp" unless a test sets it.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::utils {

// The directory that holds the private directory ("/tmp" by default).
std::string ImageToolBaseDir();
void SetImageToolBaseDir(std::string dir);

// <base>/nerith-edge-<euid>
std::string ImageToolDir();
// <base>/nerith-edge-<euid>/cosign
std::string ImageToolPath();

// Creates the private directory with mode 0700 when it is missing, then
// refuses it when it is a symbolic link, not a directory, owned by another
// user, or open to group or others.
Error EnsureImageToolDir();
// The refusal checks alone, for a directory that must already exist.
Error CheckImageToolDir();

}  // namespace nerith::utils
