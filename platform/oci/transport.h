// A small HTTP transport for registry traffic, over libcurl.
//
// Only the registry client of this folder uses it. It keeps one connection
// cache per thread, never logs headers or bodies, and reports network
// failures with an error kind that says whether a retry can help.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::oci::http {

// Error kinds of Do.
inline constexpr std::string_view kConnect = "oci.connect";        // no connection could be made
inline constexpr std::string_view kNotTLS = "oci.not_tls";         // peer does not speak TLS
inline constexpr std::string_view kTLSVerify = "oci.tls_verify";   // peer certificate not trusted
inline constexpr std::string_view kDropped = "oci.dropped";        // connection lost or stalled mid-way
inline constexpr std::string_view kTooLarge = "oci.too_large";     // response larger than allowed
inline constexpr std::string_view kOther = "oci.net";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives up to n bytes of a body from `offset`, which starts at 0 and follows
// on from the last call, or is 0 again when the transfer starts over. An error
// aborts the transfer before the rest of the body is sent, and Do returns it
// unchanged.
using BodySource = std::function<Result<size_t>(uint64_t offset, char* buf, size_t n)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Request body: a text, or body_size bytes read from body_source while they
  // are sent (see BodySource).
  std::string body;
  BodySource body_source;
  uint64_t body_size = 0;
  bool insecure_tls = false;
  bool follow_redirects = true;
  // Receives the body of a 2xx response; without it the body is collected.
  std::function<Error(std::string_view)> sink;
  // Largest body collected in Response::body.
  size_t max_body = 8u << 20;
};

struct Response {
  int status = 0;
  Headers headers;  // names in lower case; the final response only
  std::string body;
  // The first value of a header (case-insensitive name), or "".
  std::string Header(std::string_view name) const;
};

Result<Response> Do(const Request& req);

// True for 127.0.0.0/8, ::1 and localhost (with or without a port).
bool IsLoopbackHost(std::string_view host);

}  // namespace nerith::oci::http
