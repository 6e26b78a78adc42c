/*
 * Keeps one flag object for the process, so commands binding it share values.
 */
#include "pkg/services/tarvo-cli/cmd/shared_flags.h"

namespace nerith::cmd {

SharedBuildFlags& sharedBuildFlags() {
  static SharedBuildFlags f;
  return f;
}

}  // namespace nerith::cmd
