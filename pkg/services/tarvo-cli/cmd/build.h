// `build`: flags, checks, the command context and the orchestration of one
// content build.
#pragma once

#include <optional>
#include <string>

#include "pkg/services/tarvo-cli/cmd/context.h"
#include "pkg/services/tarvo-cli/cmd/working_directory.h"
#include "platform/cli/cli.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

// Flag variables of `build` beyond the shared ones (shared_flags.h).
struct BuildFlags {
  std::string apiKey;
  std::string privateKey;
  bool metadataOnly = false;
  std::string metadataOutFile;
  bool buildFromMetadata = false;
  std::string metadataFile;
  std::string clusterProfileIds;
  std::string clusterId;
  std::string projectId;
  std::string nerithEndpoint;
  std::string credFilePath;
  bool insecure = false;
  std::string format;
  bool fips = false;
  bool includeNerithContent = false;
  bool includeCoreImagesOnly = false;
  std::string arch;
  std::string clusterDefinitionName;
  std::string clusterDefinitionProfileIds;
  std::string cloudType;
  std::string clusterDefinitionOutfile;
};
BuildFlags& buildFlags();

cli::Command& BuildCmd();

void preRunBuild(cli::Command& cmd, const cli::Args& args);
// Ends the process when a text flag's value begins with "--".
void validateFlags(cli::Command& cmd);
// The context from the flag variables; none when the API key, the endpoint
// or the project is missing (unless building from metadata).
std::optional<TarvoCliContext> CreateTarvoCliContextForBuildCmd();

void runBuild(cli::Command& cmd, const cli::Args& args);
Error buildImage(TarvoCliContext ctx);

}  // namespace nerith::cmd
