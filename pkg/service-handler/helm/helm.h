// The chart handler: logins to chart registries and chart pulls.
#pragma once

#include <memory>
#include <string>

#include "platform/errors/error.h"

namespace nerith::helm {

struct LoginOpts {
  std::string Username;
  std::string Password;
  bool Insecure = false;
};

struct PullOpts {
  std::string RepoURL;
  std::string Version;
  std::string DestDir;
  std::string Username;
  std::string Password;
  bool Insecure = false;
};

// An operation's output text, or its error.
struct Output {
  std::string text;
  Error err;
};

class HelmHandler {
 public:
  virtual ~HelmHandler() = default;
  // Stores credentials for the registry host in the chart registry
  // configuration, where later pulls of oci:// charts find them.
  virtual Output Login(const std::string& host, const LoginOpts& opts) = 0;
  // Pulls an oci:// chart reference, or a chart of the HTTP repository
  // opts.RepoURL, as a packaged chart archive into opts.DestDir.
  virtual Output Pull(const std::string& chart, const PullOpts& opts) = 0;
};

// The chart library adapter: the one implementation.
std::unique_ptr<HelmHandler> NewHelmHandler();

// The process-wide chart handler that the content build calls; empty until
// start-up installs one.
HelmHandler* ChartHandler();
void SetChartHandler(std::unique_ptr<HelmHandler> handler);

}  // namespace nerith::helm
