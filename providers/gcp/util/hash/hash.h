// Short, stable hashes of names for GCP resources whose names are limited in
// length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::gcp::hash {

// `length` characters of 0-9 and a-z, the same for the same text: each byte of
// the text's BLAKE2b digest of `length` bytes (1 to 64) picks the character at
// its value mod 36. An error for a length outside 1 to 64.
Result<std::string> Base36TruncatedHash(std::string_view text, std::size_t length);

}  // namespace nerith::gcp::hash
