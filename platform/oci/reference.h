// Image references: [registry/]repository[:tag][@digest].
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::oci {

inline constexpr std::string_view kDefaultRegistry = "docker.io";

struct Reference {
  std::string registry;    // "docker.io", "reg:5000", "127.0.0.1:5000"
  std::string repository;  // "library/nginx"
  std::string tag;         // empty only when a digest is given
  std::string digest;      // "sha256:<hex>" or empty

  // The full form: registry/repository[:tag][@digest].
  std::string String() const;
  // Tag when there is one, else the digest: what a manifest request names.
  std::string Identifier() const { return digest.empty() ? tag : digest; }
  bool operator==(const Reference&) const = default;
};

// Parses with the usual defaults: registry "docker.io", "library/" for a
// one-element Docker Hub path, tag "latest" when neither tag nor digest.
Result<Reference> ParseReference(std::string_view text);

// The host that serves a registry's API ("docker.io" is served elsewhere).
std::string RegistryAPIHost(std::string_view registry);

// True for "sha256:" followed by 64 lowercase hex digits; only such digests
// ever become file names.
bool IsValidDigest(std::string_view digest);
// The hex part of a valid digest.
inline std::string_view DigestHex(std::string_view digest) { return digest.substr(7); }

}  // namespace nerith::oci
