/*
 * Talks to one registry over HTTP to read and write manifests, tags and blobs. The public methods
 * build a request with a path below /v2/ and hand it to Impl::Send, which first settles scheme and
 * host through a single ping, then adds the cached Authorization value, answers a 401 and repeats
 * failed tries. Authorization values are cached per scope and credentials are loaded on first
 * need, both under one mutex, while the ping has its own. Blob downloads go through a temporary
 * file and a hash; uploads run as a check, a session and a transfer.
 */
#include "platform/oci/registry.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/oci/digest.h"
#include "platform/oci/reference.h"
#include "platform/oci/transport.h"
#include "platform/encoding/base64.h"

namespace nerith::oci {
namespace {

using nlohmann::json;

// Scheme and parameter names are stored in lower case, so lookups such as "realm" work however the
// registry spells them; values keep their case.
struct Challenge {
  std::string scheme;  // "bearer", "basic" or empty
  std::map<std::string, std::string> params;
};

// Parses `Bearer realm="...",service="...",scope="..."` (first challenge).
Challenge ParseChallenge(std::string_view h) {
  Challenge c;
  size_t i = 0;
  while (i < h.size() && h[i] == ' ') ++i;
  size_t s = i;
  while (i < h.size() && h[i] != ' ') ++i;
  for (char ch : h.substr(s, i - s)) c.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  while (i < h.size()) {
    while (i < h.size() && (h[i] == ' ' || h[i] == ',')) ++i;
    size_t ks = i;
    while (i < h.size() && h[i] != '=' && h[i] != ',' && h[i] != ' ') ++i;
    std::string key(h.substr(ks, i - ks));
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A word without "=" is skipped. An empty key at this point means the end of the header was
    // reached, which ends the loop.
    if (i >= h.size() || h[i] != '=') {
      if (key.empty()) break;
      continue;
    }
    ++i;
    std::string val;
    // Inside quotes a comma is part of the value, so scope="repository:a:pull,push" stays whole. A
    // backslash makes the next character literal.
    if (i < h.size() && h[i] == '"') {
      ++i;
      while (i < h.size() && h[i] != '"') {
        if (h[i] == '\\' && i + 1 < h.size()) ++i;
        val.push_back(h[i++]);
      }
      // Steps over the closing quote. If the quote is missing, i ends up one past the size, which
      // the i < h.size() tests tolerate.
      ++i;
    } else {
      while (i < h.size() && h[i] != ',') val.push_back(h[i++]);
    }
    if (!key.empty()) c.params[key] = val;
  }
  return c;
}


// Percent-encodes all but letters, digits and "-_.~". The loop variable is unsigned so that the
// shift gives an index from 0 to 15: ":" is 0x3A and becomes "%3A".
std::string UrlEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Covers failures that brought no response; statuses are judged by RetryableStatus. DoPing is
// stricter and repeats only kDropped.
bool Retryable(const Error& e) {
  return e.Is(http::kDropped) || e.Is(http::kOther);
}

bool RetryableStatus(int s) { return s == 429 || s == 500 || s == 502 || s == 503 || s == 504; }

// "GET <url>: 404 Not Found: MANIFEST_UNKNOWN: manifest unknown"
Error StatusError(std::string_view what, const http::Response& resp) {
  std::string detail;
  // With exceptions turned off, a body that is not JSON, such as a proxy's HTML page, gives a
  // discarded value and the message then holds just the status.
  json j = json::parse(resp.body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    if (auto it = j.find("errors"); it != j.end() && it->is_array()) {
      for (const auto& e : *it) {
        if (!e.is_object()) continue;
        // Several errors are joined, giving for example "status 404: A: first; B: second".
        if (!detail.empty()) detail += "; ";
        detail += e.value("code", "");
        std::string msg = e.value("message", "");
        if (!msg.empty()) detail += ": " + msg;
      }
    }
  }
  std::string text = fmt::format("{}: status {}", what, resp.status);
  if (!detail.empty()) text += ": " + detail;
  // The kind stays empty for other statuses; callers can tell a missing item from refused access
  // by kind instead of by text.
  std::string kind;
  if (resp.status == 404) kind = kNotFound;
  if (resp.status == 401 || resp.status == 403) kind = kUnauthorized;
  return Error::New(text, kind, resp.status);
}

// Returns -1 when there is no usable hint, which makes Sleep fall back to its own backoff. That
// covers a missing header, the date form and numbers over four digits, so stoi cannot overflow.
// "3" gives 3000 and "30" is cut to 10000.
int RetryAfterMs(const http::Response& r) {
  std::string v = r.Header("retry-after");
  if (v.empty() || !std::all_of(v.begin(), v.end(), ::isdigit) || v.size() > 4) return -1;
  return std::min(std::stoi(v), 10) * 1000;
}

}  // namespace

// Holds all state of a Registry. The fields set by the ping are written under ping_mu and not
// changed afterwards, so code that runs after EnsurePing reads base without a lock.
struct Registry::Impl {
  std::string name;
  // Differs from name for Docker Hub: name stays "docker.io" for messages and credential lookup,
  // while requests go to "registry-1.docker.io".
  std::string host;  // where the API is served
  ClientOptions opts;

