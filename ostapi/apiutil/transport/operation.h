// Helpers of the generated operations: request bodies and answer targets
// over the model runtime, the texts of response records, and the fatal end
// of a broken contract.
#pragma once

#include <any>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ostapi/apiutil/transport/client_api.h"
#include "ostapi/apiutil/transport/request.h"
#include "platform/json/json.h"
#include "platform/openapi/model.h"
#include "platform/openapi/ptr.h"

namespace nerith::ostapi::transport {

// A record body, encoded when the request is built.
template <typename T>
Payload ModelBody(const openapi::Ptr<T>& body) {
  const T* raw = body.get();
  Payload p;
  p.encode_json = [raw]() -> Result<std::string> { return raw->MarshalBinary(); };
  p.encode_masked = [raw]() { return openapi::MarshalMasked(T::Descriptor(), raw); };
  return p;
}

// A body record of the client package, held by value and always sent.
template <typename T>
Payload ValueBody(const T& body) {
  const T* raw = &body;
  Payload p;
  p.encode_json = [raw]() -> Result<std::string> { return raw->MarshalBinary(); };
  p.encode_masked = [raw]() { return openapi::MarshalMasked(T::Descriptor(), raw); };
  return p;
}

// A list body: a JSON array, also when empty; absent elements as null.
template <typename T>
Payload ListBody(const openapi::List<openapi::Ptr<T>>& body) {
  const auto* raw = &body;
  Payload p;
  p.encode_json = [raw]() -> Result<std::string> {
    json::Writer w;
    w.BeginArray();
    for (const auto& e : *raw) {
      if (e) {
        e->WriteJson(w);
      } else {
        w.Null();
      }
    }
    w.EndArray();
    return w.Take();
  };
  p.encode_masked = [raw]() -> Result<std::string> {
    std::string out = "[";
    for (const auto& e : *raw) {
      if (out.size() > 1) out += ",";
      if (!e) {
        out += "null";
        continue;
      }
      auto m = openapi::MarshalMasked(T::Descriptor(), e.get());
      if (!m) return m;
      out += *m;
    }
    return out + "]";
  };
  return p;
}

// Decodes into a fresh record.
template <typename T>
ConsumeTarget Target(openapi::Ptr<T>& payload) {
  payload.emplace();
  ConsumeTarget t;
  t.decode = [&payload](std::string_view bytes) -> Error { return payload->UnmarshalBinary(bytes); };
  return t;
}

template <typename T>
ConsumeTarget Target(openapi::List<openapi::Ptr<T>>& payload) {
  ConsumeTarget t;
  t.decode = [&payload](std::string_view bytes) -> Error {
    auto v = json::Parse(bytes);
    if (!v) return v.error();
    if (v->IsNull()) {
      payload.SetNull();
      return {};
    }
    if (!v->IsArray()) return json::TypeError(*v, "list", "list");
    openapi::List<openapi::Ptr<T>> tmp;
    tmp.SetPresent();
    for (const auto& e : v->Items()) {
      openapi::Ptr<T> p;
      if (!e.IsNull()) {
        if (auto err = p.emplace().ReadJson(e)) return err;
      }
      tmp.push_back(std::move(p));
    }
    payload = std::move(tmp);
    return {};
  };
  return t;
}

inline ConsumeTarget Target(std::string& payload) {
  ConsumeTarget t;
  t.text = &payload;
  return t;
}

inline ConsumeTarget Target(io::Writer*& payload) {
  ConsumeTarget t;
  t.sink = payload;
  return t;
}

// The payload in a response record's text, credentials masked.
template <typename T>
std::string PayloadText(const openapi::Ptr<T>& p) {
  if (!p) return "<nil>";
  auto m = openapi::MarshalMasked(T::Descriptor(), p.get());
  return m ? *m : "<unprintable>";
}
template <typename T>
std::string PayloadText(const openapi::List<openapi::Ptr<T>>& l) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + PayloadText(l[i]);
  return out + "]";
}
inline std::string PayloadText(const std::string& s) { return s; }
inline std::string PayloadText(io::Writer* const&) { return "<byte sink>"; }

// A list query value: the items joined with ","; no value for an empty list.
std::vector<std::string> JoinCsv(const std::vector<std::string>& items);

// A declared error record travelling as an error.
Error DeclaredError(std::string text, int code);

// What a generated operation sends, stated once per operation as a constant:
// its ID, method, path pattern and media types (the schemes are always http
// and https).
struct OperationShape {
  std::string_view id;
  std::string_view method;
  std::string_view path_pattern;
  std::span<const std::string_view> produces;
  std::span<const std::string_view> consumes;
  bool streams_answer = false;  // a download (ClientOperation::streams_answer)
};

// Submits one call of an operation of that shape through the transport.
Result<std::any> Submit(ClientTransport& transport, const OperationShape& shape, ClientRequestWriter* params,
                        ClientResponseReader* reader, const http::ContextPtr& context,
                        const std::shared_ptr<http::Client>& client);

// The text of a response record: "<head><code><tail>", and with a payload
// "<head><code><tail> <payload>" (head "[METHOD path][", tail "] name ").
std::string StatusText(std::string_view head, int code, std::string_view tail);
std::string StatusText(std::string_view head, int code, std::string_view tail, std::string_view payload);

// The end of a call whose result is not the operation's success record.
[[noreturn]] void UnexpectedSuccess(std::string_view id, const std::any& result);

}  // namespace nerith::ostapi::transport
