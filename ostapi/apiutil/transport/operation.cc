#include "ostapi/apiutil/transport/operation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/logging/logger.h"

namespace nerith::ostapi::transport {

std::vector<std::string> JoinCsv(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return {out};
}

Error DeclaredError(std::string text, int code) { return Error::New(std::move(text), "openapi.declared", code); }

void UnexpectedSuccess(std::string_view id, const std::any& result) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(result.type().name(), nullptr, nullptr, &status),
                                             std::free);
  logging::Fatalf(
      "unexpected success response for {}: API contract not enforced by server. Client expected to get an error, "
      "but got: {}",
      id, status == 0 && name ? name.get() : result.type().name());
}

}  // namespace nerith::ostapi::transport
