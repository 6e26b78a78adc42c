#include "pkg/services/tarvo-cli/cmd/build_handler.h"

namespace nerith::cmd {

namespace {

// Answers every operation with an error; used while no platform handler is
// linked into the program.
class UnavailableHandler : public BuildHandler {
 public:
  Error DownloadClusterProfilePacksFromCLi(const std::string&, io::Writer&) override { return err(); }
  Result<ServiceVersion> GetLatestServiceVersionCLI(const std::string&) override { return Fail(err()); }
  Result<std::vector<ServiceManifest>> GetManifestsForCLI(const std::string&, const std::string&, const std::string&,
                                                          const std::string&) override {
    return Fail(err());
  }
  Result<std::vector<ServiceImage>> GetServiceImagesCLI(const std::string&, bool) override { return Fail(err()); }

 private:
  static Error err() { return Error::New("the platform handler is not available in this build"); }
};

HandlerFactory& factory() {
  static HandlerFactory f = [](const HandlerParams&) -> std::shared_ptr<BuildHandler> {
    return std::make_shared<UnavailableHandler>();
  };
  return f;
}

}  // namespace

void SetBuildHandlerFactory(HandlerFactory f) { factory() = std::move(f); }

std::shared_ptr<BuildHandler> NewBuildHandler(const HandlerParams& p) { return factory()(p); }

}  // namespace nerith::cmd
