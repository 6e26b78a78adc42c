/*
 * Turns a constant operation shape and the parts of one call into a ClientOperation for the
 * transport, and forms the texts and errors of answers. Submit copies the shape's texts but passes
 * the writer and reader on as plain pointers, so both must live at least until the transport's
 * Submit returns.
 */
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

Result<std::any> Submit(ClientTransport& transport, const OperationShape& shape, ClientRequestWriter* params,
                        ClientResponseReader* reader, const http::ContextPtr& context,
                        const std::shared_ptr<http::Client>& client) {
  ClientOperation op;
  op.id = shape.id;
  op.method = shape.method;
  op.path_pattern = shape.path_pattern;
  op.produces_media_types.assign(shape.produces.begin(), shape.produces.end());
  op.consumes_media_types.assign(shape.consumes.begin(), shape.consumes.end());
  op.schemes = {"http", "https"};
  op.params = params;
  op.reader = reader;
  op.context = context;
  op.client = client;
  op.streams_answer = shape.streams_answer;
  return transport.Submit(op);
}

std::string StatusText(std::string_view head, int code, std::string_view tail) {
  std::string out(head);
  out += std::to_string(code);
  out += tail;
  return out;
}

std::string StatusText(std::string_view head, int code, std::string_view tail, std::string_view payload) {
  std::string out = StatusText(head, code, tail);
  out += ' ';
  out += payload;
  return out;
}

// The kind "openapi.declared" sets these apart from statuses the operation does not declare, which
// NewAPIError builds under kAPIErrorKind; both carry the status as the error's code.
Error DeclaredError(std::string text, int code) { return Error::New(std::move(text), "openapi.declared", code); }

void UnexpectedSuccess(std::string_view id, const std::any& result) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails, the
  // message falls back to the mangled name.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(result.type().name(), nullptr, nullptr, &status),
                                             std::free);
  logging::Fatalf(
      "unexpected success response for {}: API contract not enforced by server. Client expected to get an error, "
      "but got: {}",
      id, status == 0 && name ? name.get() : result.type().name());
}

}  // namespace nerith::ostapi::transport
