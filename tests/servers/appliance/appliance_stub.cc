#include "tests/servers/appliance/appliance_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include "tests/support/http_server.h"

#include <thread>

namespace nerith::testsupport {

namespace {

// How long the stub waits on a silent client before it gives the request up:
// long enough for a loaded machine, so a slow test is never cut off by it.
constexpr int kPatienceSeconds = 120;

}  // namespace

struct ApplianceStub::Impl {
  Options options;
  int port = 0;
  mutable std::mutex mu;
  std::vector<UploadRecord> records;
  httplib::Server server;
  int drop_fd = -1;
  std::thread thread;

  void StartAnswering() {
    server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
      UploadRecord r;
      r.method = req.method;
      r.path = req.path;
      r.authorization = req.get_header_value("Authorization");
      r.content_type = req.get_header_value("Content-Type");
      r.transfer_encoding = req.get_header_value("Transfer-Encoding");
      r.has_content_length = req.has_header("Content-Length");
      if (req.is_multipart_form_data()) {
        r.complete = reader(
            [&](const httplib::MultipartFormData& f) {
              r.parts.push_back({f.name, f.filename, f.content_type, ""});
              return true;
            },
            [&](const char* data, size_t n) {
              if (r.parts.empty()) return true;
              UploadPart& part = r.parts.back();
              part.data.append(data, n);
              if (part.name == "file" && options.on_file_bytes) options.on_file_bytes(part.data.size());
              return true;
            });
      } else {
        reader([&](const char*, size_t) { return true; });
      }
      {
        std::lock_guard lock(mu);
        records.push_back(std::move(r));
      }
      res.status = options.status;
      res.set_content(options.body, "text/plain");
    });
    testsupport::BindExclusively(server);
    server.set_read_timeout(kPatienceSeconds, 0);
    server.set_write_timeout(kPatienceSeconds, 0);
    // One request a connection, as an upload makes: a client that keeps its
    // connection would otherwise hold Stop until the server gives it up.
    server.set_keep_alive_max_count(1);
    port = server.bind_to_any_port("127.0.0.1");
    // The socket listens already; connections wait until the loop accepts.
    thread = std::thread([this] { server.listen_after_bind(); });
    // Stopping the server is a no-op until its loop runs: a Stop that came
    // first would leave the loop running, and wait on it for ever.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Accepts connections, reads a little of each request and hangs up.
  void StartDropping() {
    drop_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(drop_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(drop_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(drop_fd, 4);
    thread = std::thread([this] {
      for (;;) {
        int c = ::accept(drop_fd, nullptr, nullptr);
        if (c < 0) return;
        timeval patience{kPatienceSeconds, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buf[4096];
        size_t got = 0;
        while (got < 64 * 1024) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        // An abortive close: the client sees the connection reset.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
      }
    });
  }
};

ApplianceStub::ApplianceStub(Options o) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(o);
  if (impl_->options.mode == Mode::Drop) {
    impl_->StartDropping();
  } else {
    impl_->StartAnswering();
  }
}

ApplianceStub::~ApplianceStub() { Stop(); }

void ApplianceStub::Stop() {
  if (impl_->options.mode == Mode::Answer) {
    impl_->server.stop();
  } else if (impl_->drop_fd >= 0) {
    // Shut down first: the accepting thread then sees its socket fail, and
    // the socket is closed only once nothing uses it.
    ::shutdown(impl_->drop_fd, SHUT_RDWR);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->drop_fd >= 0) {
    ::close(impl_->drop_fd);
    impl_->drop_fd = -1;
  }
}

int ApplianceStub::Port() const { return impl_->port; }

std::vector<UploadRecord> ApplianceStub::Records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

}  // namespace nerith::testsupport
