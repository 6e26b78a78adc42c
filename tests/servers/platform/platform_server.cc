#include "tests/servers/platform/platform_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include "tests/support/http_server.h"
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace nerith::testing {

namespace {

// The most body text kept for one request, 1 MiB; body_size still counts the bytes beyond it.
constexpr size_t kKeptBody = 1 << 20;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// A self-signed certificate for 127.0.0.1 and localhost, made in memory.
bool MakeCertificate(X509** cert_out, EVP_PKEY** key_out, std::string& pem) {
  // On success the caller owns both the certificate and the key and has to free them; on failure
  // neither pointer is set.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which the extensions below need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(time(nullptr)));
  // Valid from an hour ago, so a client whose clock runs slightly behind accepts it, until a day
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs. The name pointer
  // belongs to the certificate and is not freed here.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients match the address they dialled against the alternative names, and CA:TRUE lets a
  // client load this same certificate as its trust root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  // Signing comes after every field and extension is set, because the signature covers them all.
  if (!X509_sign(x, key, EVP_sha256())) {
    X509_free(x);
    EVP_PKEY_free(key);
    return false;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  pem.assign(data, static_cast<size_t>(len));
  BIO_free(bio);
  *cert_out = x;
  *key_out = key;
  return true;
}

// The accepted socket that talks to this client port, found among our own
// descriptors; used to reset a connection on purpose.
int FindSocket(int server_port, int remote_port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Skips the standard streams, and also "." and "..", which atoi turns into 0.
    if (fd <= 2) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{}, self{};
    socklen_t pl = sizeof(peer), sl = sizeof(self);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) continue;
    // Both ports have to match, since a client in this same process holds the other end. With the
    // server on 8000 and the client on 50000, the accepted socket has peer 50000 and self 8000,
    // while the client's has them swapped.
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == remote_port && ntohs(self.sin_port) == server_port) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

// The generated body: byte i is 'a' + i % 26.
const std::string& Pattern() {
  static const std::string p = [] {
    // The extra 26 bytes let a 64 KiB slice start at any offset % 26: the last start, 25, ends at
    // 65561, within the 65562 bytes.
    std::string s(64 * 1024 + 26, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i % 26));
    return s;
  }();
  return p;
}

}  // namespace

// Names are compared without regard to case and the first match wins. A missing header gives an
// empty string, just as an empty one does.
std::string RecordedRequest::Header(const std::string& name) const {
  auto want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) return v;
  }
  return {};
}

bool RecordedRequest::HasQuery(const std::string& name) const { return query.count(name) > 0; }

// Gives an empty string for a missing parameter too; HasQuery tells the two apart.
std::string RecordedRequest::Query(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::string DefaultFixturesDir() { return std::string(NERITH_PLATFORM_FIXTURES); }

// Writes the files that AnswerFixture serves for /v1/services/zorvik/version and
// /v1/services/zorvik/versions/4.6.21/manifest. In the raw strings \n stays two characters, a JSON
// escape. The image name goes in unescaped, so it must hold nothing that JSON would need escaped.
void WriteAgentVersionFixtures(const std::string& fixtures_dir, const std::string& agent_image) {
  const std::string dir = fixtures_dir + "/v1/services/zorvik";
  std::filesystem::create_directories(dir + "/versions/4.6.21");
  std::ofstream(dir + "/version.json") << R"({"spec":{"latestVersion":{"content":"version: 4.6.21\n"}}})";
  std::ofstream(dir + "/versions/4.6.21/manifest.json")
      << R"({"spec":{"manifests":[{"name":"images.yaml","content":"image: )" << agent_image
      << R"(\nagentModeVersion: v4.6.19\n"}]}})";
}

