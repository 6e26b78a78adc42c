// Test-only helpers of the cluster client tests: a table of calls with the
// one request each must send to the platform server, and a one-connection
// HTTP server on 127.0.0.1 that keeps the raw request, for requests the
// platform server's HTTP library cannot record as sent (a GET with a body, a
// streamed multipart form).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "ostapi/apiutil/transport/runtime.h"
#include "ostapi/tarvocluster/client/v1/v1_client.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "tests/servers/platform/platform_server.h"

namespace nerith::testing {

// Keeps only whether a call succeeded, so calls of every type fit one table.
template <typename R>
Error Outcome(const Result<R>& r) {
  return r ? Error() : r.error();
}

// One call, the answer the server gives at `path`, and the one request the
// call must send there.
struct RequestCase {
  std::string name;
  std::string path;
  Step answer;
  std::function<Error()> call;
  std::string method;
  std::string query;  // as sent, names in bytewise order
  std::string body;
};

// Runs each case against `server`: the call succeeds and sends exactly its request.
inline void ExpectRequests(PlatformServer& server, std::span<const RequestCase> cases) {
  for (const auto& c : cases) {
    server.ClearRequests();
    server.Script(c.path, {c.answer});
    Error e = c.call();
    EXPECT_FALSE(e) << c.name << ": " << e.Message();
    auto reqs = server.RequestsFor(c.path);
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, c.method) << c.name;
    EXPECT_EQ(reqs[0].raw_query, c.query) << c.name;
    EXPECT_EQ(reqs[0].body, c.body) << c.name;
  }
}

// A call answered at `path` with a status from 200 to 399 that it does not
// declare.
struct MismatchCase {
  std::string path;
  int status;
  std::function<Error()> call;
};

// Each call fails with the runtime's API error carrying that status, and is
// not sent again: the server has answered.
inline void ExpectMismatches(PlatformServer& server, std::span<const MismatchCase> cases) {
  for (const auto& m : cases) {
    server.ClearRequests();
    server.Always(m.path, Step{.status = m.status});
    Error e = m.call();
    ASSERT_TRUE(e) << m.path;
    EXPECT_EQ(e.Code(), m.status) << m.path;
    EXPECT_EQ(server.RequestsFor(m.path).size(), 1u) << m.path;
  }
}

// A named part over bytes held in memory, for file parameters.
class MemoryPart : public ostapi::transport::NamedReader {
 public:
  MemoryPart(std::string name, std::string bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {}
  std::string Name() const override { return name_; }
  Result<size_t> Read(char* buf, size_t n) override { return bytes_.Read(buf, n); }

 private:
  std::string name_;
  io::StringReader bytes_;
};

// A runtime bound to a started platform server, with retries that do not
// wait; every generated client can be made over it.
inline auto TestRuntime(PlatformServer& server) {
  auto rt = ostapi::transport::New(server.HostPort(), "", {"https"});
  rt->Transport = http::NewTransport({.tls = {.ca_pems = {server.CertificatePem()}}});
  rt->Debug = false;
  rt->RetryDelay = std::chrono::milliseconds(1);
  return rt;
}

// A cluster client bound to a fresh platform server, with retries that do not
// wait.
class ClusterClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.StartError();
    client_ = tarvocluster::v1::New(TestRuntime(server_), nullptr);
  }
  // The one request recorded for `path`; forgets every recorded request.
  RecordedRequest Only(const std::string& path) {
    auto reqs = server_.RequestsFor(path);
    EXPECT_EQ(reqs.size(), 1u) << path;
    server_.ClearRequests();
    return reqs.empty() ? RecordedRequest{} : reqs[0];
  }
  PlatformServer server_;
  std::shared_ptr<tarvocluster::v1::ClientService> client_;
};

// Reads one request with its body whatever the method (Content-Length or
// chunked), keeps it and answers it.
class OneRequestServer {
 public:
  explicit OneRequestServer(std::string answer_body, int status = 200, std::string headers = "")
      : answer_(std::move(answer_body)), status_(status), headers_(std::move(headers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneRequestServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // The request head (request line and headers) and the body, once served.
  std::string head, body;

 private:
  void Serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    auto more = [&] {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) in.append(buf, static_cast<std::size_t>(n));
      return n > 0;
    };
    while (in.find("\r\n\r\n") == std::string::npos && more()) {
    }
    std::size_t at = in.find("\r\n\r\n");
    if (at != std::string::npos) {
      head = in.substr(0, at);
      std::string rest = in.substr(at + 4);
      std::string lower = head;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        // Chunks until the last, empty one.
        for (;;) {
          std::size_t eol = rest.find("\r\n");
          if (eol == std::string::npos) {
            in = rest;
            if (!more()) break;
            rest = in;
            continue;
          }
          std::size_t size = std::stoul(rest.substr(0, eol), nullptr, 16);
          while (rest.size() < eol + 2 + size + 2) {
            in = rest;
            if (!more()) break;
            rest = in;
          }
          if (size == 0) break;
          body += rest.substr(eol + 2, size);
          rest = rest.substr(eol + 2 + size + 2);
        }
      } else if (auto cl = lower.find("content-length: "); cl != std::string::npos) {
        std::size_t want = std::stoul(lower.substr(cl + 16));
        in = rest;
        while (in.size() < want && more()) {
        }
        body = in.substr(0, want);
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Type: application/json\r\n" + headers_ +
                      "Connection: close\r\nContent-Length: " +
                      std::to_string(answer_.size()) + "\r\n\r\n" + answer_;
    (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  std::string answer_;
  int status_;
  std::string headers_;  // extra header lines, each ending in CRLF
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace nerith::testing
