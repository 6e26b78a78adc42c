#include "tests/servers/appliance/appliance_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include "tests/support/http_server.h"

#include <condition_variable>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace nerith::testsupport {

namespace {

// How long the stub waits on a silent client before it gives the request up:
// long enough for a loaded machine, so a slow test is never cut off by it.
constexpr int kPatienceSeconds = 120;

// The body of a chunked request, decoded as far as it came; `whole` tells
// whether its last chunk came.
std::string Dechunk(std::string_view raw, bool& whole) {
  std::string out;
  whole = false;
  for (;;) {
    size_t eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return out;
    std::string size_text(raw.substr(0, std::min(eol, raw.find(';'))));
    char* end = nullptr;
    unsigned long long size = std::strtoull(size_text.c_str(), &end, 16);
    if (size_text.empty() || *end != '\0') return out;
    raw.remove_prefix(eol + 2);
    if (size == 0) {
      whole = raw.starts_with("\r\n");
      return out;
    }
    if (raw.size() < size + 2) return out;
    out.append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

// The request line and headers of a request head (without its blank line).
void ReadHead(std::string_view head, UploadRecord& r) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp = line.find(' ');
  r.method = std::string(line.substr(0, sp));
  std::string_view target = sp == std::string_view::npos ? "" : line.substr(sp + 1);
  r.path = std::string(target.substr(0, target.find(' ')));
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view h = head.substr(0, eol);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    auto is = [&](const char* n) { return ::strcasecmp(name.c_str(), n) == 0; };
    if (is("Authorization")) r.authorization = std::string(value);
    if (is("Content-Type")) r.content_type = std::string(value);
    if (is("Transfer-Encoding")) r.transfer_encoding = std::string(value);
    if (is("Content-Length")) r.has_content_length = true;
  }
}

bool WriteAll(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    b.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

struct ApplianceStub::Impl {
  Options options;
  int port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<UploadRecord> records;
  size_t answers = 0;  // answer-at-once mode
  httplib::Server server;
  int raw_fd = -1;  // the listening socket of the modes without httplib
  std::thread thread;

  void Record(UploadRecord r) {
    std::lock_guard lock(mu);
    records.push_back(std::move(r));
  }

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
      Record(std::move(r));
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

  // Listens on 127.0.0.1 and hands each connection to `serve`, one at a time.
  // A `narrow` connection takes in little ahead of the stub's reads (a small
  // receive buffer, small segments, so the client's send buffer stays small
  // too): a client that sends faster than the stub reads waits on it, as over
  // a slow link.
  void StartRaw(void (Impl::*serve)(int), bool narrow = false) {
    raw_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (narrow) {
      int buffer = 4096, segment = 1024;
      ::setsockopt(raw_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
      ::setsockopt(raw_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(raw_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(raw_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(raw_fd, 4);
    thread = std::thread([this, serve] {
      for (;;) {
        int c = ::accept(raw_fd, nullptr, nullptr);
        if (c < 0) return;
        timeval patience{kPatienceSeconds, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        (this->*serve)(c);
      }
    });
  }

  // Reads a little of the request and hangs up.
  void Drop(int c) {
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

  // Answers once the headers and the first `answer_after` bytes of the
  // body have come, then reads the body until the client hangs up.
  void AnswerAtOnce(int c) {
    std::string in;
    char buf[64 * 1024];
    auto more = [&] {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
      return true;
    };
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) {
        ::close(c);
        return;
      }
    }
    const size_t body_start = head_end + 4;
    UploadRecord r;
    ReadHead(std::string_view(in).substr(0, head_end), r);
    bool open = true;
    while (open && in.size() - body_start < options.answer_after) open = more();
    if (open) {
      const std::string& body = options.body;
      std::string answer = "HTTP/1.1 " + std::to_string(options.status) + (options.status == 200 ? " OK" : " Answer") +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
      bool answered = WriteAll(c, answer);
      {
        std::lock_guard lock(mu);
        if (answered) ++answers;
      }
      cv.notify_all();
      while (more()) {
      }
    }
    ::close(c);
    // Only a body in chunks is taken as whole, when its last chunk came and
    // it ends with the form's closing boundary.
    bool whole = false;
    std::string raw = in.substr(body_start);
    std::string form = r.transfer_encoding == "chunked" ? Dechunk(raw, whole) : raw;
    size_t b = r.content_type.find("boundary=");
    std::string closing = b == std::string::npos ? "" : "--" + r.content_type.substr(b + 9) + "--\r\n";
    r.complete = whole && !closing.empty() && form.ends_with(closing);
    Record(std::move(r));
  }
};

ApplianceStub::ApplianceStub(Options o) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(o);
  switch (impl_->options.mode) {
    case Mode::Answer: impl_->StartAnswering(); break;
    case Mode::Drop: impl_->StartRaw(&Impl::Drop); break;
    // Narrow, so a client is still sending when the answer comes.
    case Mode::AnswerAtOnce: impl_->StartRaw(&Impl::AnswerAtOnce, true); break;
  }
}

ApplianceStub::~ApplianceStub() { Stop(); }

void ApplianceStub::Stop() {
  if (impl_->options.mode == Mode::Answer) {
    impl_->server.stop();
  } else if (impl_->raw_fd >= 0) {
    // Shut down first: the accepting thread then sees its socket fail, and
    // the socket is closed only once nothing uses it.
    ::shutdown(impl_->raw_fd, SHUT_RDWR);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->raw_fd >= 0) {
    ::close(impl_->raw_fd);
    impl_->raw_fd = -1;
  }
}

int ApplianceStub::Port() const { return impl_->port; }

std::vector<UploadRecord> ApplianceStub::Records() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}

bool ApplianceStub::WaitForAnswers(size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, deadline, [&] { return impl_->answers >= n; });
}

}  // namespace nerith::testsupport
