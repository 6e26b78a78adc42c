/*
 * Turns refused answers and failed sends into nerith::Error values and back. Each error type
 * writes its fields as JSON into an inner error of kind kFieldsKind, then wraps that in an outer
 * error with the readable text and the type's own kind. The As functions look for this pair along
 * the cause chain, so an error that has been wrapped further still gives its fields back.
 * ReadErrorResponse fills its record from the answer's body through the given consumer, and
 * ToV1ErrorObj reduces whatever error arrives to one V1Error.
 */
#include "ostapi/apiutil/transport/response.h"

#include <cctype>

#include "platform/http/excerpt.h"
#include "platform/http/header.h"

namespace nerith::ostapi::transport {

namespace {
constexpr std::string_view kFieldsKind = "transport.fields";

// The cause that carries an error's fields as JSON.
const json::Value* Fields(const nerith::Error& err, std::string_view kind, json::Value& storage) {
  // Walks from the outermost error inwards. An error of the wanted kind whose direct cause is not
  // a fields error is passed over and the search goes deeper, while fields that do not parse end
  // it with null. The returned pointer aims at storage, so it is valid only as long as the
  // caller's value.
  for (nerith::Error e = err; e; e = e.Cause()) {
    if (e.Kind() != kind) continue;
    // The error itself carries the kind; the fields sit in its direct cause.
    nerith::Error c = e.Cause();
    if (!c || c.Kind() != kFieldsKind) continue;
    auto v = json::Parse(c.Message());
    if (!v) return nullptr;
    storage = std::move(*v);
    return &storage;
  }
  return nullptr;
}
}  // namespace

std::string TransportError::Text() const {
  V1Error empty;
  const V1Error& p = Payload ? *Payload : empty;
  std::string head = std::to_string(HttpCode) + " ";
  head += p.Code.empty() ? std::string(http::StatusText(HttpCode)) : p.Code;
  while (!head.empty() && head.back() == ' ') head.pop_back();
  std::string message = p.Message;
  // An answer that was not an error record has its status as message; what
  // it said is in the details.
  if (message.empty() || message == head) {
    // The substitute record of ReadErrorResponse comes through here. For the status "502 Bad
    // Gateway" both head and message are that text, so the details replace the message and the
    // result is "502 Bad Gateway: " plus what the body said, not the status twice.
    message = p.Details.IsNull() ? std::string() : DetailsText(p.Details);
  }
  message = http::Excerpt(message);
  return message.empty() ? head : head + ": " + message;
}

nerith::Error TransportError::ToError() const {
  json::Writer w;
  {
    json::ObjectWriter o(w);
    o.Field("httpCode", HttpCode);
    if (Payload) {
      o.writer().Key("payload");
      Payload->WriteJson(o.writer());
    }
  }
  auto fields = nerith::Error::New(w.str(), std::string(kFieldsKind));
  return nerith::Error::WithCause(Text(), fields).WithKind(std::string(kTransportErrorKind), HttpCode);
}

std::string TcpError::Text() const { return Op + " " + Url + ": " + Message; }

nerith::Error TcpError::ToError() const {
  json::Writer w;
  json::ObjectWriter(w).Field("op", Op).Field("url", Url).Field("code", Code).Field("message", Message).End();
  auto fields = nerith::Error::New(w.str(), std::string(kFieldsKind));
  return nerith::Error::WithCause(Text(), fields).WithKind(std::string(kTcpErrorKind));
}

std::optional<TransportError> AsTransportError(const nerith::Error& err) {
  json::Value v;
  const json::Value* f = Fields(err, kTransportErrorKind, v);
  if (!f) return std::nullopt;
  TransportError te;
  // A code that is missing or does not convert gives 0, and a missing payload gives an empty
  // V1Error, so Payload is never null in the result.
  if (const json::Value* c = f->Find("httpCode")) te.HttpCode = static_cast<int>(json::ToInt(*c, 32).value_or(0));
  te.Payload = std::make_shared<V1Error>();
  if (const json::Value* p = f->Find("payload")) te.Payload->ReadJson(*p);
  return te;
}

std::optional<TcpError> AsTcpError(const nerith::Error& err) {
  json::Value v;
  const json::Value* f = Fields(err, kTcpErrorKind, v);
  if (!f) return std::nullopt;
  TcpError t;
  auto r = json::ObjectReader::Of(*f);
  if (!r) return std::nullopt;
  r->Read("op", t.Op);
  r->Read("url", t.Url);
  r->Read("code", t.Code);
  r->Read("message", t.Message);
  return t;
}

TcpError TcpErrorFrom(const std::string& method, const std::string& url, const nerith::Error& cause) {
  TcpError t;
  t.Op = method;
  // Only the first letter stays upper case: "DELETE" becomes "Delete".
  for (size_t i = 0; i < t.Op.size(); ++i) {
    t.Op[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(t.Op[i]))
                                       : std::tolower(static_cast<unsigned char>(t.Op[i])));
  }
  t.Url = url;
  auto kind = cause.Kind();
  // Other kinds, such as "tls", leave Code empty.
  if (kind == "connect" || kind == "read" || kind == "write") t.Code = std::string(kind);
  t.Message = cause.Message();
  return t;
}

