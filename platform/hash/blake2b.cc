/*
 * Computes a digest through the BLAKE2 library, refusing a length outside the library's range
 * before allocating the output.
 */
#include "platform/hash/blake2b.h"

#include <blake2.h>

namespace nerith::hash {

Result<std::vector<std::uint8_t>> Blake2b(std::string_view data, std::size_t length) {
  if (length < 1 || length > BLAKE2B_OUTBYTES) {
    return Fail(Error::Format("blake2b: digest length {} is outside 1 to {}", length, int(BLAKE2B_OUTBYTES)));
  }
  std::vector<std::uint8_t> out(length);
  // A null key with key length 0 selects the unkeyed hash.
  if (blake2b(out.data(), data.data(), nullptr, length, data.size(), 0) != 0) {
    return Fail(Error::New("blake2b: hashing failed"));
  }
  return out;
}

}  // namespace nerith::hash
