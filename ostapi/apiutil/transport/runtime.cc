/*
 * Sends an API operation over HTTP and turns the answer into a result, with retries around it.
 * Submit runs SubmitRequest once per attempt and leaves the repetition to retry::RetryOp. An
 * attempt builds a fresh request, sends it and picks a consumer by the answer's media type.
 * Producers write request bodies and consumers read answers; both come from the runtime's maps,
 * which New fills. Whether a failure may be tried again depends on its kind and on whether a
 * one-time body stream has already been read. The recent request dumps are shared by all runtimes
 * of the process, under one mutex.
 */
#include "ostapi/apiutil/transport/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "ostapi/apiutil/transport/mask.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::ostapi::transport {

namespace {

// Unset, empty, "false" and "0" mean off. The comparison is exact, so "FALSE" or "no" switches the
// flag on.
bool EnvOn(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  std::string_view s(v);
  return s != "false" && s != "0";
}

class StderrDebugLogger : public DebugLogger {
 public:
  void Debugf(std::string_view text) override { Write(text); }
  void Printf(std::string_view text) override { Write(text); }

 private:
  // A dump may name URLs (a Location, a body): their passwords are masked.
  static void Write(std::string_view text) {
    std::string out = logging::MaskUrlPasswords(std::string(text));
    if (!out.ends_with("\n")) out += "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
};

// ---- consumers and producers ----

// A writer target gets the body streamed into it; otherwise the body is read
// whole into `all`. True when the body is consumed (or failed, in `err`).
bool StreamOrReadAll(http::Reader& body, const ConsumeTarget& t, std::string& all, Error& err) {
  // The sink is checked before the body is looked at, so an empty download is a success and the
  // consumers' end-of-input checks do not apply. A copy that fails midway leaves the part already
  // written in the sink.
  if (t.sink) {
    auto c = io::Copy(*t.sink, body);
    if (!c) err = c.error();
    return true;
  }
  auto read = io::ReadAll(body);
  if (!read) {
    err = read.error();
    return true;
  }
  all = std::move(*read);
  return false;
}

class JsonConsumerImpl : public Consumer {
 public:
  Error Consume(http::Reader& body, const ConsumeTarget& t) override {
    std::string all;
    // A true result with an empty err means the body went into the sink, so returning err here
    // also reports success.
    if (Error err; StreamOrReadAll(body, t, all, err)) return err;
    std::string_view b = all;
    while (!b.empty() && std::isspace(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
    // A body of nothing but white space ends here too. ReadErrorResponse relies on this kind to
    // tell an empty error body from a malformed one.
    if (b.empty()) return EndOfInput();
    if (t.text) {
      // A text payload is a JSON string.
      auto v = json::Parse(b);
      if (!v) return v.error();
      auto s = json::ToString(*v, "string");
      if (!s) return s.error();
      *t.text = *s;
      return {};
    }
    if (t.decode) return t.decode(b);
    return {};
  }
};

class TextConsumerImpl : public Consumer {
 public:
  Error Consume(http::Reader& body, const ConsumeTarget& t) override {
    std::string all;
    if (Error err; StreamOrReadAll(body, t, all, err)) return err;
    // Tested before emptiness, unlike in the JSON consumer: an empty body is a valid empty text,
    // but it is the end of input for a decoder.
    if (t.text) {
      *t.text = std::move(all);
      return {};
    }
    if (all.empty()) return EndOfInput();
    if (t.decode) return t.decode(all);
    return {};
  }
};

class ByteConsumerImpl : public Consumer {
 public:
  Error Consume(http::Reader& body, const ConsumeTarget& t) override {
    std::string all;
    if (Error err; StreamOrReadAll(body, t, all, err)) return err;
    if (t.text) {
      *t.text = std::move(all);
      return {};
    }
    // A target with only a decode function is refused as well. An error answer of a binary type
    // therefore gets the substitute record of ReadErrorResponse, which holds the body as its
    // details.
    return Error::New("bytestream consumer: the target is neither a writer nor a byte buffer");
  }
};

// JSON without escaping of '<', '>' and '&', followed by a line feed.
std::string UnescapeHtml(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size()) {
      if (in[i + 1] == 'u' && i + 5 < in.size()) {
        std::string_view code(in.data() + i + 2, 4);
        if (code == "003c") { out += '<'; i += 5; continue; }
        if (code == "003e") { out += '>'; i += 5; continue; }
        if (code == "0026") { out += '&'; i += 5; continue; }
      }
      out += in[i];
      out += in[i + 1];
      ++i;
      continue;
    }
    out += in[i];
  }
  return out;
}

class JsonProducerImpl : public Producer {
 public:
  Error Produce(io::Writer& out, const Payload& p) override {
    // A stream is taken to be finished output: it is copied unchanged, without JSON encoding or
    // the final line feed.
    if (p.stream) {
      auto c = io::Copy(out, *p.stream);
      return c ? Error() : c.error();
    }
    std::string text;
    if (p.encode_json) {
      auto r = p.encode_json();
      if (!r) return r.error();
      text = UnescapeHtml(*r);
    } else if (p.text) {
      json::Writer w;
      w.String(*p.text);
      text = UnescapeHtml(w.str());
    } else {
      // A payload without any content is still a valid JSON document.
      text = "null";
    }
    return out.Write(text + "\n");
  }
};

class TextProducerImpl : public Producer {
 public:
  Error Produce(io::Writer& out, const Payload& p) override {
    if (p.stream) {
      auto c = io::Copy(out, *p.stream);
      return c ? Error() : c.error();
    }
    // Text wins over encode_json here, the reverse of the JSON producer's order.
    if (p.text) return out.Write(*p.text);
    if (p.encode_json) {
      auto r = p.encode_json();
      if (!r) return r.error();
      return out.Write(*r);
    }
    // An empty payload writes nothing and succeeds, where the byte producer reports an error.
    return {};
  }
};

class ByteProducerImpl : public Producer {
 public:
  Error Produce(io::Writer& out, const Payload& p) override {
    if (p.stream) {
      auto c = io::Copy(out, *p.stream);
      return c ? Error() : c.error();
    }
    if (p.text) return out.Write(*p.text);
    if (p.encode_json) {
      auto r = p.encode_json();
      if (!r) return r.error();
      return out.Write(*r);
    }
    return Error::New("bytestream producer: the payload is neither a stream nor bytes");
  }
};

// A body served from memory first and then from the rest of the stream.
class PrefixedBody : public http::Reader {
 public:
  PrefixedBody(std::string prefix, std::shared_ptr<http::Reader> rest) : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // A read does not cross from the prefix into the rest. With a 10-byte prefix and n = 4 the
    // reads give 4, 4 and 2 bytes, and the next one goes to the stream. Callers must accept short
    // reads.
    if (pos_ < prefix_.size()) {
      size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(buf, prefix_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    return rest_->Read(buf, n);
  }
  // The wrapped stream is closed through this object, so replacing a response's body with it does
  // not lose the close.
  Error Close() override { return rest_->Close(); }

 private:
  std::string prefix_;
  size_t pos_ = 0;
  std::shared_ptr<http::Reader> rest_;
};

constexpr size_t kMaxDumpedBody = 4 << 20;

// The answer's dump; a text body is read (up to a bound) and put back in
// front of the rest, a binary body or one that streams into the caller's
// writer is not touched.
std::string DumpResponse(http::Response& resp, bool streams) {
  std::string out = resp.proto + " " + resp.status + "\r\n";
  for (const auto& [k, vals] : resp.header.All()) {
    for (const auto& v : vals) out += k + ": " + (IsSecretHeader(k) ? std::string(kMask) : v) + "\r\n";
  }
  out += "\r\n";
  std::string ct = resp.header.Get("Content-Type");
  if (streams) {
    out += "[downloaded body not shown]";
    return out;
  }
  if (!IsTextMediaType(ct)) {
    out += "[body of " + (ct.empty() ? std::string("unknown type") : ct) + " not shown]";
    return out;
  }
  std::string held;
  char buf[16384];
  // The bound is checked before each read, so held can pass 4 MiB by less than one buffer of 16384
  // bytes.
  while (held.size() < kMaxDumpedBody) {
    auto n = resp.body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    held.append(buf, *n);
  }
  // Only the printed copy is masked; the bytes put back for the consumer are the original ones.
  out += MaskBody(held, ct);
  if (held.size() >= kMaxDumpedBody) out += "[...]";
  resp.body = std::make_shared<PrefixedBody>(std::move(held), resp.body);
  return out;
}

// Function-local statics are created on first use, so the ring and its mutex work even when called
// during static initialization.
std::mutex& RingMu() {
  static std::mutex mu;
  return mu;
}
std::deque<std::string>& Ring() {
  static std::deque<std::string> ring;
  return ring;
}
// Keeps the five newest dumps; a sixth pushes out the oldest.
void Remember(std::string dump) {
  std::lock_guard lk(RingMu());
  Ring().push_back(std::move(dump));
  while (Ring().size() > 5) Ring().pop_front();
}

// Media type without parameters, lower case; a parse failure for malformed types.
Result<std::string> ParseMediaType(const std::string& ct) {
  std::string t = ct.substr(0, ct.find(';'));
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
  auto slash = t.find('/');
  bool ok = !t.empty();
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '"') ok = false;
  }
  if (!ok || (slash != std::string::npos && (slash == 0 || slash + 1 == t.size()))) {
    return Fail(Error::New("mime: no media type"));
  }
  if (slash == std::string::npos) return Fail(Error::New("mime: expected slash after first token"));
  std::transform(t.begin(), t.end(), t.begin(), ::tolower);
  return t;
}

}  // namespace