struct PlatformServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, std::deque<Step>> scripts;
  std::map<std::string, Step> always;
  std::vector<RecordedRequest> requests;
  std::string fixtures;
  int port = 0;

  // Each scripted step serves one request: with two steps queued, the third request gets the
  // standing step, or nullopt if there is none. The step is returned as a copy, so the lock is not
  // held while answering.
  std::optional<Step> NextStep(const std::string& path) {
    std::lock_guard lk(mu);
    auto it = scripts.find(path);
    if (it != scripts.end() && !it->second.empty()) {
      Step s = it->second.front();
      it->second.pop_front();
      return s;
    }
    auto a = always.find(path);
    if (a != always.end()) return a->second;
    return std::nullopt;
  }

  // Waits on the condition variable instead of sleeping, so Stop can cut the stall short; the wait
  // releases the mutex, and other requests go on meanwhile.
  void Stall(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    stop_cv.wait_for(lk, d, [&] { return stopping; });
  }

  void Record(const httplib::Request& req, std::string body, uint64_t size) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The target is kept as sent, beside the decoded path: "/a%20b?x=1" gives raw_path "/a%20b"
    // and raw_query "x=1".
    auto q = req.target.find('?');
    r.raw_path = req.target.substr(0, q);
    if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) r.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      // The server library adds these entries itself; the client did not send them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace(k, v);
    }
    r.body = std::move(body);
    r.body_size = size;
    std::lock_guard lk(mu);
    requests.push_back(std::move(r));
  }

  // Steps are looked up by path alone, so a GET and a POST to one path draw from the same queue.
  void Answer(const httplib::Request& req, httplib::Response& res) {
    if (auto step = NextStep(req.path)) {
      AnswerStep(req, res, *step);
      return;
    }
    AnswerFixture(req, res);
  }

  void AnswerStep(const httplib::Request& req, httplib::Response& res, const Step& step) {
    if (step.stall.count() > 0) Stall(step.stall);
    res.status = step.status;
    for (const auto& [k, v] : step.headers) res.set_header(k, v);
    uint64_t size = step.synthetic_size ? *step.synthetic_size : step.body.size();
    if (!step.synthetic_size && !step.reset_after) {
      res.set_content(step.body, step.content_type);
      return;
    }
    // The provider runs after this handler has returned and the step is gone, so it captures
    // copies.
    std::string body = step.body;
    bool synthetic = step.synthetic_size.has_value();
    std::optional<uint64_t> reset = step.reset_after;
    int remote_port = req.remote_port;
    int server_port = port;
    res.set_content_provider(
        size, step.content_type,
        [body, synthetic, reset, remote_port, server_port](size_t offset, size_t length, httplib::DataSink& sink) {
          // With a size of 100000 and a reset at 70000, the calls write 65536 and then 4464 bytes,
          // and the third, at offset 70000, resets. The full size was announced, so the client can
          // tell the body is short. A reset point at or past the size never triggers.
          if (reset && offset >= *reset) {
            int fd = FindSocket(server_port, remote_port);
            if (fd >= 0) {
              // A zero linger time makes the close send a reset instead of an orderly end. The
              // library still owns the descriptor and closes it, so it must not be closed here.
              linger l{1, 0};
              setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            }
            return false;
          }
          size_t n = std::min<size_t>(length, 64 * 1024);
          if (reset) n = std::min<uint64_t>(n, *reset - offset);
          if (synthetic) return sink.write(Pattern().data() + offset % 26, n);
          return sink.write(body.data() + offset, n);
        });
  }

  void AnswerFixture(const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.path;
    // Refuses ".." anywhere in the path, even inside a name such as "a..b", so it cannot climb out
    // of the fixtures directory.
    if (rel.find("..") != std::string::npos) {
      res.status = 400;
      res.set_content(R"({"code":"BadRequest","message":"bad path"})", "application/json");
      return;
    }
    std::string base = fixtures + rel;
    struct stat st;
    // The .json file is tried first, so it wins over a file with the exact name, and a path can be
    // both a document and a directory.
    if (stat((base + ".json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::ifstream in(base + ".json", std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      res.status = 200;
      res.set_content(data, "application/json");
      return;
    }
    if (stat(base.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The stream has to outlive this handler, and the provider must be copyable, which a stream
      // is not; hence the shared pointer.
      auto file = std::make_shared<std::ifstream>(base, std::ios::binary);
      res.status = 200;
      res.set_header("Content-Disposition", "attachment; filename=" + rel.substr(rel.rfind('/') + 1));
      res.set_content_provider(static_cast<size_t>(st.st_size), "application/octet-stream",
                               [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string buf(std::min<size_t>(length, 64 * 1024), '\0');
                                 file->seekg(static_cast<std::streamoff>(offset));
                                 file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 auto got = static_cast<size_t>(file->gcount());
                                 // If the file has shrunk since its size was taken, this ends the
                                 // transfer instead of asking for the same bytes again.
                                 if (got == 0) return false;
                                 return sink.write(buf.data(), got);
                               });
      return;
    }
    res.status = 404;
    res.set_content(R"({"code":"ResourceNotFound","message":"no fixture for )" + rel + R"("})", "application/json");
  }
};

PlatformServer::PlatformServer(ServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  impl_->fixtures = options_.fixtures_dir.empty() ? DefaultFixturesDir() : options_.fixtures_dir;
}

PlatformServer::~PlatformServer() { Stop(); }

bool PlatformServer::Start() {
  if (options_.tls && !options_.cert_file.empty()) {
    impl_->server = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(), options_.key_file.c_str());
    std::ifstream in(options_.cert_file);
    cert_pem_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!static_cast<httplib::SSLServer*>(impl_->server.get())->is_valid()) {
      start_error_ = "TLS set-up failed with " + options_.cert_file;
      return false;
    }
  } else if (options_.tls) {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (!MakeCertificate(&cert, &key, cert_pem_)) {
      start_error_ = "cannot make a certificate";
      return false;
    }
    impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
    // The TLS context holds its own references to both, so these can be released.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!static_cast<httplib::SSLServer*>(impl_->server.get())->is_valid()) {
      start_error_ = "TLS set-up failed";
      return false;
    }
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& srv = *impl_->server;
  // An idle kept connection holds a worker, and so Stop, for only about this many seconds.
  srv.set_keep_alive_timeout(2);
  srv.set_read_timeout(30);
  srv.set_write_timeout(30);
  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    // Recorded before it is answered, so a client that has its response, or is still stalled,
    // already finds its request in the records.
    impl->Record(req, req.body.substr(0, kKeptBody), req.body.size());
    impl->Answer(req, res);
  };
  auto with_body = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string kept;
    uint64_t size = 0;
    auto keep = [&](const char* data, size_t len) {
      // Cuts at the limit: with 1048000 bytes kept, a 4096-byte chunk adds 576. Returning true
      // regardless keeps the rest of the body draining.
      if (kept.size() < kKeptBody) kept.append(data, std::min(len, kKeptBody - kept.size()));
      size += len;
      return true;
    };
    if (req.is_multipart_form_data()) {
      // The parts as the server library splits them: a line naming each part,
      // then its content.
      reader(
          [&](const httplib::MultipartFormData& part) {
            std::string line = "[part name=\"" + part.name + "\" filename=\"" + part.filename + "\"]\n";
            kept.append(line.substr(0, kKeptBody > kept.size() ? kKeptBody - kept.size() : 0));
            return true;
          },
          keep);
    } else {
      reader(keep);
    }
    // Runs whether or not the reader succeeded, so a body cut off on the way is recorded as far as
    // it came. For a form, size counts the parts' contents, not the naming lines.
    impl->Record(req, std::move(kept), size);
    impl->Answer(req, res);
  };
  srv.Get(".*", plain);
  srv.Options(".*", plain);
  srv.Post(".*", with_body);
  srv.Put(".*", with_body);
  srv.Patch(".*", with_body);
  srv.Delete(".*", with_body);
  testsupport::BindExclusively(srv);
  port_ = srv.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    start_error_ = "cannot bind 127.0.0.1";
    return false;
  }
  // Set before the thread starts, so handlers read it without the lock.
  impl_->port = port_;
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // The wait ends as soon as the loop runs; its bound only has to outlast a
  // busy machine's slowest start of a thread.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!srv.is_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return srv.is_running();
}

