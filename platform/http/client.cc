/*
 * Sends HTTP requests through libcurl, each exchange on its own detached thread while the caller
 * reads the answer as a stream. The client follows redirects on top of a transport; the transport
 * sets up a curl handle from the request, starts the worker and returns once the final headers are
 * in. Worker callbacks and the response body meet in one shared record under its mutex and
 * condition variable: the callbacks fill a bounded buffer and the body drains it. Closing the body
 * aborts a transfer still running and waits for its worker to finish.
 */
#include "platform/http/client.h"
#include "platform/http/trust.h"
#include "platform/encoding/base64.h"
#include "platform/logging/mask.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace nerith::http {

namespace {

constexpr size_t kBodyBuffer = 1 << 20;  // bytes held ahead of a slow reader

void GlobalInit() {
  static std::once_flag once;
  // Threads that send their first request together wait here until the one setup has completed.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// "Connection refused" becomes "connection refused", so that it reads on after a prefix such as
// "connect: ".
std::string ErrnoText(int e) { return LowerFirst(std::strerror(e)); }

// Parsed extra authorities, shared by the transport and its connections.
struct CertList {
  // The list owns one reference to each certificate and drops it on destruction, so it is shared
  // by pointer; a copy would free them twice.
  std::vector<X509*> certs;
  ~CertList() {
    for (X509* c : certs) X509_free(c);
  }
};

// Reads certificates until the first failed read, which is also how the end of the text shows. The
// caller owns the results and must free each one.
std::vector<X509*> ParsePem(std::string_view pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return out;
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(c);
  // The read that ends the loop leaves an entry in this thread's OpenSSL error queue, where a
  // later TLS call could mistake it for its own.
  ERR_clear_error();
  BIO_free(bio);
  return out;
}

// What the transfers of one transport share: the DNS cache and TLS sessions
// (through a libcurl share, under its locks), and a pool of idle transfer
// handles. A connection is reused through the handle that made it: libcurl
// cannot share a connection cache safely between transfers running at the
// same time on different threads, so each handle keeps its own and only one
// transfer at a time uses a handle.
class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    // Idle handles go first: curl_easy_reset leaves them attached to the share, and
    // curl_share_cleanup refuses a share that is still in use.
    for (CURL* e : idle_) curl_easy_cleanup(e);
    curl_share_cleanup(sh_);
  }
  CURLSH* get() const { return sh_; }

