// Flag variables bound by more than one command. `build` and
// `build-from-local` both bind --local-dir, --outfile, --zst and --iso to
// these; `build` registers later, so its defaults are the ones in force.
#pragma once

#include <string>

namespace nerith::cmd {

struct SharedBuildFlags {
  std::string localDir;
  std::string outFile;
  bool zst = false;
  bool iso = false;
};
SharedBuildFlags& sharedBuildFlags();

}  // namespace nerith::cmd
