// Manifests and indexes in the Docker v2 and OCI media types.
//
// A manifest is kept as the exact bytes the registry served; the parsed view
// only serves to find what it names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::oci {

inline constexpr std::string_view kOCIManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kOCIIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kDockerManifestList =
    "application/vnd.docker.distribution.manifest.list.v2+json";
// What a manifest request accepts.
inline constexpr std::string_view kManifestAccept =
    "application/vnd.oci.image.index.v1+json, application/vnd.docker.distribution.manifest.list.v2+json, "
    "application/vnd.oci.image.manifest.v1+json, application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kRefNameAnnotation = "org.opencontainers.image.ref.name";
// Largest manifest accepted.
inline constexpr size_t kMaxManifestSize = 4u << 20;

bool IsIndexMediaType(std::string_view media_type);
bool IsManifestMediaType(std::string_view media_type);

struct Platform {
  std::string os;
  std::string architecture;
  std::string variant;
  bool operator==(const Platform&) const = default;
};
// "linux/arm64" or "linux/arm/v7".
Result<Platform> ParsePlatform(std::string_view text);
std::string PlatformString(const Platform& p);

struct Descriptor {
  std::string media_type;
  std::string digest;
  int64_t size = 0;
  std::optional<Platform> platform;
  std::map<std::string, std::string> annotations;
};

struct ParsedManifest {
  std::string media_type;           // as served, or as the document says
  bool is_index = false;
  Descriptor config;                // image manifests
  std::vector<Descriptor> layers;   // image manifests
  std::vector<Descriptor> children; // indexes
};

// Parses a manifest or index. `served_type` is the Content-Type the
// registry sent (may be empty). Every digest is checked for its form.
Result<ParsedManifest> ParseManifest(std::string_view bytes, std::string_view served_type);

// The child of an index that matches the platform; variants must match when
// the wanted platform names one.
Result<Descriptor> SelectPlatform(const ParsedManifest& index, const Platform& want);

}  // namespace nerith::oci
