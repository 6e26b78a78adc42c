#include "pkg/services/tarvo-cli/cmd/build_steps.h"

namespace nerith::cmd {

namespace {

Error missing(const char* step) { return Error::Format("{} is not available in this build", step); }

BuildSteps defaultSteps() {
  BuildSteps s;
  s.createTarFiles = [](const std::string&, const TarvoCliContext&) -> Result<std::string> {
    return Fail(missing("archive creation"));
  };
  s.createZstFiles = [](const std::string&, const TarvoCliContext&) -> Result<std::string> {
    return Fail(missing("archive compression"));
  };
  s.createIsoFiles = [](const std::string&, const TarvoCliContext& ctx) -> Error {
    return ctx.ISO ? missing("ISO packaging") : Error();
  };
  s.copyFile = [](const std::string&, const std::string&) { return missing("file copy"); };
  s.CreateTarAndCleanup = [](const std::string&, const std::string&) { return missing("image archive creation"); };
  s.CreateHashFile = [](const std::string&, const std::string&) { return missing("hash files"); };
  s.signClusterContent = [](TarvoCliContext ctx) -> Error {
    return ctx.PrivateKey.empty() ? Error() : missing("signing");
  };
  s.DownloadClusterExport = [](TarvoCliContext) { return missing("cluster export download"); };
  s.buildTarvoClusterDefinition = [](TarvoCliContext) { return missing("cluster definition download"); };
  return s;
}

}  // namespace

BuildSteps& buildSteps() {
  static BuildSteps s = defaultSteps();
  return s;
}

}  // namespace nerith::cmd
