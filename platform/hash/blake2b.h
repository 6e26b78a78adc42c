// Unkeyed BLAKE2b (RFC 7693) with a digest length chosen by the caller. The
// length is a parameter of the hash itself: a 27-byte digest is not the first
// 27 bytes of the 64-byte one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::hash {

// The digest of `data` with `length` bytes (1 to 64).
Result<std::vector<std::uint8_t>> Blake2b(std::string_view data, std::size_t length);

}  // namespace nerith::hash