  // An idle handle (with its open connections), or a new one.
  CURL* Acquire() {
    {
      std::lock_guard lk(pool_mu_);
      if (!idle_.empty()) {
        // The handle returned last is taken first, so its open connections have been idle for the
        // shortest time.
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  // Back to the pool once its transfer has ended: options cleared, open
  // connections kept.
  void Release(CURL* e) {
    curl_easy_reset(e);
    std::lock_guard lk(pool_mu_);
    // If 20 transfers end together on an empty pool, 16 handles stay and the other 4 are closed
    // along with their connections.
    if (idle_.size() < kIdleHandles) {
      idle_.push_back(e);
      return;
    }
    curl_easy_cleanup(e);
  }

 private:
  // Lock and Unlock must work out the same index. libcurl numbers DNS data 3 and TLS sessions 4,
  // so the two caches get different mutexes. The access kind is ignored, so readers exclude one
  // another as well.
  static void Lock(CURL*, curl_lock_data d, curl_lock_access, void* p) {
    static_cast<Share*>(p)->mu_[static_cast<size_t>(d) % kLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data d, void* p) { static_cast<Share*>(p)->mu_[static_cast<size_t>(d) % kLocks].unlock(); }
  static constexpr size_t kLocks = 16;
  static constexpr size_t kIdleHandles = 16;
  CURLSH* sh_ = nullptr;
  std::array<std::mutex, kLocks> mu_;
  std::mutex pool_mu_;
  std::vector<CURL*> idle_;
};

// One request on the wire. The worker thread runs libcurl; the caller reads
// the answer through Body. Both hold the record.
struct Transfer {
  // Guards the answer, the buffer, the end state and the abort flag, which both threads touch; cv
  // is signalled when one of them changes in a way the other side may wait for.
  std::mutex mu;
  std::condition_variable cv;

  // What the worker produces.
  bool headers_done = false;
  int status = 0;
  std::string status_text;
  std::string proto;
  Header header;
  std::string buf;
  // The unread bytes are buf from off onwards; what lies before off has been read and waits to be
  // erased.
  size_t off = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;
  long os_errno = 0;
  // libcurl fills this without taking mu, so it is read only after finished has been set.
  char errbuf[CURL_ERROR_SIZE] = {};

  // Set by the reader side.
  bool aborted = false;

  // Stall detection: when bytes last moved either way.
  std::chrono::milliseconds stall_after{0};
  // Counts from the creation of the record, so a connection that moves no bytes at all can stall
  // too.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t seen_down = 0, seen_up = 0;
  bool stalled = false;

  // Request side.
  std::shared_ptr<Reader> req_body;
  Error req_body_err;
  ContextPtr ctx;
  std::string host;

  // Keeps the transport's share and certificates alive while running.
  std::shared_ptr<Share> share;
  std::shared_ptr<CertList> certs;
  bool use_system_roots = true;

  size_t Buffered() const { return buf.size() - off; }
};

// libcurl passes one complete header line per call, and a return value other than the length
// passed in would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  std::lock_guard lk(t->mu);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (an interim 1xx answer may come first).
    t->header = Header();
    auto sp = line.find(' ');
    t->proto = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    t->status = std::atoi(std::string(rest.substr(0, 3)).c_str());
    // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". A line that ends after the
    // code, as HTTP/2 has it, takes the reason from StatusText.
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
    t->status_text = std::to_string(t->status) + " " + std::string(reason.empty() ? StatusText(t->status) : reason);
    if (t->proto == "HTTP/1.1" || t->proto == "HTTP/1.0") {
    } else if (t->proto.starts_with("HTTP/2")) {
      t->proto = "HTTP/2.0";
    }
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    // A blank line ends a header block. After an interim 103 the caller stays waiting, and the
    // next status line starts the headers afresh; 101 counts as final because no other status
    // follows it.
    if (t->status >= 200 || t->status == 101) {
      t->headers_done = true;
      t->cv.notify_all();
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // The value is trimmed at both ends: "Content-Type: text/plain" with its line break is stored
    // as "text/plain". A line without a colon is skipped.
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    t->header.Add(line.substr(0, colon), std::string(v));
  }
  return size * n;
}

size_t OnWrite(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  std::unique_lock lk(t->mu);
  // Releases the caller waiting in RoundTrip before this thread may block below; otherwise neither
  // side could go on, since no reader exists until RoundTrip returns.
  if (!t->headers_done) {
    t->headers_done = true;
    t->cv.notify_all();
  }
  // Blocking here stops libcurl from reading the socket, which in turn slows the sender. The limit
  // is tested before the append, so one chunk may pass it: 1048575 bytes held plus a chunk of
  // 16384 makes 1064959.
  t->cv.wait(lk, [&] { return t->Buffered() < kBodyBuffer || t->aborted; });
  // Taking fewer bytes than offered makes libcurl end with CURLE_WRITE_ERROR, which MapError
  // reports as a closed body.
  if (t->aborted) return 0;
  // The read part is erased only once it is at least half of the buffer, which keeps the cost of
  // moving bytes low. With 1000 bytes held nothing moves at off 400; at off 500 the 500 unread
  // bytes move to the front.
  if (t->off > 0 && t->off >= t->buf.size() / 2) {
    t->buf.erase(0, t->off);
    t->off = 0;
  }
  t->buf.append(data, len);
  t->cv.notify_all();
  return len;
}

size_t OnRead(char* out, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  if (!t->req_body) return 0;
  // Runs without the lock, so a slow body source does not block the thread reading the answer. A
  // result of 0 tells libcurl that the body has ended.
  auto r = t->req_body->Read(out, size * n);
  if (!r) {
    std::lock_guard lk(t->mu);
    // libcurl only learns that the callback aborted; the real cause is kept here for MapError.
    t->req_body_err = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl calls this about once
// a second even when nothing moves, so a closed body or an ended context is noticed with that
// delay.
int OnProgress(void* p, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(p);
  {
    std::lock_guard lk(t->mu);
    if (t->aborted) return 1;
    // Time spent waiting for a slow reader passes inside OnWrite, where no
    // progress is reported; the bytes it took count as movement afterwards.
    if (t->stall_after.count() > 0) {
      auto now = std::chrono::steady_clock::now();
      // Movement in either direction restarts the stall clock, so a long upload with no answer yet
      // does not count as stalled.
      if (down != t->seen_down || up != t->seen_up) {
        t->seen_down = down;
        t->seen_up = up;
        t->last_moved = now;
      } else if (now - t->last_moved >= t->stall_after) {
        t->stalled = true;
        return 1;
      }
    }
  }
  if (t->ctx && t->ctx->Done()) return 1;
  return 0;
}

// Adds the extra authorities to the store libcurl has prepared for a TLS connection, beside any
// roots already in it. The store takes its own reference to each certificate, so the list keeps
// its own.
CURLcode OnSslCtx(CURL*, void* ssl_ctx, void* p) {
  auto* t = static_cast<Transfer*>(p);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (t->certs) {
    for (X509* c : t->certs->certs) X509_STORE_add_cert(store, c);
  }
  // Clears what the additions may have left in the error queue, so that it is not read as a
  // failure of the handshake.
  ERR_clear_error();
  return CURLE_OK;
}

// Turns the end state of a failed transfer into an error with a short kind and, where known, an
// errno. It reads fields the worker writes, so call it with mu held and finished set.
Error MapError(Transfer& t) {
  std::string eb = t.errbuf;
  std::string text = eb.empty() ? curl_easy_strerror(t.result) : eb;
  // A reset may show only in libcurl's message or only in the errno, so both are consulted.
  auto reset = [&] { return eb.find("reset by peer") != std::string::npos || t.os_errno == ECONNRESET; };
  switch (t.result) {
    case CURLE_COULDNT_CONNECT: {
      int e = t.os_errno ? static_cast<int>(t.os_errno) : ECONNREFUSED;
      return Error::New("connect: " + ErrnoText(e), "connect", e);
    }
    case CURLE_RECV_ERROR:
      if (reset()) return Error::New("read: " + ErrnoText(ECONNRESET), "read", ECONNRESET);
      if (t.os_errno) return Error::New("read: " + ErrnoText(static_cast<int>(t.os_errno)), "read", static_cast<int>(t.os_errno));
      return Error::New("read: " + text, "read");
    case CURLE_SEND_ERROR:
      if (reset()) return Error::New("write: " + ErrnoText(ECONNRESET), "write", ECONNRESET);
      if (t.os_errno) return Error::New("write: " + ErrnoText(static_cast<int>(t.os_errno)), "write", static_cast<int>(t.os_errno));
      return Error::New("write: " + text, "write");
    case CURLE_OPERATION_TIMEDOUT:
      // The context's deadline is also given to libcurl as its timeout, so the context's own error
      // is preferred. Without one, as after a connect timeout, the kind is "deadline".
      if (t.ctx && t.ctx->Err()) return t.ctx->Err();
      return Error::New("timeout: " + text, "deadline");
    case CURLE_ABORTED_BY_CALLBACK:
      // Several causes end in this one code, so the order decides: a stall, a failed request body,
      // an ended context, and last a body closed by its reader.
      if (t.stalled) {
        auto ms = t.stall_after.count();
        // 30000 ms reads as "30s" and 1500 ms as "1500ms".
        std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
        return Error::New("timeout: no data received or sent for " + span, "stalled");
      }
      // The request body failed: the transfer was aborted for its failure.
      if (t.req_body_err) return t.req_body_err;
      if (t.ctx && t.ctx->Err()) return t.ctx->Err();
      return Error::New("http: request canceled", "canceled");
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error::New("lookup " + t.host + ": no such host", "dns");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::New("proxyconnect: " + text, "dns");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      // A peer that drops the connection during the handshake is reported as a network reset,
      // without the hint about certificates.
      if (reset()) return Error::New("read: " + ErrnoText(ECONNRESET), "read", ECONNRESET);
      return Error::New("tls: " + text + std::string(kTrustHint), "tls");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      if (reset()) return Error::New("read: " + ErrnoText(ECONNRESET), "read", ECONNRESET);
      return Error::New("tls: " + text, "tls");
    case CURLE_PARTIAL_FILE:
      return Error::New("unexpected EOF", "unexpected-eof");
    case CURLE_GOT_NOTHING:
      return Error::New("EOF", "no-answer");
    case CURLE_READ_ERROR:
      if (t.req_body_err) return t.req_body_err;
      return Error::New(text);
    case CURLE_WRITE_ERROR:
      if (t.aborted) return Error::New("http: read on closed response body");
      return Error::New(text);
    default:
      if (t.req_body_err) return t.req_body_err;
      return Error::New(text);
  }
}

class Body : public Reader {
 public:
  explicit Body(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
  ~Body() override { Close(); }

  // Blocks until there is at least one byte, the end or an error; 0 means the end. Buffered bytes
  // are handed out before the final result is looked at, so a transfer that breaks off still
  // delivers what arrived first.
  Result<size_t> Read(char* out, size_t n) override {
    std::unique_lock lk(t_->mu);
    for (;;) {
      if (t_->aborted) return Fail(Error::New("http: read on closed response body"));
      if (t_->Buffered() > 0) {
        size_t k = std::min(n, t_->Buffered());
        std::memcpy(out, t_->buf.data() + t_->off, k);
        t_->off += k;
        if (t_->off == t_->buf.size()) {
          t_->buf.clear();
          t_->off = 0;
        }
        // Wakes OnWrite, which may be waiting for room.
        t_->cv.notify_all();
        return k;
      }
      if (t_->finished) {
        if (t_->result == CURLE_OK) return size_t{0};
        return Fail(MapError(*t_));
      }
      // An ending context does not signal cv, so the wait is cut to 200 ms and the context is
      // looked at in between.
      t_->cv.wait_for(lk, std::chrono::milliseconds(200));
      if (t_->ctx && !t_->finished && t_->Buffered() == 0) {
        if (auto e = t_->ctx->Err()) return Fail(e);
      }
    }
  }

  // Waits for the worker even after aborting, so on return the request body is no longer being
  // read and the curl handle is back in the pool. Once the transfer has finished it does nothing,
  // which lets the destructor call it again.
  Error Close() override {
    std::unique_lock lk(t_->mu);
    if (!t_->finished) {
      t_->aborted = true;
      t_->cv.notify_all();
      t_->cv.wait(lk, [&] { return t_->finished; });
    }
    return {};
  }

 private:
  std::shared_ptr<Transfer> t_;
};

class CurlTransport : public RoundTripper {
 public:
  explicit CurlTransport(TransportOptions o) : opts_(std::move(o)), share_(std::make_shared<Share>()) {
    certs_ = std::make_shared<CertList>();
    for (const auto& pem : opts_.tls.ca_pems) {
      for (X509* c : ParsePem(pem)) certs_->certs.push_back(c);
    }
  }

  Result<Response> RoundTrip(const Request& req) override {
    GlobalInit();
    if (req.url.scheme != "http" && req.url.scheme != "https") {
      return Fail(Error::Format("unsupported protocol scheme {:?}", req.url.scheme));
    }
    if (req.url.host.empty()) return Fail(Error::New("http: no Host in request URL"));
    ContextPtr ctx = req.ctx ? req.ctx : Context::Background();
    if (auto e = ctx->Err()) return Fail(e);

    auto t = std::make_shared<Transfer>();
    t->ctx = ctx;
    t->req_body = req.body;
    // The name a failed lookup names; a host that carries user information
    // ("bob:pw@name:port") shows its password masked.
    t->host = logging::MaskAuthorityPassword(req.url.Hostname());
    t->share = share_;
    t->certs = certs_;
    t->use_system_roots = opts_.tls.use_system_roots;
    t->stall_after = opts_.stall_timeout;

    // From here until the worker starts, each early return has to give the handle back.
    CURL* e = share_->Acquire();
    if (!e) return Fail(Error::New("http: cannot make a transfer"));
    curl_slist* hdrs = nullptr;

    Url u = req.url;
    // A fragment is meant for the client alone and is not sent to a server.
    u.fragment.clear();
    std::string url_text = u.String();
    curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_->get());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    // Without this, a proxy's own "200" reply to CONNECT would reach OnHeader and pass for the
    // server's answer.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Redirects are left to Client::Do, which decides what the next request may carry.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (opts_.connect_timeout.count() > 0) {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout.count()));
    }
    if (auto d = ctx->Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now()).count();
      // libcurl takes 0 as no limit, so a deadline that has passed or is under a millisecond away
      // becomes 1: -5 gives 1, while 2500 stays 2500.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }

    // Proxy: always set, so that libcurl never reads the environment itself.
    std::string proxy_text;
    if (opts_.proxy) {
      auto p = opts_.proxy(req.url);
      if (!p) {
        share_->Release(e);
        return Fail(Error::Wrap("proxyconnect", p.error()));
      }
      if (*p) proxy_text = (*p)->String();
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy_text.c_str());

    // TLS.
    long verify = opts_.tls.insecure_skip_verify ? 0L : 1L;
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
    // In libcurl 2 is the value that has the host name checked against the certificate; 0 switches
    // the check off.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (!opts_.tls.use_system_roots) {
      // Clears libcurl's built-in certificate locations, so that only the authorities OnSslCtx
      // adds can vouch for a server.
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else {
      TrustSystemRootsFromEnvironment(e);
    }
    if (!certs_->certs.empty()) {
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnSslCtx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    }

    // Method and body.
    std::string method = req.method.empty() ? "GET" : req.method;
    bool has_body = req.body != nullptr;
    // libcurl must be told that no body follows, or it would wait for the length a HEAD answer
    // announces. A request body is ignored here.
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
      // POST mode makes libcurl pull the body through OnRead; for another method, CUSTOMREQUEST
      // then changes only the word in the request line.
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, t.get());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.content_length));
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      // An explicit size of 0 sends "Content-Length: 0", so the server does not wait for a body.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    for (const auto& [name, vals] : req.header.All()) {
      // libcurl derives the framing headers from the body size set above, and Host is added once
      // after the loop.
      if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Host") continue;
      for (const auto& v : vals) {
        // libcurl sends a header without a value only when it is written with a semicolon:
        // "X-Empty;" goes out as "X-Empty:", whereas "X-Empty:" would remove the header.
        std::string line = v.empty() ? name + ";" : name + ": " + v;
        hdrs = curl_slist_append(hdrs, line.c_str());
      }
    }
    if (req.header.Has("Host")) {
      hdrs = curl_slist_append(hdrs, ("Host: " + req.header.Get("Host")).c_str());
    }
    if (!req.header.Has("Accept")) hdrs = curl_slist_append(hdrs, "Accept:");
    if (!req.header.Has("Content-Type")) hdrs = curl_slist_append(hdrs, "Content-Type:");
    hdrs = curl_slist_append(hdrs, "Expect:");
    // A negative length means the size is unknown, so the body is sent in chunks until OnRead
    // returns 0.
    if (has_body && req.content_length < 0 && method != "HEAD") {
      hdrs = curl_slist_append(hdrs, "Transfer-Encoding: chunked");
    }
    // libcurl keeps the pointer and does not copy the list, so the list has to live until the
    // transfer is over.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);

    // The captured pointer keeps the record alive even if the caller and the body are gone. The
    // handle and the header list belong to this thread from now on.
    std::thread([t, e, hdrs] {
      CURLcode rc = curl_easy_perform(e);
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      // The errno is fetched before this, because another request may take the handle at once. The
      // reset in Release also drops the handle's pointers into this record and to the header list,
      // which is freed next.
      t->share->Release(e);
      curl_slist_free_all(hdrs);
      std::lock_guard lk(t->mu);
      t->result = rc;
      t->os_errno = os_errno;
      // Set last, under the lock: whoever sees it may read the result, the errno and the error
      // text.
      t->finished = true;
      t->cv.notify_all();
    }).detach();

    std::unique_lock lk(t->mu);
    // Also wakes when the transfer ends early, for example on a failed lookup, where no headers
    // will come.
    t->cv.wait(lk, [&] { return t->headers_done || t->finished; });
    if (!t->headers_done) {
      t->cv.wait(lk, [&] { return t->finished; });
      return Fail(MapError(*t));
    }
    Response resp;
    resp.status_code = t->status;
    resp.status = t->status_text;
    resp.proto = t->proto;
    // Copied under the lock, since the worker may still add the trailers of a chunked answer to
    // the record.
    resp.header = t->header;
    resp.url = req.url;
    auto cl = resp.header.Get("Content-Length");
    // Transfer-Encoding overrides Content-Length in HTTP, so the length is taken only when no such
    // encoding is named.
    if (!cl.empty() && resp.header.Get("Transfer-Encoding").empty()) resp.content_length = std::atoll(cl.c_str());
    lk.unlock();
    resp.body = std::make_shared<Body>(t);
    return resp;
  }

