/*
 * Carries out one HTTP request over libcurl and turns the outcome into a Response or an Error with
 * a kind. Do takes the calling thread's handle, sets every option afresh and runs the transfer,
 * while the callbacks share one Transfer on its stack. OnHeader and OnBody fill the response or
 * feed the caller's sink, and OnRead and OnSeek supply the request body. Since libcurl reports
 * only a general code when a callback stops it, the callbacks leave their own reason in the
 * Transfer, and Do looks there before it reads libcurl's code.
 */
#include "platform/oci/transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http/trust.h"

namespace nerith::oci::http {
namespace {

// libcurl's global setup has to be done before the first easy handle is made. Threads that arrive
// together wait in call_once until the one running it has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle and, as a thread_local in ThreadHandle, closes it together with its
// connections when the thread ends.
struct Handle {
  CURL* curl = nullptr;
  Handle() {
    GlobalInit();
    curl = curl_easy_init();
  }
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// One easy handle per thread keeps connections alive between requests.
CURL* ThreadHandle() {
  thread_local Handle h;
  // Reset clears every option of the previous request but keeps live connections and the DNS
  // cache. It also means a sink or body source must not call Do on the same thread: that would
  // reset the handle in mid-transfer.
  curl_easy_reset(h.curl);
  return h.curl;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// State of one Do call, reached by the callbacks through their user pointer. It borrows the
// handle, request and response, so it is valid only while Do runs.
struct Transfer {
  CURL* curl;
  const Request* req;
  Response* resp;
  Error sink_error;
  bool too_large = false;
  uint64_t body_offset = 0;
  Error source_error;
};

// Gets one whole header line per call. "Content-Type: text/plain" is stored as "content-type" and
// "text/plain"; the blank line that ends the headers has no colon and is passed over. Returning
// anything but the full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();  // a new response (redirect, 100-continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp->headers.emplace_back(Lower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 300 && code < 400) return len;  // body of a followed redirect
  // The sink sees only 2xx bodies. An error body is collected in the response even when a sink is
  // set, so the caller can still read what the server said.
  if (code >= 200 && code < 300 && t->req->sink) {
    if (auto err = t->req->sink(std::string_view(data, len))) {
      t->sink_error = err;
      // Taking fewer bytes than offered makes libcurl stop with a write error; Do then returns
      // sink_error instead of that code.
      return 0;
    }
    return len;
  }
  // The limit is tested before appending, and a body of exactly max_body bytes is accepted. With
  // max_body 10 and 8 bytes held, a piece of 2 fits and a piece of 3 stops the transfer.
  if (t->resp->body.size() + len > t->req->max_body) {
    t->too_large = true;
    return 0;
  }
  t->resp->body.append(data, len);
  return len;
}

// The request body, asked of the body source piece by piece.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  uint64_t left = t->req->body_size - t->body_offset;
  // Never asks for more than is left: with body_size 100, offset 90 and room for 64 bytes, want is
  // 10. Once nothing is left, the 0 returned below tells libcurl the body is complete.
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * n, left));
  if (want == 0) return 0;
  auto got = t->req->body_source(t->body_offset, buf, want);
  if (!got) {
    t->source_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  // Passing this 0 on would look like a normal end of the body, so a source that runs dry early is
  // made an error.
  if (*got == 0) {
    t->source_error = Error::Format("{} {}: the request body ended after {} of {} bytes", t->req->method,
                                    t->req->url, t->body_offset, t->req->body_size);
    return CURL_READFUNC_ABORT;
  }
  // The source may give less than was asked; the next call continues from what it really gave.
  t->body_offset += *got;
  return *got;
}

// libcurl starts a body over (a redirect, an answer before the body was
// sent): the source is read again from its start.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  t->body_offset = 0;
  return CURL_SEEKFUNC_OK;
}

std::string NoProxyList() {
  std::string list;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = v;
      break;
    }
  }
  // Loopback registries are always reached directly.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.0/8,::1";
}

// Sorts libcurl's codes into the error kinds of the header; a code not listed stays kOther. The
// detail from the error buffer is preferred, and the general text of the code is used when the
// buffer is empty.
Error NetError(CURLcode rc, const char* detail, const Request& req) {
  std::string_view kind = kOther;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = kConnect;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      kind = kNotTLS;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      kind = kTLSVerify;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      kind = kDropped;
      break;
    default:
      break;
  }
  std::string text = (detail && *detail) ? detail : curl_easy_strerror(rc);
  // A certificate check that failed will fail again: say how to trust the
  // registry's authority.
  if (kind == kTLSVerify) text += nerith::http::kTrustHint;
  // The URL carries no credentials: those travel in headers only.
  return Error::New(fmt::format("{} {}: {}", req.method, req.url, text), std::string(kind));
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return {};
}

bool IsLoopbackHost(std::string_view host) {
  // Strip a port, keeping bracketed IPv6 literals whole.
  std::string_view h = host;
  if (h.starts_with("[")) {
    auto end = h.find(']');
    if (end == std::string_view::npos) return false;
    // For "[::1]:5000" the bracket closes at 4, and the 3 characters from 1 on give "::1".
    h = h.substr(1, end - 1);
  } else if (auto colon = h.rfind(':'); colon != std::string_view::npos && h.find(':') == colon) {
    h = h.substr(0, colon);
  }
  if (h == "::1" || Lower(h) == "localhost") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

// An HTTP error status is not a failure here: a 404 comes back as a Response with status 404, and
// only a transfer that could not be completed gives an Error.
Result<Response> Do(const Request& req) {
  CURL* c = ThreadHandle();
  if (!c) return Fail(Error::New("cannot start an HTTP transfer", std::string(kOther)));
  Response resp;
  Transfer t{c, &req, &resp, {}, false, 0, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that moves nothing for a minute counts as dropped.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "identity");
  std::string noproxy = NoProxyList();
  curl_easy_setopt(c, CURLOPT_NOPROXY, noproxy.c_str());
  if (req.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Credentials stay with the host they were meant for.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (req.insecure_tls) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    nerith::http::TrustSystemRootsFromEnvironment(c);
  }

  struct curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // A header name with nothing after the colon removes that header. Without "Expect: 100-continue"
  // an upload starts at once instead of waiting for the server's go-ahead.
  hdrs = curl_slist_append(hdrs, "Expect:");

  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.body_source) {
    // Upload mode sends PUT by itself, so another method has to be named through CUSTOMREQUEST.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body_size));
    if (req.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes; req.body must stay unchanged until the
    // transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty()) {
      bool has_type = std::any_of(req.headers.begin(), req.headers.end(),
                                  [](const auto& h) { return Lower(h.first) == "content-type"; });
      // Otherwise libcurl would label the body as form data.
      if (!has_type) hdrs = curl_slist_append(hdrs, "Content-Type: application/octet-stream");
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);

  CURLcode rc = curl_easy_perform(c);
  // The option only borrows the list, so it can be freed no sooner than after the transfer.
  curl_slist_free_all(hdrs);
  // Drop cached state that must not leak into the next request.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);

  // Errors recorded by the callbacks come first, because rc would then hold only the generic code
  // for an aborted transfer.
  if (t.sink_error) return Fail(t.sink_error);
  if (t.source_error) return Fail(t.source_error);
  if (t.too_large) {
    return Fail(Error::New(fmt::format("{} {}: response larger than {} bytes", req.method, req.url, req.max_body),
                           std::string(kTooLarge)));
  }
  if (rc != CURLE_OK) return Fail(NetError(rc, errbuf, req));
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  resp.status = static_cast<int>(code);
  return resp;
}

}  // namespace nerith::oci::http
