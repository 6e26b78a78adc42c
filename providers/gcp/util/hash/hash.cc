#include "providers/gcp/util/hash/hash.h"

#include "platform/hash/blake2b.h"

namespace nerith::gcp::hash {

namespace {
constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kMaxDigest = 64;
}  // namespace

Result<std::string> Base36TruncatedHash(std::string_view text, std::size_t length) {
  auto digest = ::nerith::hash::Blake2b(text, length);
  if (!digest) {
    // The digest length is the only thing that can be refused up front.
    bool creation = length < 1 || length > kMaxDigest;
    return Fail(Error::Wrap(creation ? "unable to create hash function" : "unable to write hash", digest.error()));
  }
  std::string out;
  out.reserve(digest->size());
  for (std::uint8_t b : *digest) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

}  // namespace nerith::gcp::hash