 private:
  TransportOptions opts_;
  std::shared_ptr<Share> share_;
  std::shared_ptr<CertList> certs_;
};

// Schemes are not compared, which is why Do tests separately for a step from https to another
// scheme.
bool SameOrigin(const Url& a, const Url& b) {
  return a.Hostname() == b.Hostname() && a.PortOrDefault() == b.PortOrDefault();
}

}  // namespace

Result<Request> Request::New(std::string method, std::string_view url, std::shared_ptr<Reader> body) {
  auto u = Url::Parse(url);
  if (!u) return Fail(u.error());
  Request r;
  r.method = std::move(method);
  r.url = std::move(*u);
  r.body = std::move(body);
  return r;
}

void Request::SetBodyBytes(std::string bytes) {
  // The size has to be read before bytes is moved from on the next line.
  content_length = static_cast<int64_t>(bytes.size());
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  body = StringReader(*shared);
  // The closure shares ownership of the bytes, so copies of the request can each make a fresh
  // reader from the start; Do needs that to repeat the body after a 307 or 308.
  get_body = [shared]() -> Result<std::shared_ptr<Reader>> { return StringReader(*shared); };
}


int PemCertificateCount(std::string_view pem) {
  auto certs = ParsePem(pem);
  // ParsePem hands over ownership, so the certificates are freed once the list has served for
  // counting.
  for (X509* c : certs) X509_free(c);
  return static_cast<int>(certs.size());
}