  // Guards the credentials and auth_headers. It is not recursive, so a method must release it
  // before calling Creds or CachedAuth.
  std::mutex mu;
  bool pinged = false;
  Error ping_error;
  std::string base;  // "https://host"
  Challenge challenge;
  std::map<std::string, std::string> auth_headers;  // scope -> Authorization value
  bool creds_loaded = false;
  AuthEntry creds;

  // A hint of 0 or more wins over the backoff. With the default 200 ms, attempts 1, 2 and 3 wait
  // 200, 400 and 800 ms, and attempt 6 would give 6400 but is capped at 5000. Attempts count from
  // 1, as a negative shift is undefined; the limit of 5 keeps the shift small.
  void Sleep(int attempt, int hint_ms) {
    int ms = hint_ms >= 0 ? hint_ms : std::min(opts.backoff_ms << std::min(attempt - 1, 5), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // Used for the ping and token requests, which bypass Send and so need the TLS setting and user
  // agent from here.
  http::Request Base(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.insecure_tls = opts.insecure;
    r.headers.emplace_back("User-Agent", opts.user_agent);
    return r;
  }

  // Loads on first use and returns a copy, so callers need no lock afterwards. A failed lookup
  // leaves creds_loaded false, and the next call tries again.
  Result<AuthEntry> Creds() {
    std::lock_guard lock(mu);
    if (!creds_loaded) {
      if (opts.credentials) {
        creds = *opts.credentials;
      } else {
        std::string file = opts.credentials_file.empty() ? DockerConfigPath() : opts.credentials_file;
        auto c = LookupCredentials(file, name);
        if (!c) return Fail(Error::Wrap(fmt::format("credentials for {}", name), c.error()));
        creds = *c;
      }
      creds_loaded = true;
    }
    return creds;
  }

  // Any answer that is not retried settles the scheme, even a 401 or 404, because it shows that
  // something speaks HTTP there. The attempt count starts anew for each scheme.
  Error DoPing() {
    bool may_plain = opts.insecure || http::IsLoopbackHost(host);
    Error last;
    for (std::string scheme : {"https", "http"}) {
      // Leaves last holding the HTTPS error, which is then the one reported.
      if (scheme == "http" && !may_plain) break;
      std::string b = scheme + "://" + host;
      for (int attempt = 1;; ++attempt) {
        auto resp = http::Do(Base("GET", b + "/v2/"));
        if (!resp) {
          last = resp.error();
          if (resp.error().Is(http::kDropped) && attempt < opts.max_attempts) {
            Sleep(attempt, -1);
            continue;
          }
          break;
        }
        // Once the attempts are used up, a 503 also falls through and settles the scheme; later
        // requests then deal with the status themselves.
        if (RetryableStatus(resp->status) && attempt < opts.max_attempts) {
          Sleep(attempt, RetryAfterMs(*resp));
          continue;
        }
        base = b;
        // Kept for Authorize, as a later 401 may come without a challenge of its own.
        if (resp->status == 401) challenge = ParseChallenge(resp->Header("www-authenticate"));
        return {};
      }
      // Plain HTTP is tried only when the peer does not speak HTTPS at all.
      if (!(last.Is(http::kConnect) || last.Is(http::kNotTLS) || last.Is(http::kDropped))) break;
    }
    return Error::Wrap(fmt::format("cannot reach registry {}", name), last);
  }

  // The lock is held during the network calls, so threads arriving meanwhile wait for the one ping
  // and share its result. A failure is remembered too: later calls return the same error without
  // trying again.
  Error EnsurePing() {
    std::lock_guard lock(ping_mu);
    if (!pinged) {
      ping_error = DoPing();
      pinged = true;
    }
    return ping_error;
  }
  std::mutex ping_mu;

  // Returns an empty string until Authorize has stored a value for exactly this scope string.
  std::string CachedAuth(const std::string& scope) {
    std::lock_guard lock(mu);
    auto it = auth_headers.find(scope);
    return it == auth_headers.end() ? std::string() : it->second;
  }

  // Answers a 401: a Basic header or a token for the scope.
  Error Authorize(const std::string& www_authenticate, const std::string& scope) {
    // The challenge of this response takes precedence; the one from the ping fills in only when no
    // scheme was sent.
    Challenge c = ParseChallenge(www_authenticate);
    if (c.scheme.empty()) {
      std::lock_guard lock(mu);
      c = challenge;
    }
    // Must run after the lock above has been released, since Creds takes mu itself. Empty
    // credentials are no error here: a bearer challenge then leads to an anonymous token.
    auto cr = Creds();
    if (!cr) return cr.error();
    if (c.scheme == "basic") {
      if (cr->username.empty() && cr->password.empty()) {
        return Error::New(fmt::format("registry {} requires authentication and no credentials are stored", name),
                          std::string(kUnauthorized), 401);
      }
      std::lock_guard lock(mu);
      auth_headers[scope] = "Basic " + encoding::Base64Encode(cr->username + ":" + cr->password);
      return {};
    }
    if (c.scheme != "bearer") {
      return Error::New(fmt::format("registry {} asks for unsupported authentication \"{}\"", name, c.scheme),
                        std::string(kUnauthorized), 401);
    }
    // Fetched without holding mu, so a slow token service does not hold up other scopes. Two
    // threads may fetch for the same scope; the later store replaces the earlier.
    auto token = FetchToken(c, scope, *cr);
    if (!token) return token.error();
    std::lock_guard lock(mu);
    auth_headers[scope] = "Bearer " + *token;
    return {};
  }

  // Chooses the request by the credentials: an identity token is posted as a refresh token,
  // otherwise a GET is sent, with Basic authentication if a user name or password is set. The
  // token is returned and not cached here.
  Result<std::string> FetchToken(const Challenge& c, const std::string& scope, const AuthEntry& cr) {
    auto rit = c.params.find("realm");
    if (rit == c.params.end() || rit->second.empty()) {
      return Fail(Error::New(fmt::format("registry {} sent a token challenge without realm", name)));
    }
    const std::string& realm = rit->second;
    if (!(realm.starts_with("https://") || realm.starts_with("http://"))) {
      return Fail(Error::New(fmt::format("registry {} sent an unusable token realm", name)));
    }
    // A scope string may name several scopes divided by spaces, as PushBlob builds for a mount.
    // Each one becomes its own scope parameter, and repeated spaces yield no empty ones.
    std::vector<std::string> scopes;
    for (size_t s = 0; s < scope.size();) {
      auto e = scope.find(' ', s);
      if (e == std::string::npos) e = scope.size();
      if (e > s) scopes.push_back(scope.substr(s, e - s));
      s = e + 1;
    }
    std::string service;
    if (auto it = c.params.find("service"); it != c.params.end()) service = it->second;
    http::Request r;
    if (!cr.identity_token.empty()) {
      r = Base("POST", realm);
      std::string body = "grant_type=refresh_token&client_id=nerith-image-tool&refresh_token=" +
                         UrlEncode(cr.identity_token);
      if (!service.empty()) body += "&service=" + UrlEncode(service);
      for (const auto& s : scopes) body += "&scope=" + UrlEncode(s);
      r.body = body;
      r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    } else {
      std::string url = realm;
      // The realm may already carry a query, in which case the first parameter is added with "&"
      // rather than a second "?".
      char sep = url.find('?') == std::string::npos ? '?' : '&';
      if (!service.empty()) {
        url += sep + std::string("service=") + UrlEncode(service);
        sep = '&';
      }
      for (const auto& s : scopes) {
        url += sep + std::string("scope=") + UrlEncode(s);
        sep = '&';
      }
      r = Base("GET", url);
      if (!cr.username.empty() || !cr.password.empty()) {
        r.headers.emplace_back("Authorization", "Basic " + encoding::Base64Encode(cr.username + ":" + cr.password));
      }
    }
    // Caps the token response at 1 MiB.
    r.max_body = 1u << 20;
    for (int attempt = 1;; ++attempt) {
      auto resp = http::Do(r);
      if (!resp) {
        if (Retryable(resp.error()) && attempt < opts.max_attempts) {
          Sleep(attempt, -1);
          continue;
        }
        return Fail(Error::Wrap("token request", resp.error()));
      }
      if (RetryableStatus(resp->status) && attempt < opts.max_attempts) {
        Sleep(attempt, RetryAfterMs(*resp));
        continue;
      }
      if (resp->status == 401 || resp->status == 403) {
        return Fail(Error::New(fmt::format("authentication to {} failed: status {} (check user name and password)",
                                           name, resp->status),
                               std::string(kUnauthorized), resp->status));
      }
      if (resp->status != 200) return Fail(StatusError(fmt::format("token request to {}", name), *resp));
      json j = json::parse(resp->body, nullptr, false);
      std::string tok;
      // False for a discarded parse as well, so a non-JSON body ends in the "sent no token" error
      // below.
      if (j.is_object()) {
        tok = j.value("token", "");
        if (tok.empty()) tok = j.value("access_token", "");
      }
      if (tok.empty()) return Fail(Error::New(fmt::format("token service of {} sent no token", name)));
      return tok;
    }
  }

  // The added "/" makes the host match in full: a base ending in "reg" does not match a URL on
  // "reg.other". Send relies on this to attach the registry's Authorization value only to the
  // registry itself, since an upload location may point elsewhere.
  bool SameOrigin(const std::string& url) { return url.starts_with(base + "/"); }

  // Sends one request to the registry. `retry` allows repeating it on 429,
  // 5xx and dropped connections; `reset` runs before every try.
  Result<http::Response> Send(http::Request req, const std::string& scope, bool retry,
                              const std::function<void()>& reset = {}) {
    if (auto err = EnsurePing()) return Fail(err);
    // Absolute URLs, such as upload sessions, are used as they are.
    if (req.url.starts_with("/")) req.url = base + req.url;
    bool reauthed = false;
    for (int attempt = 1;; ++attempt) {
      // Each try starts from a fresh copy, so headers do not pile up and a newly obtained
      // Authorization value replaces the old one.
      http::Request r = req;
      r.insecure_tls = opts.insecure;
      r.headers.emplace_back("User-Agent", opts.user_agent);
      if (SameOrigin(r.url)) {
        if (std::string a = CachedAuth(scope); !a.empty()) r.headers.emplace_back("Authorization", a);
      }
      if (reset) reset();
      auto resp = http::Do(r);
      if (!resp) {
        if (retry && Retryable(resp.error()) && attempt < opts.max_attempts) {
          Sleep(attempt, -1);
          continue;
        }
        return Fail(resp.error());
      }
      // Authorization is renewed once per call, which also covers an expired cached token. A
      // second 401 is handed to the caller as a normal response, so a refused login cannot loop.
      // This repeat happens even when retry is false.
      if (resp->status == 401 && !reauthed && SameOrigin(r.url)) {
        reauthed = true;
        if (auto err = Authorize(resp->Header("www-authenticate"), scope)) return Fail(err);
        // Cancels the loop's increment, so the exchange does not use up one of the attempts.
        --attempt;
        continue;
      }
      if (retry && RetryableStatus(resp->status) && attempt < opts.max_attempts) {
        Sleep(attempt, RetryAfterMs(*resp));
        continue;
      }
      // Success here means only that a response arrived; callers must check the status, which can
      // still be a 5xx after the last try.
      return resp;
    }
  }
};

Registry::Registry(std::string registry, ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(registry);
  impl_->host = RegistryAPIHost(impl_->name);
  impl_->opts = std::move(options);
  // With 0, the loop in PushBlob would not run at all and the upload would end without a single
  // request.
  if (impl_->opts.max_attempts < 1) impl_->opts.max_attempts = 1;
}
Registry::~Registry() = default;

const std::string& Registry::Name() const { return impl_->name; }

Error Registry::Ping() { return impl_->EnsurePing(); }

// Uses the empty scope, so a token is requested without naming a repository. A registry that
// answers 200 without a challenge passes without the credentials being used.
Error Registry::CheckLogin() {
  http::Request req;
  req.url = "/v2/";
  auto resp = impl_->Send(req, "", true);
  if (!resp) return resp.error();
  if (resp->status == 200) return {};
  if (resp->status == 401 || resp->status == 403) {
    return Error::New(fmt::format("login to {} failed: unauthorized (check user name and password)", impl_->name),
                      std::string(kUnauthorized), resp->status);
  }
  return StatusError(fmt::format("login to {}", impl_->name), *resp);
}

static std::string PullScope(const std::string& repo) { return "repository:" + repo + ":pull"; }
// HasBlob and ManifestDigest use this scope too, so their checks share one cached Authorization
// value with the pushes that follow.
static std::string PushScope(const std::string& repo) { return "repository:" + repo + ":pull,push"; }

Result<Manifest> Registry::GetManifest(const std::string& repo, const std::string& ident) {
  std::string path = "/v2/" + repo + "/manifests/" + ident;
  auto req = http::Request{};
  req.method = "GET";
  req.url = path;
  req.headers.emplace_back("Accept", std::string(kManifestAccept));
  req.max_body = kMaxManifestSize;
  auto resp = impl_->Send(req, PullScope(repo), true);
  std::string what = fmt::format("manifest {}/{}:{}", impl_->name, repo, ident);
  if (!resp) return Fail(Error::Wrap(what, resp.error()));
  if (resp->status != 200) return Fail(StatusError(what, *resp));
  Manifest m;
  // Moves only the body; the headers of resp are still read below.
  m.bytes = std::move(resp->body);
  m.digest = DigestOf(m.bytes);
  // A tag cannot contain ":", so this comparison applies only when ident is a digest. For a tag,
  // the header checked next is the only digest to compare with.
  if (IsValidDigest(ident) && ident != m.digest) {
    return Fail(Error::New(fmt::format("{}: content has digest {}", what, m.digest)));
  }
  if (std::string d = resp->Header("docker-content-digest"); IsValidDigest(d) && d != m.digest) {
    return Fail(Error::New(fmt::format("{}: content has digest {}, registry says {}", what, m.digest, d)));
  }
  // Parsing rejects unusable content and yields the media type, but the caller gets the served
  // bytes, because reserialized JSON could have another digest.
  auto parsed = ParseManifest(m.bytes, resp->Header("content-type"));
  if (!parsed) return Fail(Error::Wrap(what, parsed.error()));
  m.media_type = parsed->media_type;
  return m;
}

Error Registry::PutManifest(const std::string& repo, const std::string& ident, const std::string& media_type,
                            const std::string& bytes) {
  http::Request req;
  req.method = "PUT";
  req.url = "/v2/" + repo + "/manifests/" + ident;
  req.body = bytes;
  req.headers.emplace_back("Content-Type", media_type);
  // Repeating is harmless, as each try puts the same bytes under the same name.
  auto resp = impl_->Send(req, PushScope(repo), true);
  std::string what = fmt::format("push manifest {}/{}:{}", impl_->name, repo, ident);
  if (!resp) return Error::Wrap(what, resp.error());
  if (resp->status != 201 && resp->status != 200) return StatusError(what, *resp);
  return {};
}

Result<std::string> Registry::ManifestDigest(const std::string& repo, const std::string& ident) {
  http::Request req;
  req.method = "HEAD";
  req.url = "/v2/" + repo + "/manifests/" + ident;
  req.headers.emplace_back("Accept", std::string(kManifestAccept));
  auto resp = impl_->Send(req, PushScope(repo), true);
  std::string what = fmt::format("manifest {}/{}:{}", impl_->name, repo, ident);
  if (!resp) return Fail(Error::Wrap(what, resp.error()));
  // A missing manifest is an ordinary answer, so a caller can compare the result with its own
  // digest without treating 404 as an error.
  if (resp->status == 404) return std::string();
  if (resp->status != 200) return Fail(StatusError(what, *resp));
  std::string d = resp->Header("docker-content-digest");
  return IsValidDigest(d) ? d : std::string();
}

Result<std::vector<std::string>> Registry::ListTags(const std::string& repo) {
  http::Request req;
  req.url = "/v2/" + repo + "/tags/list";
  auto resp = impl_->Send(req, PullScope(repo), true);
  std::string what = fmt::format("tags of {}/{}", impl_->name, repo);
  if (!resp) return Fail(Error::Wrap(what, resp.error()));
  if (resp->status != 200) return Fail(StatusError(what, *resp));
  json j = json::parse(resp->body, nullptr, false);
  std::vector<std::string> tags;
  // A body that is not an object, or a "tags" value of null, gives an empty list and no error.
  if (j.is_object()) {
    if (auto it = j.find("tags"); it != j.end() && it->is_array()) {
      for (const auto& t : *it) {
        if (t.is_string()) tags.push_back(t.get<std::string>());
      }
    }
  }
  return tags;
}

Result<bool> Registry::HasBlob(const std::string& repo, const std::string& digest) {
  http::Request req;
  req.method = "HEAD";
  req.url = "/v2/" + repo + "/blobs/" + digest;
  auto resp = impl_->Send(req, PushScope(repo), true);
  if (!resp) return Fail(resp.error());
  if (resp->status == 200) return true;
  if (resp->status == 404) return false;
  return Fail(StatusError(fmt::format("check blob {} in {}/{}", digest, impl_->name, repo), *resp));
}

Error Registry::FetchBlob(const std::string& repo, const Descriptor& blob, const std::string& path) {
  if (!IsValidDigest(blob.digest)) return Error::Format("refusing blob with malformed digest \"{}\"", blob.digest);
  std::string what = fmt::format("blob {}/{}@{}", impl_->name, repo, blob.digest);
  auto slash = path.rfind('/');
  // The temporary file sits in the target's directory because rename cannot cross file systems.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::random_device rd;
  std::string tmp = fmt::format("{}/.tmp-{:08x}{:08x}", dir, rd(), rd());
  // O_EXCL makes an existing file of that name an error instead of something to overwrite.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Error::Format("create {}: {}", tmp, std::strerror(errno));
  Sha256 hasher;
  int64_t written = 0;
  Error io_error;
  http::Request req;
  req.url = "/v2/" + repo + "/blobs/" + blob.digest;
  req.sink = [&](std::string_view data) -> Error {
    // A size of 0 or less turns the check off. With size 100 and 90 bytes written, a chunk of 20
    // is refused before any of it reaches the file.
    if (blob.size > 0 && written + static_cast<int64_t>(data.size()) > blob.size) {
      return Error::New(fmt::format("{}: more bytes than the {} the manifest gives", what, blob.size));
    }
    const char* p = data.data();
    size_t left = data.size();
    // write may take only part of the data, so the loop goes on from where it stopped.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error::Format("write {}: {}", tmp, std::strerror(errno));
      p += w;
      left -= static_cast<size_t>(w);
    }
    hasher.Update(data);
    written += static_cast<int64_t>(data.size());
    return {};
  };
  // File, hash and count must be reset together, or bytes of an earlier try would count towards
  // the next. Send runs this before the first try as well.
  auto reset = [&] {
    // Every try starts from an empty file, so a dropped transfer leaves nothing behind.
    if (::ftruncate(fd, 0) != 0) {
    }
    ::lseek(fd, 0, SEEK_SET);
    hasher.Reset();
    written = 0;
  };
  auto fail = [&](Error e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return e;
  };
  auto resp = impl_->Send(req, PullScope(repo), true, reset);
  if (!resp) return fail(Error::Wrap(what, resp.error()));
  if (resp->status != 200) return fail(StatusError(what, *resp));
  std::string got = hasher.Digest();
  if (got != blob.digest) return fail(Error::New(fmt::format("{}: content does not match its digest (got {})", what, got)));
  if (blob.size > 0 && written != blob.size) {
    return fail(Error::New(fmt::format("{}: {} bytes instead of {}", what, written, blob.size)));
  }
  // The descriptor is gone after close even when it reports an error, so the fail helper, which
  // closes again, must not be used from here on.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Error::Format("close {}: {}", tmp, std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::Format("rename {}: {}", path, std::strerror(e));
  }
  return {};
}

// Each round checks for the blob, opens a session and sends the body from offset 0 of a new
// request. The body source must therefore be able to deliver the same bytes again, and size must
// not be negative, as it is cast to unsigned.
Error Registry::PushBlob(const std::string& repo, const std::string& digest, int64_t size,
                         const http::BodySource& body, const std::string& mount_from) {
  if (!IsValidDigest(digest)) return Error::Format("refusing blob with malformed digest \"{}\"", digest);
  std::string what = fmt::format("push blob {} to {}/{}", digest, impl_->name, repo);
  std::string scope = PushScope(repo);
  // A mount reads from the other repository, so the token must cover pulling there too.
  if (!mount_from.empty() && mount_from != repo) scope += " " + PullScope(mount_from);
  Error last;
  for (int attempt = 1; attempt <= impl_->opts.max_attempts; ++attempt) {
    if (attempt > 1) impl_->Sleep(attempt - 1, -1);
    http::Request head;
    head.method = "HEAD";
    head.url = "/v2/" + repo + "/blobs/" + digest;
    auto h = impl_->Send(head, scope, true);
    if (!h) return Error::Wrap(what, h.error());
    if (h->status == 200) return {};
    if (h->status != 404) return StatusError(what, *h);

    http::Request post;
    post.method = "POST";
    post.url = "/v2/" + repo + "/blobs/uploads/";
    if (!mount_from.empty() && mount_from != repo) post.url += "?mount=" + digest + "&from=" + mount_from;
    auto p = impl_->Send(post, scope, true);
    if (!p) return Error::Wrap(what, p.error());
    if (p->status == 201) return {};  // mounted
    // 202 means a session was opened; it also follows when a requested mount was not made, and the
    // blob is then uploaded normally.
    if (p->status != 202) return StatusError(what, *p);
    std::string session = p->Header("location");
    if (session.empty()) return Error::New(what + ": registry gave no upload location");
    if (session.starts_with("/")) session = impl_->base + session;

    http::Request put;
    put.method = "PUT";
    // The location may already have a query, and the digest must be added without disturbing it.
    // The ":" in the digest is sent as "%3A".
    put.url = session + (session.find('?') == std::string::npos ? "?digest=" : "&digest=") + UrlEncode(digest);
    bool body_failed = false;
    // Notes a failure of the caller's reader, so that it can be told apart from a connection error
    // when Send returns.
    put.body_source = [&](uint64_t offset, char* buf, size_t n) {
      auto got = body(offset, buf, n);
      if (!got) body_failed = true;
      return got;
    };
    put.body_size = static_cast<uint64_t>(size);
    put.headers.emplace_back("Content-Type", "application/octet-stream");
    // An upload session does not survive a failed try: a new one starts after
    // a new HEAD, so a blob that did arrive is never sent twice.
    auto u = impl_->Send(put, scope, false);
    if (!u) {
      if (body_failed) {
        // The last bytes were never sent, so nothing was committed; the
        // session is dropped rather than left for the registry to expire.
        http::Request cancel;
        cancel.method = "DELETE";
        cancel.url = session;
        (void)impl_->Send(cancel, scope, false);
        return u.error();
      }
      // Remembered for the case that this was the final round; otherwise the next round's HEAD
      // finds out whether the blob arrived after all.
      last = u.error();
      if (Retryable(u.error())) continue;
      return Error::Wrap(what, u.error());
    }
    if (u->status == 201 || u->status == 204) return {};
    last = StatusError(what, *u);
    if (RetryableStatus(u->status)) continue;
    return last;
  }
  return Error::Wrap(what, last);
}

}  // namespace nerith::oci
