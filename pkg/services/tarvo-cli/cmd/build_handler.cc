/*
 * Makes the platform handler for a build through one replaceable, process-wide factory that starts
 * out as the REST constructor.
 */
#include "pkg/services/tarvo-cli/cmd/build_handler.h"

#include "pkg/service-handler/ostrel/v1/handler.h"

namespace nerith::cmd {

namespace {

HandlerFactory& factory() {
  static HandlerFactory f = NewRestHandler;
  return f;
}

}  // namespace

std::shared_ptr<ostrel::OstrelHandler> NewRestHandler(const HandlerParams& p) {
  return ostrel::v1::NewV1OstrelRestHandler("", p.host, p.insecure, p.apiKey, p.projectId, false, {}, {});
}

// Affects later NewBuildHandler calls only; an empty function would make them throw.
void SetBuildHandlerFactory(HandlerFactory f) { factory() = std::move(f); }

std::shared_ptr<ostrel::OstrelHandler> NewBuildHandler(const HandlerParams& p) { return factory()(p); }

}  // namespace nerith::cmd
