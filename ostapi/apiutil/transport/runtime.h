// The client runtime: the transport of every generated client. Submit builds
// the request of an operation, sends it with bounded retries, hands an
// answer of 200-399 to the operation's reader and turns every other answer
// into a TransportError and every failed send into a TcpError.
//
// Retries: a 429 or 5xx answer above 500, a failed send and a connection
// reset are tried again, at most RetryAttempts times, with growing delays.
// Nothing is sent again once the server has answered 2xx or 3xx (an
// undeclared status or an undecodable body is returned as it is), nor once a
// one-time request stream has been read from; there is no sleep after the
// last attempt.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/pkg/retry/retry.h"
#include "ostapi/apiutil/transport/client_api.h"
#include "ostapi/apiutil/transport/request.h"
#include "ostapi/apiutil/transport/response.h"

namespace nerith::ostapi::transport {

// The sink of debug dumps: writes to standard error, adding a line feed when
// the text does not end in one.
class DebugLogger {
 public:
  virtual ~DebugLogger() = default;
  virtual void Debugf(std::string_view text) = 0;
  virtual void Printf(std::string_view text) = 0;
};
std::shared_ptr<DebugLogger> StandardDebugLogger();

std::shared_ptr<Consumer> JSONConsumer();
std::shared_ptr<Consumer> TextConsumer();
std::shared_ptr<Consumer> ByteStreamConsumer();
std::shared_ptr<Producer> JSONProducer();
std::shared_ptr<Producer> TextProducer();
std::shared_ptr<Producer> ByteStreamProducer();

class Runtime : public ClientTransport {
 public:
  std::string DefaultMediaType = "application/json";
  std::shared_ptr<ClientAuthInfoWriter> DefaultAuthentication;
  std::map<std::string, std::shared_ptr<Consumer>> Consumers;
  std::map<std::string, std::shared_ptr<Producer>> Producers;
  std::shared_ptr<http::RoundTripper> Transport;
  std::string Host;
  std::string BasePath;
  Formats formats = nullptr;
  http::ContextPtr Context;
  int RetryAttempts = 3;
  // The first delay between attempts; it grows as retry::RetryOp says.
  std::chrono::nanoseconds RetryDelay = std::chrono::seconds(2);
  bool Debug = false;

  Result<std::any> Submit(const ClientOperation& op) override;

  void SetDebug(bool on) { Debug = on; }
  void SetLogger(std::shared_ptr<DebugLogger> l) { logger_ = std::move(l); }
  const std::vector<std::string>& Schemes() const { return schemes_; }

  // Chooses among schemes: "https" when present among several, else the first.
  static std::string SelectScheme(const std::vector<std::string>& schemes);
  std::string PickScheme(const std::vector<std::string>& operation_schemes) const;

  // The last request dumps (at most 5), credentials masked, newest last.
  static std::vector<std::string> RecentDumps();

  friend std::shared_ptr<Runtime> New(std::string host, std::string base_path, std::vector<std::string> schemes);

 private:
  struct Attempt {
    Result<std::any> result = std::any();
    bool retry = false;
    std::string path;  // the path as sent, credentials masked; empty when not built
  };
  Attempt SubmitRequest(const ClientOperation& op);
  std::shared_ptr<http::Client> HttpClient();

  std::shared_ptr<DebugLogger> logger_;
  std::shared_ptr<std::once_flag> client_once_ = std::make_shared<std::once_flag>();
  std::shared_ptr<http::Client> client_;
  std::vector<std::string> schemes_;
};

// A runtime for host (with an optional ":port") and base path ("" gives "/").
// Debug is on when SWAGGER_DEBUG, else DEBUG, is set to anything but "",
// "false" and "0".
std::shared_ptr<Runtime> New(std::string host, std::string base_path, std::vector<std::string> schemes);

// Whether an error is, or wraps, a connection reset.
bool IsConnectionReset(const Error& err);

}  // namespace nerith::ostapi::transport
