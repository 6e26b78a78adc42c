#include "providers/aws/pkg/hash/hash.h"

#include "providers/gcp/util/hash/hash.h"

namespace nerith::aws::hash {

Result<std::string> Base36TruncatedHash(std::string_view text, std::size_t length) {
  // The same hash, alphabet and failure texts as the GCP provider's.
  return gcp::hash::Base36TruncatedHash(text, length);
}

}  // namespace nerith::aws::hash
