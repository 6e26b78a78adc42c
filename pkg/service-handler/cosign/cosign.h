// Adapters to the image tool: registry login, image save into an OCI image
// layout directory and layout load into a registry. The tool runs as a child
// process with this process's HOME (the account's home directory when HOME
// is unset), so a login stays in force for its later runs. A failure's text
// ends with the tool's last error line; a peer whose certificate is not
// trusted gives an error of kind utils::kFinal, which retries give up on.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::cosign {

// Logs in to the host part of the registry address (up to its first "/"); the
// password reaches the tool on its standard input, never as an argument.
Error CosignRegistryLogin(const std::string& registry, const std::string& username, const std::string& password);

// Saves the image into the directory (adding to a layout already there),
// for linux/<arch> when arch is not empty. A non-empty user name logs in to
// `login_registry` first.
Error CosignSaveImage(const std::string& login_registry, const std::string& username, const std::string& password,
                      const std::string& arch, bool insecure, const std::string& image, const std::string& dir);

// Pushes every image of the layout in `dir` to the registry.
Error CosignLoadImage(const std::string& registry, const std::string& username, const std::string& password,
                      const std::string& dir, bool insecure);

// The image tool's path, resolved on first use and fixed afterwards: the
// extracted tool (utils::ImageToolPath) when it exists in its private
// directory, else "cosign" beside the running executable.
std::string CosignPath();
// Fixes the path before first use (tests, embedding).
void SetCosignPath(std::string path);

}  // namespace nerith::cosign
