// State shared by the handler's roads; not for use outside this folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nerith::auth::v1 {
class ClientService;
}  // namespace nerith::auth::v1
namespace nerith::ostapi::transport {
class Runtime;
}  // namespace nerith::ostapi::transport

namespace nerith::ostrel::v1::internal {

struct PlatformState {
  std::mutex mu;
  std::string host;
  std::vector<std::string> schemes{"https"};
  std::shared_ptr<auth::v1::ClientService> auth_client;
};
PlatformState& State();

// The process-wide, non-re-entrant lock of the transport builders.
std::mutex& HandlerLock();

// A fresh runtime for the platform host and schemes, debug dumps on when
// PRINT_HTTP asks for them.
std::shared_ptr<ostapi::transport::Runtime> NewRuntime();

}  // namespace nerith::ostrel::v1::internal