std::string Response::GetHeader(std::string_view name) const { return r_.header.Get(name); }
std::vector<std::string> Response::GetHeaders(std::string_view name) const { return r_.header.Values(name); }

nerith::Error ReadErrorResponse(ClientResponse& resp, Consumer& consumer) {
  TransportError te;
  te.Payload = std::make_shared<V1Error>();
  te.HttpCode = resp.Code();
  // Read up front, because the substitute record below needs the body's text after the consumer
  // has failed on it.
  auto bytes = io::ReadAll(resp.Body());
  std::string body = bytes ? *bytes : std::string();
  auto payload = te.Payload;
  ConsumeTarget target;
  target.decode = [payload](std::string_view b) -> nerith::Error {
    auto v = json::Parse(b);
    if (!v) return v.error();
    // Decoded into a temporary first, so a record that fails halfway leaves the payload empty
    // instead of half filled.
    V1Error tmp;
    if (auto e = tmp.ReadJson(*v)) return e;
    *payload = std::move(tmp);
    return {};
  };
  nerith::Error derr;
  if (bytes) {
    auto r = http::StringReader(body);
    derr = consumer.Consume(*r, target);
  } else {
    derr = consumer.Consume(resp.Body(), target);
  }
  // An empty body does not count as a decoding failure: the payload stays empty and Text gives the
  // status alone.
  if (derr && derr.Kind() != kEndOfInput) {
    auto sub = std::make_shared<V1Error>();
    sub->Code = std::string(http::StatusText(resp.Code()));
    sub->Details = json::Value::String(body);
    sub->Message = resp.Message();
    te.Payload = sub;
  }
  return te.ToError();
}

nerith::Error ReadTooManyRequestError(const std::string& method, const std::string& path) {
  TransportError te;
  te.HttpCode = 429;
  te.Payload = std::make_shared<V1Error>();
  te.Payload->Code = "TooManyRequests";
  te.Payload->Message = "Too Many Requests, [" + method + "] " + path;
  return te.ToError();
}

}  // namespace nerith::ostapi::transport

namespace nerith::ostapi::apiutil {

std::shared_ptr<transport::V1Error> ToV1ErrorObj(const nerith::Error& err) {
  auto out = std::make_shared<transport::V1Error>();
  if (!err) {
    out->Code = "EmptyError";
    return out;
  }
  if (auto te = transport::AsTransportError(err)) return te->Payload;
  out->Code = "UnknownError";
  out->Message = err.Message();
  return out;
}

}  // namespace nerith::ostapi::apiutil