// Can be called again, as the destructor does: the reset server makes later calls return at once.
void PlatformServer::Stop() {
  if (!impl_->server) return;
  {
    // The flag changes under the lock, so a handler about to stall cannot check it and then miss
    // the wake-up.
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

std::string PlatformServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string PlatformServer::BaseUrl() const { return (options_.tls ? "https://" : "http://") + HostPort(); }

// Adds to the steps still queued for the path, whereas Always replaces the standing step.
void PlatformServer::Script(const std::string& path, std::vector<Step> steps) {
  std::lock_guard lk(impl_->mu);
  auto& q = impl_->scripts[path];
  for (auto& s : steps) q.push_back(std::move(s));
}

void PlatformServer::Always(const std::string& path, Step step) {
  std::lock_guard lk(impl_->mu);
  impl_->always[path] = std::move(step);
}

void PlatformServer::ClearScripts() {
  std::lock_guard lk(impl_->mu);
  impl_->scripts.clear();
  impl_->always.clear();
}

std::vector<RecordedRequest> PlatformServer::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

// Matches the decoded path without its query, and keeps the order in which the requests were
// recorded.
std::vector<RecordedRequest> PlatformServer::RequestsFor(const std::string& path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void PlatformServer::ClearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->requests.clear();
}

}  // namespace nerith::testing
