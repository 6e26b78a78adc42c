/*
 * Proves that mkisofs can be run by asking for its version; the output is dropped and only success
 * or failure counts.
 */
#include "pkg/services/tarvo-cli/cmd/build_prerequisites.h"

#include "platform/logging/logger.h"
#include "pkg/utils/process.h"

namespace nerith::cmd {

Error checkPrerequisitesForBuildCommand() {
  const std::string tool = "mkisofs";
  auto out = utils::CommandOutput(utils::Command{tool, {"--version"}, {}});
  if (!out) {
    logging::Errorf("{} not found in PATH : {}", tool, out.error());
    return out.error();
  }
  return {};
}

}  // namespace nerith::cmd