std::shared_ptr<DebugLogger> StandardDebugLogger() {
  static auto l = std::make_shared<StderrDebugLogger>();
  return l;
}

std::shared_ptr<Consumer> JSONConsumer() { return std::make_shared<JsonConsumerImpl>(); }
std::shared_ptr<Consumer> TextConsumer() { return std::make_shared<TextConsumerImpl>(); }
std::shared_ptr<Consumer> ByteStreamConsumer() { return std::make_shared<ByteConsumerImpl>(); }
std::shared_ptr<Producer> JSONProducer() { return std::make_shared<JsonProducerImpl>(); }
std::shared_ptr<Producer> TextProducer() { return std::make_shared<TextProducerImpl>(); }
std::shared_ptr<Producer> ByteStreamProducer() { return std::make_shared<ByteProducerImpl>(); }

std::shared_ptr<Runtime> New(std::string host, std::string base_path, std::vector<std::string> schemes) {
  auto rt = std::make_shared<Runtime>();
  rt->Host = std::move(host);
  // "api/v1" becomes "/api/v1", and an empty base path becomes "/".
  rt->BasePath = base_path.starts_with("/") ? std::move(base_path) : "/" + base_path;
  rt->schemes_ = std::move(schemes);
  rt->Context = http::Context::Background();
  rt->Transport = http::DefaultTransport();
  rt->logger_ = StandardDebugLogger();
  rt->Debug = EnvOn("SWAGGER_DEBUG") || EnvOn("DEBUG");
  // XML and CSV bodies are passed as text; no operation of this API uses them.
  // Images (the pack logo) go into the caller's byte sink like other downloads.
  rt->Consumers = {{"application/json", JSONConsumer()},  {"application/xml", TextConsumer()},
                   {"text/plain", TextConsumer()},        {"text/html", TextConsumer()},
                   {"text/csv", TextConsumer()},          {"application/octet-stream", ByteStreamConsumer()},
                   {"application/pdf", ByteStreamConsumer()}, {"image/gif", ByteStreamConsumer()},
                   {"image/jpeg", ByteStreamConsumer()},  {"image/png", ByteStreamConsumer()}};
  rt->Producers = {{"application/json", JSONProducer()},  {"application/xml", TextProducer()},
                   {"text/plain", TextProducer()},        {"text/html", TextProducer()},
                   {"text/csv", TextProducer()},          {"application/octet-stream", ByteStreamProducer()},
                   {"application/pdf", ByteStreamProducer()}};
  return rt;
}

