#include "pkg/services/tarvo-cli/cmd/deploy.h"

#include <stdlib.h>

#include <vector>

#include "pkg/export/deploy_content.h"
#include "pkg/fs/fs.h"
#include "pkg/service-handler/cosign/cosign.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/utils/archive.h"
#include "pkg/utils/cleanup.h"
#include "platform/cli/cli.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::cmd {
namespace {

cli::Command& DeployCmd() {
  static cli::Command c("deploy");
  return c;
}

void runDeploy() {
  const DeployFlags& f = deployFlags();
  auto made = fs::MkdirTemp();
  if (!made) {
    // The location the run's directory was to go in.
    logging::Fatalf("failed to create temporary directory: {}: {}", fs::TempDir(), made.error());
  }
  // The run's directory goes when the run step returns, and through the run's
  // clean-up on a fatal end or an interrupt (it may hold gigabytes).
  utils::ScopedRemoval temp(*made);
  if (f.exportFile.empty()) return;

  logging::Info("loading content ", f.exportFile);
  auto content = export_::GetImagesListAndMetadata(f.exportFile, temp.path());
  if (content.err) {
    logging::Error(content.err);
    logging::Fatalf("failed to extract profile content: {}: {}", f.exportFile, content.err);
  }
  logging::Debug("Getting images to deploy to registry");
  std::vector<std::string> dirs = export_::GetAllImagePathsToPush(content.metadata);

  // The registry as it is shown: a password given before its host is masked.
  const std::string shown = logging::MaskAuthorityPassword(f.url);
  if (auto err = cosign::CosignRegistryLogin(f.url, f.username, f.password)) {
    logging::Errorf("failed to login to registry {}", shown);
  }
  DeployOutcome outcome = deployImages(temp.path(), dirs, f);
  if (outcome.pushed < outcome.archives) {
    // Every archive was tried; the run still fails when any of them did not
    // reach the registry.
    // The last line names the cause too, not only the count.
    logging::Fatalf("pushed {} of {} images to {}; the last failure: {}", outcome.pushed, outcome.archives, shown,
                    outcome.lastFailure);
  }
  if (outcome.archives > 0) logging::Infof("pushed {} of {} images to {}", outcome.pushed, outcome.archives, shown);
}

}  // namespace

DeployFlags& deployFlags() {
  static DeployFlags f;
  return f;
}

DeployOutcome deployImages(const std::string& root, const std::vector<std::string>& dirs, const DeployFlags& flags) {
  auto& fsys = fs::FS();
  DeployOutcome outcome;
  const std::string x = root + "/extract";
  for (const std::string& d : dirs) {
    auto found = utils::FindTarFiles(fsys, root + "/" + d);
    if (found.err) {
      logging::Errorf("error finding image tar files: {}", found.err);
      outcome.lastFailure = found.err;
      continue;
    }
    for (const std::string& t : found.paths) {
      ++outcome.archives;
      logging::Debug("Extracting file ", t);
      logging::Debug("Extracting file to dir  ", x);
      if (auto err = fsys.Mkdir(x, 0750)) {
        logging::Errorf("Failed to make extract image path {} with error {}", x, err);
        outcome.lastFailure = err;
        continue;
      }
      bool extracted = false;
      Error loadErr;
      if (auto err = utils::ExtractTar(fsys, t, x)) {
        logging::Errorf("Failed to extract image to path {} with error {}", x, err);
        outcome.lastFailure = err;
      } else {
        extracted = true;
        loadErr = cosign::CosignLoadImage(flags.url, "", "", x, flags.insecure);
      }
      // Removed on every path, so one bad archive does not block the rest.
      if (auto err = fsys.RemoveAll(x)) {
        logging::Errorf("Failed to delete extract path {} with error {}", x, err);
      }
      if (!extracted) continue;
      if (loadErr) {
        logging::Errorf("Failed to push image path {} with error {}", x, loadErr);
        outcome.lastFailure = loadErr;
      } else {
        ++outcome.pushed;
        logging::Info("image from dir pushed successfully to target registry: ", x);
      }
    }
  }
  return outcome;
}

void initDeploy() {
  auto& c = DeployCmd();
  auto& f = deployFlags();
  c.long_desc =
      " deploy the content bundle to external registry\n"
      "\tExample:\n"
      "    ./nerith-edge --debug --trace deploy -e content-f41fbd4c/app-tarvo-content-f41fbd4c.zst "
      "-r registry.example.com/edge-content -u admin -p <password> --insecure\n";
  c.run = [](cli::Command&, const cli::Args&) { runDeploy(); };
  c.Flags().StringVar(&f.exportFile, "export", "e", "", "Path to tarvo export file");
  c.Flags().StringVar(&f.url, "url", "r", "", "registry Url to push content");
  c.Flags().StringVar(&f.username, "username", "u", "", "username");
  c.Flags().StringVar(&f.password, "password", "p", "", "password").env = "TARVO_EDGE_PASSWORD";
  c.Flags().BoolVar(&f.insecure, "insecure", "", false, "allow pulling image from insecure registries");
  c.Flags().BoolVar(&f.app, "app", "", false, "app content to deploy");
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
