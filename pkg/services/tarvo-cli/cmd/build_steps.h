// The steps of a build that other parts of the command package provide:
// archive finishing, signing, and the cluster export and cluster definition
// downloads. The build calls them through this table, which binds the
// implementations (build_steps.cc); tests may replace single entries.
#pragma once

#include <functional>
#include <string>

#include "pkg/services/tarvo-cli/cmd/context.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

struct BuildSteps {
  // Makes the output folder when missing and checks that it can be written.
  // Folders made here go again when the run fails or is interrupted while
  // they are empty.
  std::function<Error(const TarvoCliContext&)> prepareOutputFolder;
  // Tars the working directory; returns the tar path, and records in
  // ArchiveDirMade whether the archive directory was made for it.
  std::function<Result<std::string>(const std::string& suffix, TarvoCliContext&)> createTarFiles;
  // Compresses the tar; returns the compressed path, or "" when --zst is off.
  std::function<Result<std::string>(const std::string& tarPath, const TarvoCliContext&)> createZstFiles;
  // Records the outcome of signing the archive in ContentSignatureError.
  std::function<Error(const std::string& archivePath, TarvoCliContext&)> createIsoFiles;
  std::function<Error(const std::string& src, const std::string& dst)> copyFile;
  // Packs an image layout directory into a tar (default: the directory's
  // path with ".tar") and clears the directory.
  std::function<Error(const std::string& srcDir, const std::string& tarPath)> CreateTarAndCleanup;
  // Writes <path><suffix> holding the SHA-256 hex digest of the file.
  std::function<Error(const std::string& path, const std::string& suffix)> CreateHashFile;
  std::function<Error(TarvoCliContext)> signClusterContent;
  std::function<Error(TarvoCliContext)> DownloadClusterExport;
  std::function<Error(TarvoCliContext)> buildTarvoClusterDefinition;
};

BuildSteps& buildSteps();

}  // namespace nerith::cmd
