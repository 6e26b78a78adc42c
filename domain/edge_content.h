// Records of the platform's agent content: a service's latest version and
// the manifests of one version.
#pragma once

#include <string>
#include <string_view>

namespace nerith::domain {

// The latest version of a platform service, read from its YAML document
// (keys "version", "buildId", "majorVersion").
struct Version {
  std::string Version;
  std::string BuildId;
  std::string MajorVersion;
  bool operator==(const domain::Version&) const = default;
};

// One manifest file of a service version.
struct Manifest {
  std::string Content;
  std::string FileName;
  bool operator==(const Manifest&) const = default;
};

// The action for which manifests are read: "resources" from the command
// line; "delete" treats a missing manifest as no manifest.
using ManifestAction = std::string;
inline constexpr std::string_view kManifestActionResources = "resources";
inline constexpr std::string_view kManifestActionDelete = "delete";

// The type of a cluster status condition that a device reports.
using ClusterConditions = std::string;

}  // namespace nerith::domain
