#include "pkg/services/tarvo-cli/cmd/commands.h"

#include "pkg/services/tarvo-cli/cmd/root.h"

namespace nerith::cmd {

void InitCommands() {
  static bool done = false;
  if (done) return;
  done = true;
  // One line per command, in this order; a command's line is enabled once
  // its file exists.
  // initBuildFromLocal();
  //
  // initBuild();
  //
  // initDeploy();
  //
  initRoot();
  //
  // initShow();
  //
  // initUpload();
  //
  // initValidate();
}

}  // namespace nerith::cmd
