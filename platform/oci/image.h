// Copying images between a registry and an OCI image layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/oci/layout.h"
#include "platform/oci/manifest.h"
#include "platform/oci/reference.h"
#include "platform/oci/registry.h"

namespace nerith::oci {

struct SaveOptions {
  // With a platform, the matching image of an index is saved on its own;
  // without one, an index is saved whole with every image it names.
  std::optional<Platform> platform;
  // Blobs fetched at the same time.
  int jobs = 4;
};

// Saves the image into the layout: its missing blobs, its manifest(s), then
// one index entry whose annotation org.opencontainers.image.ref.name holds
// the full reference. Returns that entry.
Result<Descriptor> SaveImage(Registry& registry, const Reference& ref, Layout& layout, const SaveOptions& options);

// Where `load` pushes: a registry and an optional path inside it
// ("reg:5000/mirror" -> "reg:5000" and "mirror").
struct LoadTarget {
  std::string registry;
  std::string prefix;
};
Result<LoadTarget> ParseLoadTarget(std::string_view text);

struct LoadedImage {
  std::string reference;  // where it went
  std::string digest;
};

// Pushes every image of the layout to <target>/<repository of its original
// reference>:<tag> (by digest when the reference has no tag), children before
// the manifests that name them, blobs and manifests only when the registry
// lacks them. Blob sizes are checked before anything is sent, blob content
// while it is sent; a blob that does not match its descriptor fails its image.
Result<std::vector<LoadedImage>> LoadLayout(Registry& registry, const LoadTarget& target, const Layout& layout,
                                            int jobs = 4);

}  // namespace nerith::oci
