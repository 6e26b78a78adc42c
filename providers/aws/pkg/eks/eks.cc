/*
 * Joins namespace and name into an EKS name, and falls back to a prefixed hash when the result is
 * too long. The hash is taken over the joined text, so the namespace counts in it too.
 */
#include "providers/aws/pkg/eks/eks.h"

#include <fmt/format.h>

#include <algorithm>

#include "providers/aws/pkg/hash/hash.h"

namespace nerith::aws::eks {

namespace {
constexpr std::size_t kHashLength = 27;
constexpr std::string_view kHashPrefix = "rure_";
}  // namespace

Result<std::string> GenerateEKSName(std::string_view resourceName, std::string_view resourceNamespace,
                                    std::size_t maxLength) {
  std::string escaped(resourceName);
  std::replace(escaped.begin(), escaped.end(), '.', '_');
  std::string joined = fmt::format("{}_{}", resourceNamespace, escaped);
  // "default" and "pool.a" give "default_pool_a". With a limit of 64, 63 bytes are kept and 64 are
  // hashed.
  if (joined.size() < maxLength) return joined;
  auto hashed = hash::Base36TruncatedHash(joined, kHashLength);
  if (!hashed) return Fail(Error::Wrap("creating hash from name", hashed.error()));
  return fmt::format("{}{}", kHashPrefix, *hashed);
}

}  // namespace nerith::aws::eks