// Loads OpenSSL's default locations into a temporary store and counts what is there. The reason is
// written only on failure and may be null.
bool SystemRootsAvailable(std::string* reason) {
  X509_STORE* store = X509_STORE_new();
  bool ok = store && X509_STORE_set_default_paths(store) == 1;
  int n = 0;
  if (ok) {
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
    n = objs ? sk_X509_OBJECT_num(objs) : 0;
  }
  if (store) X509_STORE_free(store);
  ERR_clear_error();
  // Certificates in a hashed directory load lazily; a bundle file counts too.
  const char* file = X509_get_default_cert_file();
  bool file_ok = file && access(file, R_OK) == 0;
  if (ok && (n > 0 || file_ok)) return true;
  if (reason) *reason = std::string("no system certificates at ") + (file ? file : "?");
  return false;
}

void Request::SetBasicAuth(std::string_view user, std::string_view password) {
  // User "a" with password "b" gives "Basic YTpi". The receiver splits at the first colon, so a
  // user name must not contain one.
  header.Set("Authorization", "Basic " + encoding::Base64Encode(std::string(user) + ":" + std::string(password)));
}

std::shared_ptr<RoundTripper> NewTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

ProxyFunc ProxyFromEnvironment() {
  // The environment is read once per process; changes made after the first call have no effect.
  static const ProxySettings settings = ProxySettingsFromEnv();
  return ProxyFuncFor(settings);
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  // One transport serves all callers, so they share its idle connections and caches.
  static const std::shared_ptr<RoundTripper> t = NewTransport({.proxy = ProxyFromEnvironment()});
  return t;
}