// Prefers https wherever it stands in the list, otherwise takes the first entry: {"http", "https"}
// gives "https" and {"http"} gives "http".
std::string Runtime::SelectScheme(const std::vector<std::string>& schemes) {
  if (schemes.empty()) return {};
  if (schemes[0] != "https" && schemes.size() > 1 &&
      std::find(schemes.begin(), schemes.end(), "https") != schemes.end()) {
    return "https";
  }
  return schemes[0];
}

// The runtime's own schemes outrank the operation's, which count only when the runtime has none.
std::string Runtime::PickScheme(const std::vector<std::string>& operation_schemes) const {
  if (!schemes_.empty()) return SelectScheme(schemes_);
  if (!operation_schemes.empty()) return SelectScheme(operation_schemes);
  return "http";
}

std::vector<std::string> Runtime::RecentDumps() {
  // The ring is copied under the lock, so the caller can read the result while other threads add
  // dumps.
  std::lock_guard lk(RingMu());
  return {Ring().begin(), Ring().end()};
}

// Looks for the system error code along the whole cause chain, but for the words only in the
// outermost message. The text match also covers an error record in which the server itself reports
// a reset connection.
bool IsConnectionReset(const Error& err) {
  if (!err) return false;
  for (Error e = err; e; e = e.Cause()) {
    if (e.Code() == ECONNRESET && (e.Kind() == "read" || e.Kind() == "write")) return true;
  }
  return err.Message().find("connection reset") != std::string::npos;
}

