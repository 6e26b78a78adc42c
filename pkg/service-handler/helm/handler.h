// The chart library adapter behind the HelmHandler interface.
//
// Settings come afresh from the environment on every call:
// HELM_REGISTRY_CONFIG (default <config home>/helm/registry/config.json),
// HELM_NAMESPACE, HELM_DEBUG, and HELM_DRIVER, which must name a known
// storage driver.
#pragma once

#include <string>

#include "pkg/service-handler/helm/helm.h"

namespace nerith::helm::client {

struct EnvSettings {
  std::string RegistryConfig;
  std::string Namespace;
  bool Debug = false;
};
EnvSettings NewEnvSettings();

class HelmHandler : public nerith::helm::HelmHandler {
 public:
  Output Login(const std::string& host, const LoginOpts& opts) override;
  Output Pull(const std::string& chart, const PullOpts& opts) override;
};

}  // namespace nerith::helm::client