const std::shared_ptr<RoundTripper>& Client::Transport() const {
  if (transport_) return transport_;
  static const std::shared_ptr<RoundTripper> d = DefaultTransport();
  return d;
}

// Sends the request and repeats it along redirects until a final answer, an error or the limit. An
// answer it returns has its body still open; one it gives up on is closed first.
Result<Response> Client::Do(Request req) const {
  const auto& t = Transport();
  for (int hops = 0;; ++hops) {
    auto resp = t->RoundTrip(req);
    if (!resp) return resp;
    int code = resp->status_code;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string loc = resp->header.Get("Location");
    if (!redirect || loc.empty()) return resp;
    // With a limit of 10, ten redirects are followed and the eleventh fails, since hops is 0 for
    // the first request.
    if (hops >= max_redirects) {
      resp->body->Close();
      return Fail(Error::Format("stopped after {} redirects", max_redirects));
    }
    // A relative Location is resolved against the latest address, not the one the caller started
    // from.
    auto next_url = req.url.Resolve(loc);
    if (!next_url) {
      resp->body->Close();
      return Fail(Error::Wrap("failed to parse Location header " + loc, next_url.error()));
    }
    Request next = req;
    next.url = *next_url;
    // 307 and 308 keep the method and body. The first attempt may have consumed the reader, so a
    // new one is needed.
    if (code == 307 || code == 308) {
      if (req.body) {
        if (!req.get_body) return resp;  // the body cannot be sent again
        auto b = req.get_body();
        if (!b) {
          resp->body->Close();
          return Fail(b.error());
        }
        next.body = *b;
      }
    } else {
      // After 301, 302 or 303 a POST goes on as a GET without a body, while a HEAD stays a HEAD.
      // The content type goes because it described the dropped body.
      if (req.method != "GET" && req.method != "HEAD") next.method = "GET";
      next.body = nullptr;
      next.get_body = nullptr;
      next.content_length = -1;
      next.header.Del("Content-Type");
    }
    bool downgrade = req.url.scheme == "https" && next.url.scheme != "https";
    // Credentials do not follow to another host or port, nor to a weaker scheme. As next replaces
    // req, they stay removed even if a later hop leads back to the first host.
    if (downgrade || !SameOrigin(req.url, next.url)) {
      for (const char* h : {"Authorization", "Apikey", "Cookie", "Cookie2", "Proxy-Authorization", "Www-Authenticate"}) {
        next.header.Del(h);
      }
    }
    // Ends the old transfer before the next one starts, so its handle is in the pool again for the
    // coming hop.
    resp->body->Close();
    req = std::move(next);
  }
}

}  // namespace nerith::http
