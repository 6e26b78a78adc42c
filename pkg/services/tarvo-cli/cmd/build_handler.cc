#include "pkg/services/tarvo-cli/cmd/build_handler.h"

namespace nerith::cmd {

Error BuildHandler::DownloadClusterPacksFromCLi(const std::string&, io::Writer&) {
  return Error::New("the cluster export download is not supported by this handler");
}

Error BuildHandler::DownloadXqcCLI(io::Writer&, const std::string&, const std::string&, const std::string&) {
  return Error::New("the cluster definition download is not supported by this handler");
}

namespace {

HandlerFactory& factory() {
  static HandlerFactory f = [](const HandlerParams& p) -> std::shared_ptr<BuildHandler> {
    return NewRestBuildHandler(p);
  };
  return f;
}

}  // namespace

void SetBuildHandlerFactory(HandlerFactory f) { factory() = std::move(f); }

std::shared_ptr<BuildHandler> NewBuildHandler(const HandlerParams& p) { return factory()(p); }

}  // namespace nerith::cmd
