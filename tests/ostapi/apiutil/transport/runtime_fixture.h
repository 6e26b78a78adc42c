// The client runtime's tests: a local platform stand-in, a runtime that
// trusts it and retries at once, and the retry notices printed meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "ostapi/apiutil/transport/runtime.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::ostapi::transport {

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    retry::SetOutput([this](std::string_view s) {
      std::lock_guard lk(mu_);
      printed_ += s;
    });
  }
  void TearDown() override { retry::SetOutput(nullptr); }

  std::shared_ptr<Runtime> MakeRuntime() {
    auto rt = New(server_.HostPort(), "", {"https"});
    rt->Transport = http::NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}});
    rt->RetryDelay = std::chrono::milliseconds(1);
    rt->Debug = false;
    rt->DefaultAuthentication = HeaderAuth("ApiKey", "the-api-key");
    return rt;
  }

  std::string Printed() {
    std::lock_guard lk(mu_);
    return printed_;
  }

  nerith::testing::PlatformServer server_;
  std::mutex mu_;
  std::string printed_;
};

// Keeps what the runtime's debug output says.
class CaptureLogger : public DebugLogger {
 public:
  void Debugf(std::string_view t) override { text += t; }
  void Printf(std::string_view t) override { text += t; }
  std::string text;
};

}  // namespace nerith::ostapi::transport
