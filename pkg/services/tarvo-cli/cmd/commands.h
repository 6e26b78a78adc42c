// Initialisers of the commands of the tree. Each is defined in its command's
// file; InitCommands() calls those that exist, in the order below.
#pragma once

namespace nerith::cmd {

void initBuildFromLocal();
void initBuild();
void initDeploy();
void initRoot();
void initShow();
void initUpload();
void initValidate();

// Builds the command tree: runs every initialiser, once, in this order:
// build-from-local, build, deploy, root, show, upload, validate.
// A flag registered twice on one variable keeps the later default.
void InitCommands();

}  // namespace nerith::cmd
