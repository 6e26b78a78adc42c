// Short, stable hashes of names for AWS resources whose names are limited in
// length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::aws::hash {

// `length` characters of 0-9 and a-z: each byte of the text's BLAKE2b digest
// of `length` bytes picks the character at its value mod 36.
Result<std::string> Base36TruncatedHash(std::string_view text, std::size_t length);

}  // namespace nerith::aws::hash
