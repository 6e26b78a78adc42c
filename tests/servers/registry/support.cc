/*
 * Builds the pieces of a registry test: it writes OCI layouts of random-content images, pushes
 * them with skopeo, runs a real registry as a child process, and forwards HTTP to that registry
 * while failing chosen requests. WriteFixture creates the layout whose directory and image names
 * SkopeoPush takes. RegistryServer does its whole setup in the constructor, so callers look at
 * ok() before using its port. FaultProxy takes such a port and answers on a thread of its own; its
 * rules and request counts sit behind one mutex because tests reach them while requests are
 * running.
 */
#include "tests/servers/registry/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <httplib.h>

#include "tests/support/http_server.h"
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

extern char** environ;

namespace nerith::testsupport {
namespace {

std::string Gzip(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own. The output buffer is sized from deflateBound, so a single Z_FINISH call can complete the
  // stream.
  deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning, so nothing reserves the port for the caller.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Each try uses a new socket, since one whose connect failed cannot be relied on for another. The
// deadline is checked before each try, so a timeout of 0 returns false without connecting.
bool WaitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Sha256Digest(std::string_view data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

RegistryServer::RegistryServer() : RegistryServer(Options{}) {}

RegistryServer::RegistryServer(Options o) {
  const std::string& d = dir_.path();
  std::string base = "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\n";
  base += "storage:\n  filesystem:\n    rootdirectory: " + d + "/data\n";
  std::string extra;
  if (o.tls) {
    cert_ = d + "/cert.pem";
    auto r = Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", d + "/key.pem", "-out", cert_, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                  "subjectAltName=IP:127.0.0.1"});
    // Each early return in this constructor leaves pid_ at -1, which is how ok() reports the
    // failure.
    if (r.status != 0) return;
    extra += "  tls:\n    certificate: " + cert_ + "\n    key: " + d + "/key.pem\n";
  }
  std::string auth;
  if (!o.user.empty()) {
    // The options select bcrypt (B), take the password from the command line (b) and print the
    // entry instead of updating a file (n), so r.out is the complete htpasswd file.
    auto r = Run({"htpasswd", "-Bbn", o.user, o.password});
    if (r.status != 0) return;
    WriteFile(d + "/htpasswd", r.out);
    auth = "auth:\n  htpasswd:\n    realm: test-realm\n    path: " + d + "/htpasswd\n";
  }
  // The free port may be taken by someone else before the registry binds
  // it; then the registry exits and another port is tried.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreePort();
    // The order matters: the lines in extra are indented as children of the http section and must
    // directly follow addr, while auth opens a top-level section. The file is rewritten on each
    // attempt because the port changes.
    WriteFile(d + "/config.yml", base + "http:\n  addr: 127.0.0.1:" + std::to_string(port_) + "\n" + extra + auth);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Opened for appending, so the output of an earlier failed attempt is kept when another port
    // is tried. Standard error joins it through the dup2 below.
    posix_spawn_file_actions_addopen(&fa, 1, (d + "/registry.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string prog = "/usr/bin/docker-registry", serve = "serve", conf = d + "/config.yml";
    char* argv[] = {prog.data(), serve.data(), conf.data(), nullptr};
    pid_t pid = -1;
    bool spawned = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a busy machine starts it slowly
    bool up = false, exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // Checked before probing the port: if another process holds the port, a connection would
      // succeed although this child has already exited.
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (WaitForPort(port_, 50)) {
        // Listening, and still ours: a process that lost the port exits at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // waitpid with WNOHANG returns 0 while the child is still running; any other result counts
        // as exited and leads to the next attempt.
        up = waitpid(pid, nullptr, WNOHANG) == 0;
        exited = !up;
        break;
      }
    }
    if (up) {
      // Stored only once the registry is up, so the destructor never signals a process that was
      // already reaped here.
      pid_ = pid;
    } else if (!exited) {
      // Still running at the deadline but not accepting connections. This ends the constructor
      // instead of trying another port, as only an exit suggests a lost port.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
  }
}

RegistryServer::~RegistryServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has ended before dir_, which holds its
    // configuration and data, is destroyed after this body.
    waitpid(pid_, nullptr, 0);
  }
}

// State shared by the server's handler threads and the test. The mutex guards rules and seen;
// upstream is set before the thread starts and only read afterwards.
struct FaultProxy::Impl {
  httplib::Server server;
  std::thread thread;
  int upstream = 0;
  std::mutex mu;
  std::vector<Rule> rules;
  std::map<std::pair<std::string, std::string>, int> seen;  // (method, path) -> count
};

FaultProxy::FaultProxy(int upstream_port) : impl_(std::make_unique<Impl>()) {
  impl_->upstream = upstream_port;
  Impl* im = impl_.get();
  BindExclusively(im->server);
  port_ = im->server.bind_to_any_port("127.0.0.1");
  int my_port = port_;
  // Captures the heap-allocated Impl and a copy of the port, so the handler does not depend on the
  // FaultProxy object itself.
  auto handler = [im, my_port](const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault;
    {
      // Held for the bookkeeping only, not while forwarding, so a slow upstream does not block
      // other requests. Counting comes first, so Count includes requests that then get a fault.
      // The first matching rule with uses left wins: with times = 2, two requests fail and the
      // third falls to a later matching rule or passes.
      std::lock_guard lock(im->mu);
      im->seen[{req.method, req.path}]++;
      for (auto& r : im->rules) {
        if (r.times > 0 && r.method == req.method && req.path.find(r.path_contains) != std::string::npos) {
          --r.times;
          fault = r.fault;
          break;
        }
      }
    }
    if (fault && *fault == Fault::Status503) {
      res.status = 503;
      res.set_content("{\"errors\":[{\"code\":\"UNAVAILABLE\",\"message\":\"try later\"}]}", "application/json");
      return;
    }
    httplib::Client cli("127.0.0.1", im->upstream);
    cli.set_read_timeout(30, 0);
    httplib::Headers h;
    for (const auto& [k, v] : req.headers) {
      std::string lk = k;
      for (auto& c : lk) c = static_cast<char>(std::tolower(c));
      // Left out because they describe the incoming connection or are set anew below; the remote_
      // and local_ names are entries httplib itself adds to a received request. The body has
      // already been read whole, so chunked encoding no longer applies.
      if (lk == "content-length" || lk == "connection" || lk == "host" || lk == "remote_addr" ||
          lk == "remote_port" || lk == "local_addr" || lk == "local_port" || lk == "transfer-encoding")
        continue;
      h.emplace(k, v);
    }
    // The registry builds absolute upload locations from the Host header. Naming the proxy here
    // keeps the client's follow-up requests coming through it.
    h.emplace("Host", "127.0.0.1:" + std::to_string(my_port));
    // The target still carries the query string, which upload requests need for their digest;
    // req.path does not.
    std::string target = req.target.empty() ? req.path : req.target;
    httplib::Request up;
    up.method = req.method;
    up.path = target;
    up.headers = h;
    up.body = req.body;
    std::string ct = req.get_header_value("Content-Type");
    // An empty PUT, POST or PATCH still announces a length of 0, so the upstream knows that no
    // body follows.
    if (!up.body.empty() || req.method == "PUT" || req.method == "POST" || req.method == "PATCH") {
      up.set_header("Content-Length", std::to_string(up.body.size()));
      if (ct.empty()) up.set_header("Content-Type", "application/octet-stream");
    }
    auto result = cli.send(up);
    if (!result) {
      res.status = 502;
      return;
    }
    res.status = result->status;
    for (const auto& [k, v] : result->headers) {
      std::string lk = k;
      for (auto& c : lk) c = static_cast<char>(std::tolower(c));
      // The content type and length are set again below with the body; copying them here as well
      // would send them twice.
      if (lk == "content-length" || lk == "transfer-encoding" || lk == "connection" || lk == "content-type") continue;
      res.set_header(k, v);
    }
    std::string rct = result->get_header_value("Content-Type");
    // Announces the full length but sends half: of 1000 bytes, 500 go out before the cut. A body
    // of 0 or 1 bytes is passed on whole, though the rule's use is already spent.
    if (fault && *fault == Fault::DropMidBody && result->body.size() > 1) {
      auto body = std::make_shared<std::string>(result->body);
      res.set_content_provider(body->size(), rct.empty() ? "application/octet-stream" : rct,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return false;  // the connection is cut here
                               });
      return;
    }
    if (req.method == "HEAD") {
      // A HEAD reply has no body to measure, so the upstream's length is passed on for clients
      // that read a blob's size this way.
      res.set_header("Content-Length", result->get_header_value("Content-Length"));
      if (!rct.empty()) res.set_header("Content-Type", rct);
    } else {
      res.set_content(result->body, rct.empty() ? "application/octet-stream" : rct.c_str());
    }
  };
  im->server.set_keep_alive_max_count(1);
  // httplib routes HEAD requests to the Get handlers too, so this registration covers both.
  im->server.Get(".*", handler);
  im->server.Post(".*", handler);
  im->server.Put(".*", handler);
  im->server.Patch(".*", handler);
  im->server.Delete(".*", handler);
  // The socket listens already; connections wait until the loop accepts.
  im->thread = std::thread([im] { im->server.listen_after_bind(); });
}

FaultProxy::~FaultProxy() {
  impl_->server.stop();
  // The thread works on Impl through a plain pointer, so it must finish before impl_ is released.
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FaultProxy::AddRule(Rule r) {
  std::lock_guard lock(impl_->mu);
  impl_->rules.push_back(std::move(r));
}

int FaultProxy::Count(const std::string& method, const std::string& path_contains) {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  for (const auto& [k, v] : impl_->seen) {
    // Adds up the separate paths: one GET each for two blobs gives 2 for "/blobs/". An empty text
    // matches every path.
    if (k.first == method && k.second.find(path_contains) != std::string::npos) n += v;
  }
  return n;
}

Fixture WriteFixture(const std::string& dir, size_t layer_bytes, unsigned seed) {
  using nlohmann::json;
  Fixture fx;
  fx.dir = dir;
  // One generator feeds all the images in turn, so the same seed and layer size repeat the same
  // layer contents. Reordering the image calls or changing their layer counts changes the digests
  // that follow.
  std::mt19937 rng(seed);
  auto blob = [&](const std::string& data) {
    std::string d = Sha256Digest(data);
    // substr(7) drops the "sha256:" prefix, as the layout names blob files by the bare hex.
    WriteFile(dir + "/blobs/sha256/" + d.substr(7), data);
    return d;
  };
  auto random = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  auto image = [&](const std::string& arch, int layers, std::vector<std::string>* layer_digests) {
    json ls = json::array(), diff = json::array();
    for (int i = 0; i < layers; ++i) {
      std::string raw = random(layer_bytes);
      std::string gz = Gzip(raw);
      std::string d = blob(gz);
      if (layer_digests) layer_digests->push_back(d);
      // The config lists digests of the uncompressed layers, while the manifest lists digests and
      // sizes of the gzip blobs; swapping them would make the image invalid.
      diff.push_back(Sha256Digest(raw));
      ls.push_back({{"mediaType", "application/vnd.oci.image.layer.v1.tar+gzip"}, {"digest", d}, {"size", gz.size()}});
    }
    json cfg = {{"architecture", arch}, {"os", "linux"}, {"rootfs", {{"type", "layers"}, {"diff_ids", diff}}}};
    std::string cfgs = cfg.dump();
    json m = {{"schemaVersion", 2},
              {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
              {"config", {{"mediaType", "application/vnd.oci.image.config.v1+json"}, {"digest", blob(cfgs)}, {"size", cfgs.size()}}},
              {"layers", ls}};
    // Serialized once, so the digest, the size and the stored file all describe the same bytes.
    std::string ms = m.dump();
    return std::make_pair(blob(ms), ms.size());
  };
  auto [single, single_size] = image("amd64", 2, &fx.single_layers);
  auto [amd, amd_size] = image("amd64", 1, nullptr);
  auto [arm, arm_size] = image("arm64", 2, nullptr);
  json idx = {{"schemaVersion", 2},
              {"mediaType", "application/vnd.oci.image.index.v1+json"},
              {"manifests",
               {{{"mediaType", "application/vnd.oci.image.manifest.v1+json"}, {"digest", amd}, {"size", amd_size},
                 {"platform", {{"architecture", "amd64"}, {"os", "linux"}}}},
                {{"mediaType", "application/vnd.oci.image.manifest.v1+json"}, {"digest", arm}, {"size", arm_size},
                 {"platform", {{"architecture", "arm64"}, {"os", "linux"}}}}}}};
  std::string idxs = idx.dump();
  std::string multi = blob(idxs);
  fx.single = single;
  fx.multi = multi;
  fx.amd64 = amd;
  fx.arm64 = arm;
  json top = {{"schemaVersion", 2},
              {"manifests",
               {{{"mediaType", "application/vnd.oci.image.manifest.v1+json"}, {"digest", single}, {"size", single_size},
                 {"annotations", {{"org.opencontainers.image.ref.name", "single"}}}},
                {{"mediaType", "application/vnd.oci.image.index.v1+json"}, {"digest", multi}, {"size", idxs.size()},
                 {"annotations", {{"org.opencontainers.image.ref.name", "multi"}}}}}}};
  // skopeo finds an image in the layout by its ref.name annotation, so "single" and "multi" are
  // the names to pass to SkopeoPush.
  WriteFile(dir + "/index.json", top.dump());
  WriteFile(dir + "/oci-layout", "{\"imageLayoutVersion\":\"1.0.0\"}");
  return fx;
}

ProcResult SkopeoPush(const std::string& layout_dir, const std::string& name, const std::string& dest,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"skopeo", "--insecure-policy", "copy", "--all", "--quiet", "--dest-tls-verify=false"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("oci:" + layout_dir + ":" + name);
  argv.push_back(dest);
  return Run(argv);
}

}  // namespace nerith::testsupport
