// The request record of one attempt, the assembly of the HTTP request from
// it, and the printed request dumps.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ostapi/apiutil/transport/client_api.h"

namespace nerith::ostapi::transport {

class Producer;

// The error kind of a path value that cannot stand as one path segment (empty,
// "." or ".."): the request is refused before anything is sent, and not retried.
inline constexpr std::string_view kBadPathParam = "transport.bad-path-param";

// The default timeout of generated operations.
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(30);

class Request : public ClientRequest {
 public:
  Request(std::string path_pattern, std::string method, ClientRequestWriter* writer);
  ~Request() override;

  std::string GetBody() override;
  const Payload& GetBodyParam() const override { return payload_; }
  const std::map<std::string, std::vector<std::shared_ptr<NamedReader>>>& GetFileParam() const override {
    return file_fields_;
  }
  std::map<std::string, std::vector<std::string>>& GetHeaderParams() override { return header_; }
  const std::string& GetMethod() const override { return method_; }
  std::string GetPath() const override;
  std::map<std::string, std::vector<std::string>> GetQueryParams() const override { return query_; }
  Error SetBodyParam(Payload payload) override;
  Error SetFileParam(const std::string& name, std::vector<std::shared_ptr<NamedReader>> files) override;
  Error SetFormParam(const std::string& name, std::vector<std::string> values) override;
  Error SetHeaderParam(const std::string& name, std::vector<std::string> values) override;
  Error SetPathParam(const std::string& name, std::string value) override;
  Error SetQueryParam(const std::string& name, std::vector<std::string> values) override;
  Error SetTimeout(std::chrono::nanoseconds timeout) override;

  std::chrono::nanoseconds Timeout() const { return timeout_; }

  // Builds the HTTP request: parameters, the context's custom headers and
  // query values, the body, authentication, the path under the base path.
  Result<http::Request> BuildHTTP(const std::string& media_type, const std::string& base_path,
                                  const std::map<std::string, std::shared_ptr<Producer>>& producers, Formats formats,
                                  ClientAuthInfoWriter* auth, http::ContextPtr ctx);

  // The headers that the authentication writer set (masked in dumps).
  const std::set<std::string>& AuthHeaders() const { return auth_headers_; }
  // The path parameters whose values are credentials (masked in dumps).
  std::set<std::string> SecretPathValues() const;
  // True when the body is a one-time stream (a stream payload or file parts)
  // that has been read from: such a request cannot be sent again.
  bool ConsumedStream() const;
  // The multipart producer task, if any, is stopped and joined.
  void Finish();
  // The body as dumps show it, when it is held in memory (else null): a
  // model body with its secret fields masked, any other body as sent.
  const std::string* DumpBody() const {
    if (stream_body_) return nullptr;
    return masked_ ? &*masked_ : &buf_;
  }

 private:
  class Counting;
  std::string path_pattern_;
  std::string method_;
  ClientRequestWriter* writer_;
  std::map<std::string, std::string> path_params_;
  std::map<std::string, std::vector<std::string>> header_;
  std::map<std::string, std::vector<std::string>> query_;
  std::map<std::string, std::vector<std::string>> form_fields_;
  std::map<std::string, std::vector<std::shared_ptr<NamedReader>>> file_fields_;
  Payload payload_;
  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
  std::string buf_;
  std::optional<std::string> masked_;  // a model body's JSON, secret fields masked
  std::shared_ptr<http::Reader> stream_body_;  // a body that is not buf_
  std::shared_ptr<Counting> counted_;
  bool one_time_stream_ = false;
  bool stream_copied_ = false;
  Error copy_err_;
  std::set<std::string> auth_headers_;
  std::shared_ptr<http::PipeReader> pipe_reader_;
  std::thread producer_;
};

// The process-wide print switch of request dumps: LOG_REQUEST exactly "true"
// or LOG_LEVEL exactly "TRACE", read once.
bool PrintRequestDumps();
void SetPrintRequestDumps(bool on);  // for tests

inline constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";
// True for the url-encoded form media type (any case).
bool IsFormMediaType(std::string_view media_type);

// "multipart/form-data; boundary=..." or, for a form media type, the media
// type with "; boundary=...".
std::string MangleContentType(const std::string& media_type, const std::string& boundary);

// The request's path, and its path with the query, with credentials masked
// (secret path values and query parameters).
std::string MaskedPath(const http::Request& req, const std::set<std::string>& secret_path_values);
std::string MaskedTarget(const http::Request& req, const std::set<std::string>& secret_path_values);

// The text dump of a request, credentials masked. The body is shown when it
// is held in memory and is text; stream bodies are named, never read.
std::string DumpRequest(const http::Request& req, const std::string* body, const std::set<std::string>& secret_headers,
                        const std::set<std::string>& secret_path_values, bool with_host);

}  // namespace nerith::ostapi::transport
