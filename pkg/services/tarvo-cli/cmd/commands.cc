#include "pkg/services/tarvo-cli/cmd/commands.h"

#include "pkg/services/tarvo-cli/cmd/root.h"

namespace nerith::cmd {

void InitCommands() {
  static bool done = false;
  if (done) return;
  done = true;
  // One line per command, in this order. To add a command: define its
  // initialiser in its own file here (it registers the command's flags and
  // calls RootCmd().AddCommand), enable its line below, and list the
  // libraries it needs in this folder's CMakeLists.txt.
  initBuildFromLocal();
  //
  initBuild();
  //
  initDeploy();
  //
  initRoot();
  //
  initShow();
  //
  initUpload();
  //
  initValidate();
}

}  // namespace nerith::cmd
