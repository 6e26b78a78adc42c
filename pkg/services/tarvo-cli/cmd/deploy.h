// The `deploy` command: pushes the images of a built content archive into an
// OCI registry through the image tool.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::cmd {

struct DeployFlags {
  std::string exportFile;
  std::string url;
  std::string username;
  std::string password;
  bool insecure = false;
  bool app = false;  // accepted, not read
};
DeployFlags& deployFlags();

// Number of image archives tried and pushed by one deploy run, and the cause
// of the last archive that did not reach the registry.
struct DeployOutcome {
  int archives = 0;
  int pushed = 0;
  Error lastFailure;
};

// Pushes every image archive of the unpacked content in `root` to the
// registry, searching the directories `dirs` (relative to `root`) in
// order. Each archive is unpacked in turn into `root`/extract, which is
// removed again whatever happens to that archive.
DeployOutcome deployImages(const std::string& root, const std::vector<std::string>& dirs, const DeployFlags& flags);

}  // namespace nerith::cmd
