#include "pkg/services/tarvo-cli/cmd/build_handler.h"

namespace nerith::cmd {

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
