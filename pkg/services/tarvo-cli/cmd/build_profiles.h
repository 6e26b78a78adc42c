// Pieces of the profile step, exposed for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/content_metadata.h"
#include "pkg/services/tarvo-cli/cmd/context.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace nerith::cmd {

// The built-in core images added with --include-nerith-content or
// --include-core-images-only, in order.
const std::vector<std::string>& BuiltInCoreImages();
// The service-image filter (an unanchored regular expression).
std::string ServiceImageFilter(bool coreOnly);

void addCoreImagesToContent(domain::ContentMetadata& md);
void addProviderImageToContent(domain::ContentMetadata& md, const std::string& image);
void addAgentModeK8sImageToContent(domain::ContentMetadata& md, const std::string& image);
void addAgentModeZorvikImageToContent(domain::ContentMetadata& md, const std::string& image);

// Starts the download task and returns the reading end of its pipe.
std::shared_ptr<io::Reader> DownloadClusterProfileExport(const std::string& id, TarvoCliContext ctx);
Result<domain::ZorvikVersionInfo> getZorvikVersionInfo(const TarvoCliContext& ctx);
Result<std::vector<domain::Images>> getServiceImagesList(const std::string& version, domain::ContentMetadata& md,
                                                         TarvoCliContext ctx);
Error writeMetadata(const std::string& path, const domain::ContentMetadata& md);

// Without --metadata-only the profile step writes the document only for the
// content build that follows, and only where nothing stands at its path.
// From the moment it takes its name it goes on every way out of the run, an
// interrupted one included, until this call: it is removed now, with the
// folders made only for it as far as they are empty, or it stays (a failed
// content build leaves it for a build from the document). Either way only
// while the path still names the file this run wrote.
void releaseMetadataDocument(bool remove);

// The flag that named the metadata document's path.
std::string metadataPathFlag();
// The refusal of a metadata path where something stands already, naming the
// path and the ways on: a folder, and what is no file of its own (a device,
// a pipe, a link to the run's own standard output or error), are told so.
Error metadataPathTaken(const std::string& path);

}  // namespace nerith::cmd
