// The client side of the generated API: what an operation hands to the
// transport (its descriptor, parameter writer and response reader) and what
// those see (the request record being filled, the answer being read, the
// consumer that decodes a body).
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/http/client.h"
#include "platform/http/context.h"
#include "platform/http/io.h"
#include "platform/openapi/formats.h"

namespace nerith::ostapi::transport {

// The format registry handed to parameter writers and readers. The client
// side passes it along and never consults it.
using Formats = const openapi::Formats*;

// A file part of a multipart body: a stream with a file name.
class NamedReader : public http::Reader {
 public:
  virtual std::string Name() const = 0;
  // True for a file of the operating system (checked when the part is set).
  virtual bool IsOsFile() const { return false; }
};

// A named stream over an open file of the operating system.
std::shared_ptr<NamedReader> OpenFilePart(const std::string& path, Error* err);

// A request body. Exactly one form is set: a model (encoded by the producer of
// the request's media type through `encode_json`), a stream (sent as it is),
// or a text.
struct Payload {
  std::function<Result<std::string>()> encode_json;
  // The same JSON with the fields marked secret masked: what dumps and logs
  // show of a model body (unset: the dump masks by key names alone).
  std::function<Result<std::string>()> encode_masked;
  std::shared_ptr<http::Reader> stream;
  std::optional<std::string> text;
  bool empty() const { return !encode_json && !stream && !text; }
};

// Encodes a model record (anything json::Marshal writes) when the body is built.
template <typename T>
Payload JsonBody(std::shared_ptr<const T> value);

// The request record as a parameter writer sees it.
class ClientRequest {
 public:
  virtual ~ClientRequest() = default;
  virtual std::string GetBody() = 0;
  virtual const Payload& GetBodyParam() const = 0;
  virtual const std::map<std::string, std::vector<std::shared_ptr<NamedReader>>>& GetFileParam() const = 0;
  virtual std::map<std::string, std::vector<std::string>>& GetHeaderParams() = 0;
  virtual const std::string& GetMethod() const = 0;
  virtual std::string GetPath() const = 0;
  virtual std::map<std::string, std::vector<std::string>> GetQueryParams() const = 0;
  virtual Error SetBodyParam(Payload payload) = 0;
  virtual Error SetFileParam(const std::string& name, std::vector<std::shared_ptr<NamedReader>> files) = 0;
  virtual Error SetFormParam(const std::string& name, std::vector<std::string> values) = 0;
  virtual Error SetHeaderParam(const std::string& name, std::vector<std::string> values) = 0;
  virtual Error SetPathParam(const std::string& name, std::string value) = 0;
  virtual Error SetQueryParam(const std::string& name, std::vector<std::string> values) = 0;
  virtual Error SetTimeout(std::chrono::nanoseconds timeout) = 0;
};

// The answer as a reader sees it.
class ClientResponse {
 public:
  virtual ~ClientResponse() = default;
  virtual int Code() const = 0;
  virtual std::string Message() const = 0;  // "404 Not Found"
  virtual std::string GetHeader(std::string_view name) const = 0;
  virtual std::vector<std::string> GetHeaders(std::string_view name) const = 0;
  virtual http::Reader& Body() = 0;
};

// Where a consumer puts a decoded body. A model target gets the body's bytes
// (JSON for the JSON consumer); a text target the whole body; a sink the
// bytes as they arrive.
struct ConsumeTarget {
  std::function<Error(std::string_view bytes)> decode;
  std::string* text = nullptr;
  io::Writer* sink = nullptr;
};

// The end of an empty body, which readers treat as success.
inline constexpr std::string_view kEndOfInput = "transport.end-of-input";
Error EndOfInput();

class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual Error Consume(http::Reader& body, const ConsumeTarget& target) = 0;
};

class Producer {
 public:
  virtual ~Producer() = default;
  virtual Error Produce(io::Writer& out, const Payload& payload) = 0;
};

class ClientRequestWriter {
 public:
  virtual ~ClientRequestWriter() = default;
  virtual Error WriteToRequest(ClientRequest& req, Formats formats) = 0;
};

// Gives the operation's result (a success record held in std::any) or an error.
class ClientResponseReader {
 public:
  virtual ~ClientResponseReader() = default;
  virtual Result<std::any> ReadResponse(ClientResponse& resp, Consumer& consumer) = 0;
};

class ClientAuthInfoWriter {
 public:
  virtual ~ClientAuthInfoWriter() = default;
  virtual Error AuthenticateRequest(ClientRequest& req, Formats formats) = 0;
};

// An authentication writer that sets one header to one value.
std::shared_ptr<ClientAuthInfoWriter> HeaderAuth(std::string name, std::string value);

struct ClientOperation {
  std::string id;
  std::string method;
  std::string path_pattern;
  std::vector<std::string> produces_media_types;
  std::vector<std::string> consumes_media_types;
  std::vector<std::string> schemes;
  std::shared_ptr<ClientAuthInfoWriter> auth_info;
  ClientRequestWriter* params = nullptr;
  ClientResponseReader* reader = nullptr;
  http::ContextPtr context;
  std::shared_ptr<http::Client> client;
  // The answer's body streams into the caller's writer (a download): a dump
  // never reads it, whatever its media type, so kubeconfigs and exports are
  // neither held nor shown.
  bool streams_answer = false;
};

// The client transport of every generated client.
class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  virtual Result<std::any> Submit(const ClientOperation& op) = 0;
};

// The runtime's error for a status that the operation does not declare:
// "<operation> (status <code>): {}", with the code as the error's code.
Error NewAPIError(std::string_view operation, int code);
inline constexpr std::string_view kAPIErrorKind = "openapi.APIError";
inline constexpr std::string_view kUndeclaredStatus =
    "response status code does not match any response statuses defined for this endpoint in the swagger spec";

// Request context entries read by the transport.
// "CustomHeaders": key kind CustomHeader, value a Values header map.
// "CustomQueryParams": plain text key, value a map from text to text.
inline constexpr std::string_view kCustomHeaderKind = "transport.CustomHeader";
struct Values {
  std::map<std::string, std::string> HeaderMap;
  std::string Get(const std::string& name) const {
    auto it = HeaderMap.find(name);
    return it == HeaderMap.end() ? std::string() : it->second;
  }
};
using QueryValues = std::map<std::string, std::string>;
inline http::ContextKey CustomHeadersKey() { return {std::string(kCustomHeaderKind), "CustomHeaders"}; }
inline http::ContextKey CustomQueryParamsKey() { return {"", "CustomQueryParams"}; }

}  // namespace nerith::ostapi::transport

#include "platform/json/json.h"

namespace nerith::ostapi::transport {
template <typename T>
Payload JsonBody(std::shared_ptr<const T> value) {
  Payload p;
  p.encode_json = [value]() -> Result<std::string> { return json::Marshal(*value); };
  return p;
}
}  // namespace nerith::ostapi::transport
