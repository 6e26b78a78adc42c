#include "tests/servers/appliance/appliance_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "tests/support/http_server.h"

#include <thread>

namespace nerith::testsupport {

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
              if (!r.parts.empty()) r.parts.back().data.append(data, n);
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
    port = server.bind_to_any_port("127.0.0.1");
    // The socket listens already; connections wait until the loop accepts.
    thread = std::thread([this] { server.listen_after_bind(); });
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
  if (impl_->drop_fd >= 0) {
    ::shutdown(impl_->drop_fd, SHUT_RDWR);
    ::close(impl_->drop_fd);
    impl_->drop_fd = -1;
  } else {
    impl_->server.stop();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

int ApplianceStub::Port() const { return impl_->port; }

std::vector<UploadRecord> ApplianceStub::Records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

}  // namespace nerith::testsupport