// The client is created from Transport on the first call and then shared, also between threads.
// Transport must be set before that; a later assignment does not create a new client.
std::shared_ptr<http::Client> Runtime::HttpClient() {
  std::call_once(*client_once_, [this] { client_ = std::make_shared<http::Client>(Transport); });
  return client_;
}

// The callback reports to RetryOp only whether to go on, while the outcome itself is kept in last.
// A failure that must not be repeated is therefore reported as no error, and Submit still returns
// it from last.
Result<std::any> Runtime::Submit(const ClientOperation& op) {
  // The label names the path as sent (credentials masked) once a request
  // has been built, the pattern before; RetryOp reads it at every notice.
  std::string label = fmt::format("Request [{}]{}", op.method, op.path_pattern);
  Result<std::any> last = std::any();
  retry::RetryOp(label, RetryAttempts, RetryDelay, [&]() -> Error {
    Attempt a = SubmitRequest(op);
    if (!a.path.empty()) label = fmt::format("Request [{}]{}", op.method, a.path);
    last = std::move(a.result);
    if (last) return {};
    const Error& err = last.error();
    if (!a.retry) return {};  // stop: Submit returns this error at once
    retry::Print(fmt::format("Failed {} error: {}\n", label, err.Message()));
    return err;
  });
  return last;
}

