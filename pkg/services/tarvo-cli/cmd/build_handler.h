// How the build command makes its platform handler. The factory can be
// replaced (tests hand in a stand-in).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pkg/service-handler/ostrel/ostrel.h"

namespace nerith::cmd {

// What the build command hands the handler constructor.
struct HandlerParams {
  std::string host;  // the endpoint without its scheme
  bool insecure = false;
  std::string apiKey;
  std::string projectId;
};

using HandlerFactory = std::function<std::shared_ptr<ostrel::OstrelHandler>(const HandlerParams&)>;

// The platform's REST handler: no device, no authentication client, no proxy
// record and no extra authorities.
std::shared_ptr<ostrel::OstrelHandler> NewRestHandler(const HandlerParams& p);

// The factory that CreateTarvoCliContextForBuildCmd uses (NewRestHandler
// until another is set).
void SetBuildHandlerFactory(HandlerFactory f);
std::shared_ptr<ostrel::OstrelHandler> NewBuildHandler(const HandlerParams& p);

}  // namespace nerith::cmd
