// Where the embedded image tool is written and run from.
//
// The shared temporary directory is writable by every account, so the tool
// lives in a directory of its own that only the effective user can reach:
// <base>/nerith-edge-<euid>, with <base> "/tmp" unless a test sets it. Each
// build embeds its own tool, so the file there is named after the digest of
// the bytes it holds: runs of different builds side by side each run their
// own tool and never write over another's.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::utils {

// The directory that holds the private directory ("/tmp" by default).
std::string ImageToolBaseDir();
void SetImageToolBaseDir(std::string dir);

// <base>/nerith-edge-<euid>
std::string ImageToolDir();

// "cosign-" and the first 16 digits of `digest`, the lowercase hexadecimal
// MD5 digest of the tool's bytes.
std::string ImageToolFileName(std::string_view digest);
// Records the digest of the tool this process embeds (start-up does, once
// its file is in place); empty forgets it.
void SetImageToolDigest(std::string digest);
// <base>/nerith-edge-<euid>/<ImageToolFileName of the recorded digest>, or
// empty while no digest is recorded: a file of any other name belongs to
// another build.
std::string ImageToolPath();

// Creates the private directory with mode 0700 when it is missing, then
// refuses it when it is a symbolic link, not a directory, owned by another
// user, or open to group or others.
Error EnsureImageToolDir();
// The refusal checks alone, for a directory that must already exist.
Error CheckImageToolDir();

}  // namespace nerith::utils
