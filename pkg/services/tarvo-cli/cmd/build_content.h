// The content steps of a build: the metadata document from cluster profiles,
// and the content archive from a metadata document.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "domain/content_metadata.h"
#include "pkg/export/auth_helper.h"
#include "pkg/services/tarvo-cli/cmd/context.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

// ---- content from metadata ----

// The four image sets of a build; a reference stands once per set.
struct ImageSets {
  std::set<std::string> agent, provider, core, app;
};
ImageSets& imageSets();

// The delay between the attempts of one image save (10 s); tests shorten it.
std::chrono::nanoseconds& imageRetryDelay();

// The last 8 bytes of the metadata name (the whole name when shorter).
std::string NameSuffix(const std::string& name);

Error buildImageFromMetadata(TarvoCliContext& ctx);
Error processImages(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                    const domain::ContentMetadata& md);
Error processAllImages(const std::vector<domain::Images>& images, const export_::AuthenticationHelper& creds,
                       const std::string& providerImage, const TarvoCliContext& ctx);
Error saveImage(const std::set<std::string>& images, const std::string& dir, const TarvoCliContext& ctx);
Error saveAllInOneImage(const TarvoCliContext& ctx);
Error processCharts(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                    const domain::ContentMetadata& md);
Error processArtifacts(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                       const domain::ContentMetadata& md);

// ---- metadata from cluster profiles ----

Error buildTarvoContentFromClusterProfiles(TarvoCliContext& ctx);

}  // namespace nerith::cmd
