// The cluster steps of a build: the cluster export download and the cluster
// definition download with its check.
#pragma once

#include <string>

#include "pkg/services/tarvo-cli/cmd/context.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

// Streams the export of ctx.ClusterId into ctx.OutFile.
Error DownloadClusterExport(TarvoCliContext ctx);
// Downloads "<ClusterDefinitionName>.tgz", checks it, and keeps it (moved to
// ClusterDefinitionOutfile when given) or removes it.
Error buildTarvoClusterDefinition(TarvoCliContext ctx);
// Nothing when the archive is an acceptable cluster definition, else why not.
Error isClusterDefinitionValid(const std::string& path);

}  // namespace nerith::cmd
