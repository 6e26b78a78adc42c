// Answers as readers see them, and the errors of the transport:
// TransportError for a refused answer, TcpError for a request that got no
// answer, and the too-many-requests error.
//
// Both errors travel as nerith::Error values (kinds below) that keep their
// fields, so AsTransportError and AsTcpError give them back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ostapi/apiutil/transport/client_api.h"
#include "ostapi/apiutil/transport/v1_error.h"

namespace nerith::ostapi::transport {

inline constexpr std::string_view kTransportErrorKind = "transport.TransportError";
inline constexpr std::string_view kTcpErrorKind = "transport.TcpError";

struct TransportError {
  std::shared_ptr<V1Error> Payload;
  int HttpCode = 0;
  // "<status> <code>: <message>", e.g. "401 UnauthorizedAccess: invalid api
  // key"; without a code the status text stands in for it, without a message
  // what the answer said (cut when long).
  std::string Text() const;
  std::shared_ptr<V1Error> GetPayload() const { return Payload; }
  nerith::Error ToError() const;
};

struct TcpError {
  std::string Op;    // "Get", "Post", ...
  std::string Url;
  std::string Code;  // the failed system call ("connect", "read", "write") or empty
  std::string Message;
  // "<Op> <url>: <message>": the request's target and the cause.
  std::string Text() const;
  nerith::Error ToError() const;
};

std::optional<TransportError> AsTransportError(const nerith::Error& err);
std::optional<TcpError> AsTcpError(const nerith::Error& err);

// A TcpError from a failed send of method to url.
TcpError TcpErrorFrom(const std::string& method, const std::string& url, const nerith::Error& cause);

// The answer record over an HTTP answer.
class Response : public ClientResponse {
 public:
  explicit Response(http::Response& r) : r_(r) {}
  int Code() const override { return r_.status_code; }
  std::string Message() const override { return r_.status; }
  std::string GetHeader(std::string_view name) const override;
  std::vector<std::string> GetHeaders(std::string_view name) const override;
  http::Reader& Body() override { return *r_.body; }

 private:
  http::Response& r_;
};

// For every status that is neither 200-399 nor 429: the body decoded into a
// V1Error, or a substitute naming the status when it does not decode.
nerith::Error ReadErrorResponse(ClientResponse& resp, Consumer& consumer);
// For 429: "Too Many Requests, [<method>] <path>", without reading the body.
nerith::Error ReadTooManyRequestError(const std::string& method, const std::string& path);

}  // namespace nerith::ostapi::transport

namespace nerith::ostapi::apiutil {

// Any error of a generated operation as the server's error record: the
// payload of a TransportError; "UnknownError" with the error's text for any
// other error; "EmptyError" for no error.
std::shared_ptr<transport::V1Error> ToV1ErrorObj(const nerith::Error& err);

}  // namespace nerith::ostapi::apiutil
