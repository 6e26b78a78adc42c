// The HTTP client: requests, answers, a libcurl transport with connection
// reuse, proxy selection and TLS settings, and redirects.
//
// Answer bodies are streams: a download is handed on as it arrives and never
// held whole. Send failures are errors whose kind names the failed system
// call ("connect", "read", "write") with the errno as code, or "deadline",
// "stalled", "canceled", "tls", "dns" and "" for other causes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/context.h"
#include "platform/http/header.h"
#include "platform/http/io.h"
#include "platform/http/proxy.h"

namespace nerith::http {

struct Request {
  std::string method = "GET";
  Url url;
  Header header;
  // The body stream, or null for none. Content length -1 means unknown: the
  // body is then sent in chunks.
  std::shared_ptr<Reader> body;
  int64_t content_length = -1;
  // Makes a fresh copy of the body, for a redirect that must send it again;
  // null when the body cannot be sent twice.
  std::function<Result<std::shared_ptr<Reader>>()> get_body;
  ContextPtr ctx;  // null: background

  // Makes a request; fails on a URL that cannot be parsed.
  static Result<Request> New(std::string method, std::string_view url, std::shared_ptr<Reader> body = nullptr);
  // Body held in memory: sets the length and a get_body that replays it.
  void SetBodyBytes(std::string bytes);
  // Sets "Authorization: Basic ..." for the user and password.
  void SetBasicAuth(std::string_view user, std::string_view password);
};

struct Response {
  int status_code = 0;
  std::string status;  // "404 Not Found", as received
  std::string proto;   // "HTTP/1.1"
  Header header;
  int64_t content_length = -1;
  // The answer body; reading it pulls the bytes off the connection. Closing
  // it (or dropping the response) before the end aborts the transfer.
  std::shared_ptr<Reader> body;
  Url url;  // the URL that gave this answer (after redirects)
};

class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // Sends one request and returns the answer once its headers have arrived.
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

// System roots are the platform's trusted authorities, found as OpenSSL finds
// them: SSL_CERT_FILE and SSL_CERT_DIR, when set, replace the default bundle
// and directory (trust.h). A failed certificate check says how to trust an
// authority (kTrustHint).
struct TlsConfig {
  bool insecure_skip_verify = false;
  // Extra trusted authorities, each a PEM text; added to the system roots.
  std::vector<std::string> ca_pems;
  // When false the system roots are not trusted, only ca_pems.
  bool use_system_roots = true;
};

struct TransportOptions {
  ProxyFunc proxy;  // null: direct
  TlsConfig tls;
  std::chrono::milliseconds connect_timeout{30'000};  // 0: the library default
  // An attempt during which no byte moves either way for this long ends with
  // an error of kind "stalled" (a server that accepts and never answers); a
  // slow reader of the answer does not count. 0: never. There is no total
  // deadline: a long download that keeps moving is never cut off.
  std::chrono::milliseconds stall_timeout{60'000};
};

// A transport over libcurl; its connections are pooled and reused (each by
// one transfer at a time).
std::shared_ptr<RoundTripper> NewTransport(TransportOptions options);
// The process-wide default transport: proxies from the environment (read
// once), TLS verified against the system roots.
std::shared_ptr<RoundTripper> DefaultTransport();
// The proxy function over the environment's settings, read once per process.
ProxyFunc ProxyFromEnvironment();

class Client {
 public:
  Client() = default;
  explicit Client(std::shared_ptr<RoundTripper> t) : transport_(std::move(t)) {}

  // Sends the request and follows up to 10 redirects. 301, 302 and 303 turn
  // the request into a body-less GET (HEAD stays HEAD); 307 and 308 repeat
  // method and body (the answer is returned as is when the body cannot be
  // sent again). "Authorization", "Apikey", "Cookie" and "Proxy-Authorization"
  // are dropped when a redirect leads to another host or port, or from
  // https to http.
  Result<Response> Do(Request req) const;

  const std::shared_ptr<RoundTripper>& Transport() const;
  void SetTransport(std::shared_ptr<RoundTripper> t) { transport_ = std::move(t); }
  int max_redirects = 10;

 private:
  std::shared_ptr<RoundTripper> transport_;
};

// The number of certificates in a PEM text (0 when it holds none).
int PemCertificateCount(std::string_view pem);
// Whether the system's trusted authorities can be loaded; the reason when not.
bool SystemRootsAvailable(std::string* reason);

}  // namespace nerith::http