Runtime::Attempt Runtime::SubmitRequest(const ClientOperation& op) {
  Attempt out;
  auto fail = [&](Error e, bool retry) {
    out.result = Fail(std::move(e));
    out.retry = retry;
    return out;
  };
  // Built anew for each attempt, so op.params fills in its parameters again every time and no
  // state of a failed attempt carries over.
  Request request(op.path_pattern, op.method, op.params);
  // The one-time request stream, if any, settles whether a failure may be retried.
  auto retryable = [&](bool by_kind) { return by_kind && !request.ConsumedStream(); };

  std::map<std::string, std::vector<std::string>>& hdr = request.GetHeaderParams();
  hdr["Accept"] = op.produces_media_types;

  // The operation's own authentication replaces the runtime's default; the two are not combined.
  ClientAuthInfoWriter* auth = op.auth_info ? op.auth_info.get() : DefaultAuthentication.get();

  std::string media_type;
  // The first non-empty type wins: {"", "text/plain"} sends "text/plain".
  for (const auto& m : op.consumes_media_types) {
    if (!m.empty()) {
      media_type = m;
      break;
    }
  }
  if (media_type.empty()) media_type = DefaultMediaType;
  // The two form types pass without a registered producer.
  if (!Producers.count(media_type) && media_type != "multipart/form-data" &&
      media_type != "application/x-www-form-urlencoded") {
    std::string names;
    for (const auto& [k, v] : Producers) names += (names.empty() ? "" : " ") + k;
    return fail(Error::Format("none of producers: map[{}] registered. try {}", names, media_type), true);
  }

  // The context: the caller's bounds the call; without one, the larger of
  // the request's timeout and 30 s.
  http::ContextPtr parent = op.context ? op.context : (Context ? Context : http::Context::Background());
  auto built = request.BuildHTTP(media_type, BasePath, Producers, formats, auth, op.context);
  if (!built) return fail(built.error(), retryable(built.error().Kind() != kBadPathParam));
  http::Request& hreq = *built;

  hreq.url.scheme = PickScheme(op.schemes);
  // User information given with the host ("bob:pw@host:port") is the URL's
  // user information, which the client turns into the Authorization header;
  // the Host header and the request line carry the host and port only.
  if (const size_t userinfo = logging::HostUserInfoLength(Host); userinfo > 0) {
    hreq.url.userinfo = Host.substr(0, userinfo - 1);
    hreq.url.host = Host.substr(userinfo);
  } else {
    hreq.url.host = Host;
  }
  hreq.header.Set("Host", hreq.url.host);

  auto client = op.client ? op.client : HttpClient();

  http::ContextPtr ctx;
  http::CancelFunc cancel;
  // A caller's context gets no extra timeout here, only a cancel function of its own, so ending
  // this call does not cancel the caller's context.
  if (op.context) {
    std::tie(ctx, cancel) = http::Context::WithCancel(op.context);
  } else {
    // The default is a lower limit: a request timeout of 10 s still gives 30 s, while 60 s stays
    // 60 s.
    auto timeout = std::max<std::chrono::nanoseconds>(request.Timeout(), kDefaultTimeout);
    std::tie(ctx, cancel) = http::Context::WithTimeout(parent, timeout);
  }
  // Cancels on every way out of the function. It is declared before the response and its close
  // guard, so it is destroyed after them and the body is closed while the context is still live.
  struct Cancel {
    http::CancelFunc& f;
    ~Cancel() {
      if (f) f();
    }
  } cancel_guard{cancel};
  hreq.ctx = ctx;

  // Must follow BuildHTTP, which runs the authentication writer that decides which headers are
  // secret.
  std::set<std::string> secrets = request.AuthHeaders();
  const std::set<std::string> secret_paths = request.SecretPathValues();
  out.path = MaskedPath(hreq, secret_paths);
  std::string dump = DumpRequest(hreq, request.DumpBody(), secrets, secret_paths, true);
  // Remembered whether or not Debug is on, so RecentDumps has something to show after a failure.
  Remember(dump);
  if (Debug) logger_->Debugf(dump + "\n");

  std::string url_text = hreq.url.scheme + "://" + Host + MaskedTarget(hreq, secret_paths);
  auto resp = client->Do(hreq);
  // Called for a failed send too, so the multipart producer thread has ended before ConsumedStream
  // is asked about a retry.
  request.Finish();
  if (!resp) {
    auto tcp = TcpErrorFrom(hreq.method, url_text, resp.error());
    // A certificate the peer's authority does not vouch for will not heal.
    return fail(tcp.ToError(), retryable(resp.error().Kind() != "tls"));
  }
  // Closes the body that the response holds at the end, which may be the PrefixedBody that
  // DumpResponse put there.
  struct CloseBody {
    http::Response& r;
    ~CloseBody() {
      if (r.body) {
        if (auto e = r.body->Close()) logging::Infof("Error closing response body: {}", e);
      }
    }
  } close_guard{*resp};

  // Has to run before the consumer reads, since the dump takes text from the body and puts it
  // back.
  if (Debug) logger_->Debugf(DumpResponse(*resp, op.streams_answer) + "\n");

  std::string ct = resp->header.Get("Content-Type");
  if (ct.empty()) ct = DefaultMediaType;
  int code = resp->status_code;
  // A redirect status that reaches this point counts as an answer and goes to the operation's
  // reader.
  bool answered = code >= 200 && code <= 399;
  auto mt = ParseMediaType(ct);
  // After a 200-399 status the server may already have carried out the operation, so a content
  // type that cannot be handled is not a reason to send it again. The missing consumer below
  // follows the same rule.
  if (!mt) return fail(Error::Format("parse content type: {}", mt.error()), retryable(!answered));
  std::shared_ptr<Consumer> consumer;
  if (auto it = Consumers.find(*mt); it != Consumers.end()) {
    consumer = it->second;
  } else if (auto star = Consumers.find("*/*"); star != Consumers.end()) {
    consumer = star->second;
  } else {
    return fail(Error::Format("no consumer: {:?}", ct), retryable(!answered));
  }

  Response response(*resp);
  if (answered) {
    if (!op.reader) return fail(Error::New("transport: operation without a reader"), false);
    auto r = op.reader->ReadResponse(response, *consumer);
    out.result = std::move(r);
    out.retry = false;  // the server answered; nothing is sent twice
    return out;
  }
  // Checked before the general error path, so the body stays unread, and the request may be
  // repeated although the status is below 500.
  if (code == 429) {
    std::string path = hreq.url.path;
    return fail(ReadTooManyRequestError(op.method, path), retryable(true));
  }
  Error err = ReadErrorResponse(response, *consumer);
  // 502 and 503 are retried, but 500 itself and the 4xx codes only when the error's text speaks of
  // a connection reset. A consumed one-time stream rules out a retry in either case.
  bool again = code > 500 || IsConnectionReset(err);
  return fail(err, retryable(again));
}

}  // namespace nerith::ostapi::transport
