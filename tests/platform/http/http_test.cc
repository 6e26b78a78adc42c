/*
 * Exercises the HTTP client and its helpers. Header names, URLs, proxy choice, pipes and multipart
 * bodies are compared with fixed values, while the client tests send real requests to servers run
 * by the test. The fixture starts a fresh server for each test; a test scripts its answers by path
 * before sending and reads the recorded requests back afterwards. Uploads of unknown length pair a
 * producer thread, writing into a pipe, with the client that reads from it, so both must run at
 * once and the producer is joined after the request returns.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/multipart.h"
#include "platform/http/trust.h"
#include "tests/servers/platform/platform_server.h"
#include "tests/support/support.h"

namespace nerith::http {
namespace {

using testing::PlatformServer;
using testing::Step;

// Each part between hyphens gets one capital and the rest is lowered, so ApiKey turns into Apikey,
// the spelling under which later tests look it up. A name with a space is no valid header name and
// comes back unchanged.
TEST(Header, CanonicalNames) {
  EXPECT_EQ(CanonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("ApiKey"), "Apikey");
  EXPECT_EQ(CanonicalHeaderKey("ProjectUid"), "Projectuid");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

TEST(Url, EscapingAndResolution) {
  EXPECT_EQ(PathEscape("a/b c"), "a%2Fb%20c");
  // Keys come out sorted, while the values of one key keep their order. A space is written as + in
  // a query but as %20 in a path.
  EXPECT_EQ(EncodeValues({{"b", {"x y"}}, {"a", {"1", "2"}}}), "a=1&a=2&b=x+y");
  auto u = Url::Parse("https://Host.example:8443/v1/x?q=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Hostname(), "host.example");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->RequestUri(), "/v1/x?q=1");
  // Relative to /v1/x the last segment goes first, leaving /v1/; the .. then removes v1, which
  // gives /y. The query of the base is not carried over.
  EXPECT_EQ(u->Resolve("../y")->String(), "https://host.example:8443/y");
  EXPECT_EQ(u->Resolve("http://other/z")->String(), "http://other/z");
}

TEST(Proxy, Selection) {
  struct Case {
    ProxySettings settings;
    std::string url;
    std::string want;  // empty: direct
  };
  // The settings are the http proxy, the https proxy and the no_proxy list. The scheme of the URL
  // picks the proxy, so https goes direct when only the http proxy is set. Loopback hosts go
  // direct without being listed. The entry example.com covers itself and its subdomains but not
  // notexample.com, whereas a leading dot leaves the bare name out.
  const Case cases[] = {
      {{"http://hp:3128", "http://sp:3129", ""}, "http://example.com/", "http://hp:3128"},
      {{"http://hp:3128", "http://sp:3129", ""}, "https://example.com/", "http://sp:3129"},
      {{"http://hp:3128", "", ""}, "https://example.com/", ""},
      {{"hp:3128", "", ""}, "http://example.com/", "http://hp:3128"},
      {{"http://hp:3128", "http://sp:3129", ""}, "https://localhost:8443/", ""},
      {{"http://hp:3128", "http://sp:3129", ""}, "https://127.0.0.1/", ""},
      {{"http://hp:3128", "http://sp:3129", ""}, "https://[::1]/", ""},
      {{"", "http://sp", "example.com"}, "https://example.com/", ""},
      {{"", "http://sp", "example.com"}, "https://api.example.com/", ""},
      {{"", "http://sp", "example.com"}, "https://notexample.com/", "http://sp"},
      {{"", "http://sp", ".example.com"}, "https://example.com/", "http://sp"},
      {{"", "http://sp", "*.example.com"}, "https://a.example.com/", ""},
      {{"", "http://sp", "10.0.0.0/8, 192.168.1.5"}, "https://10.2.3.4/", ""},
      {{"", "http://sp", "10.0.0.0/8, 192.168.1.5"}, "https://192.168.1.5/", ""},
      {{"", "http://sp", "10.0.0.0/8, 192.168.1.5"}, "https://192.168.1.6/", "http://sp"},
      {{"", "http://sp", "example.com:8443"}, "https://example.com:8443/", ""},
      {{"", "http://sp", "example.com:8443"}, "https://example.com/", "http://sp"},
      {{"", "http://sp", "*"}, "https://anything/", ""},
  };
  for (const auto& c : cases) {
    auto f = ProxyFuncFor(c.settings);
    auto u = Url::Parse(c.url);
    ASSERT_TRUE(u);
    auto p = f(*u);
    // The outer result tells whether the selection worked at all; the inner value is empty for a
    // direct connection, which the next line maps to the empty string of the table.
    ASSERT_TRUE(p) << c.url;
    EXPECT_EQ(*p ? (*p)->String() : "", c.want) << c.url << " no_proxy=" << c.settings.no_proxy;
  }
}

TEST(Pipe, StreamsAndPropagatesErrors) {
  auto [r, w] = Pipe(4);
  std::thread producer([w = w] {
    w->Write("hello world");
    w->CloseWithError(Error::New("producer failed"));
  });
  std::string got;
  // With room for three bytes, the 11 bytes of text take at least four reads.
  char buf[3];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    // The producer's error ends the loop. It may arrive only after everything written before it
    // has been read, or the comparison of the whole text below fails.
    if (!n) {
      EXPECT_EQ(n.error().Message(), "producer failed");
      break;
    }
    got.append(buf, *n);
  }
  producer.join();
  EXPECT_EQ(got, "hello world");
}

TEST(Multipart, Body) {
  StringWriter out;
  MultipartWriter mw(out, "BOUNDARY");
  // An Error is true when it holds a failure, so ASSERT_FALSE demands success here. Results are
  // the other way round: they are true when they hold a value.
  ASSERT_FALSE(mw.WriteField("package-type", "core"));
  auto f = mw.CreateFormFile("file", "a.tar");
  ASSERT_TRUE(f);
  ASSERT_FALSE((*f)->Write("DATA"));
  // Closing ends the body with the delimiter that carries two trailing dashes. The line break
  // before each later delimiter belongs to the delimiter, not to the content of the part.
  ASSERT_FALSE(mw.Close());
  EXPECT_EQ(out.str(),
            "--BOUNDARY\r\nContent-Disposition: form-data; name=\"package-type\"\r\n\r\ncore"
            "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.tar\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nDATA\r\n--BOUNDARY--\r\n");
  // MIME allows at most 70 characters in a boundary. Two calls must differ, so that the delimiter
  // cannot be foreseen from an earlier body.
  auto b = RandomBoundary();
  EXPECT_EQ(b.size(), 60u);
  EXPECT_NE(b, RandomBoundary());
}

class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests can rely on a
  // running server.
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.StartError(); }
  // Builds a new transport on each call. A test about one shared transport has to call this once
  // and keep the client.
  Client Trusting() { return Client(NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}})); }
  PlatformServer server_;
};

TEST_F(ClientTest, TlsIsVerifiedUnlessInsecure) {
  server_.Always("/v1/x", Step{.body = "{}"});
  auto req = Request::New("GET", server_.BaseUrl() + "/v1/x");
  ASSERT_TRUE(req);
  // With default settings the server's certificate leads to no known authority, so the handshake
  // fails as kind tls and the message carries the hint about trust.
  auto untrusted = Client(NewTransport({})).Do(*req);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().Kind(), "tls") << untrusted.error().Message();
  EXPECT_NE(untrusted.error().Message().find(kTrustHint), std::string::npos) << untrusted.error().Message();

  // The platform's trust settings: a bundle file, or a directory of hashed
  // certificates, replace the system's.
  char tmpl[] = "/tmp/nerith-http-ca-XXXXXX";
  // mkdtemp overwrites the X characters in place, which is why the template is a writable array.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // it is hashed.
  std::ofstream(dir + "/server.pem") << server_.CertificatePem();
  // OpenSSL looks certificates up in a directory by file names made from the subject's hash. The
  // command creates those names; server.pem alone would not be found.
  ASSERT_EQ(std::system(("openssl rehash " + dir + " 2>/dev/null").c_str()), 0);
  for (auto [name, value] : {std::pair{"SSL_CERT_FILE", dir + "/server.pem"}, std::pair{"SSL_CERT_DIR", dir}}) {
    ::setenv(name, value.c_str(), 1);
    // The transport is built and used while just one of the two variables is set, so each has to
    // work by itself.
    auto got = Client(NewTransport({})).Do(*req);
    ::unsetenv(name);
    ASSERT_TRUE(got) << name << ": " << got.error().Message();
    EXPECT_EQ(got->status_code, 200);
  }
  std::filesystem::remove_all(dir);

  auto trusted = Trusting().Do(*req);
  ASSERT_TRUE(trusted) << trusted.error().Message();
  EXPECT_EQ(trusted->status_code, 200);
  EXPECT_EQ(*io::ReadAll(*trusted->body), "{}");

  // No authority is given here, so only the skipped verification lets the request through.
  auto insecure = Client(NewTransport({.tls = {.insecure_skip_verify = true}})).Do(*req);
  ASSERT_TRUE(insecure) << insecure.error().Message();
  EXPECT_EQ(insecure->status, "200 OK");
}

TEST_F(ClientTest, StreamsLargeDownloadsAndUploads) {
  const uint64_t size = 64ull << 20;
  server_.Always("/big", Step{.content_type = "application/octet-stream", .synthetic_size = size});
  auto req = Request::New("GET", server_.BaseUrl() + "/big");
  auto resp = Trusting().Do(*req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->content_length, static_cast<int64_t>(size));
  struct Check : Writer {
    uint64_t n = 0;
    bool ok = true;
    Error Write(std::string_view b) override {
      // The expected body is the alphabet over and over. The position n runs on across calls, so
      // the check does not depend on how the data is cut into pieces, and it doubles as the byte
      // count.
      for (char c : b) ok = ok && c == static_cast<char>('a' + (n++ % 26));
      return {};
    }
  } check;
  auto copied = io::Copy(check, *resp->body);
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(check.n, size);
  EXPECT_TRUE(check.ok);

  // A body of unknown length goes out in chunks, produced while it is sent.
  auto [r, w] = Pipe();
  std::thread producer([w = w] {
    std::string block(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) w->Write(block);
    w->Close();
  });
  auto up = Request::New("POST", server_.BaseUrl() + "/upload", r);
  up->header.Set("Content-Type", "application/octet-stream");
  auto answer = Trusting().Do(*up);
  // Joined before the next fatal assertion: that would return from the test, and destroying a
  // thread that is still joinable ends the whole program.
  producer.join();
  ASSERT_TRUE(answer) << answer.error().Message();
  auto recorded = server_.RequestsFor("/upload");
  ASSERT_EQ(recorded.size(), 1u);
  // 64 blocks of 1 << 16 bytes make 64 << 16, which is 4 MiB.
  EXPECT_EQ(recorded[0].body_size, 64u << 16);
  EXPECT_EQ(recorded[0].Header("Transfer-Encoding"), "chunked");
}

TEST_F(ClientTest, RedirectsKeepCredentialsOnlyOnTheSameHost) {
  PlatformServer plain({.tls = false});
  ASSERT_TRUE(plain.Start());
  // The same server under another host name, so the redirected request is recorded by server_
  // although the client sees a different host.
  std::string other_host = "https://localhost:" + std::to_string(server_.Port());
  server_.Always("/same", Step{.status = 302, .headers = {{"Location", "/target"}}});
  server_.Always("/other", Step{.status = 307, .headers = {{"Location", other_host + "/target"}}});
  server_.Always("/down", Step{.status = 301, .headers = {{"Location", plain.BaseUrl() + "/target"}}});
  server_.Always("/target", Step{.body = "{}"});
  plain.Always("/target", Step{.body = "{}"});
  for (std::string path : {"/same", "/other", "/down"}) {
    auto req = Request::New("POST", server_.BaseUrl() + path);
    req->header.Set("ApiKey", "secret-key");
    req->header.Set("Authorization", "secret-token");
    req->SetBodyBytes("{\"a\":1}");
    req->header.Set("Content-Type", "application/json");
    auto resp = Trusting().Do(*req);
    ASSERT_TRUE(resp) << path << ": " << resp.error().Message();
    EXPECT_EQ(resp->status_code, 200) << path;
  }
  auto targets = server_.RequestsFor("/target");
  // The requests for /same and /other both end at this server, in the order of the loop; the one
  // for /down ends at the plain server.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].method, "GET");  // 302 turns the POST into a GET
  EXPECT_EQ(targets[0].Header("Apikey"), "secret-key");
  EXPECT_EQ(targets[1].method, "POST");  // 307 repeats method and body
  EXPECT_EQ(targets[1].body, "{\"a\":1}");
  EXPECT_EQ(targets[1].Header("Apikey"), "");
  EXPECT_EQ(targets[1].Header("Authorization"), "");
  auto down = plain.RequestsFor("/target");
  ASSERT_EQ(down.size(), 1u);
  // This redirect leads from https to http, and neither credential may go along.
  EXPECT_EQ(down[0].Header("Apikey"), "");
  EXPECT_EQ(down[0].Header("Authorization"), "");
}

TEST_F(ClientTest, SendFailuresNameTheirCause) {
  // A port that nobody listens on: bind one, learn it, close it.
  PlatformServer gone;
  ASSERT_TRUE(gone.Start());
  std::string url = gone.BaseUrl() + "/x";
  gone.Stop();
  auto req = Request::New("GET", url);
  auto refused = Trusting().Do(*req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Kind(), "connect");
  EXPECT_EQ(refused.error().Message(), "connect: connection refused");

  server_.Always("/stall", Step{.body = "{}", .stall = std::chrono::milliseconds(30000)});  // ended by the server's stop
  auto slow = Request::New("GET", server_.BaseUrl() + "/stall");
  // The deadline of 300 ms falls long before the 30 s stall ends, so the error has to be the
  // context's own.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  slow->ctx = ctx;
  auto timed_out = Trusting().Do(*slow);
  cancel();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().Message(), "context deadline exceeded");

  // The answer announces 4 MiB and breaks off after 1 MiB. Its header still arrives, so the
  // request succeeds and the failure shows only while the body is read.
  server_.Always("/cut", Step{.content_type = "application/octet-stream", .synthetic_size = 4 << 20,
                              .reset_after = 1 << 20});
  auto cut = Request::New("GET", server_.BaseUrl() + "/cut");
  auto resp = Trusting().Do(*cut);
  ASSERT_TRUE(resp) << resp.error().Message();
  DiscardWriter sink;
  auto copied = io::Copy(sink, *resp->body);
  ASSERT_FALSE(copied);
  // An upper bound only, since a reset can discard bytes that were sent but not yet read.
  EXPECT_LE(sink.count, 1u << 20);
}

// Transfers of one transport running at the same time on many threads, some
// of them abandoned before their body is read, while connections are reused:
// each ends on its own terms.
TEST_F(ClientTest, ConcurrentTransfersOfOneTransportStayApart) {
  server_.Always("/small", Step{.body = "{\"ok\":true}"});
  server_.Always("/big", Step{.content_type = "application/octet-stream", .synthetic_size = 256 << 10});
  Client client = Trusting();
  // The threads count their failures here, and the total is checked once after all of them have
  // been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        // Thread 0 asks for the big body at j = 0, 3, 6 and so on. It abandons those with an even
        // j, such as 0 and 6, and reads the one at 3 whole.
        bool big = (i + j) % 3 == 0;
        auto resp = client.Do(*Request::New("GET", server_.BaseUrl() + (big ? "/big" : "/small")));
        if (!resp) {
          ++failures;
          continue;
        }
        if (big && j % 2 == 0) {
          (void)resp->body->Close();  // abandoned mid-answer
          continue;
        }
        auto body = io::ReadAll(*resp->body);
        // The expected sizes are 256 KiB for the big body and 11 bytes for {"ok":true}. A body
        // mixed up with another transfer's would have the wrong length.
        if (!body || body->size() != (big ? 256u << 10 : 11u)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The watchdog's limit is short only against a server that provably sends
// nothing. Where bytes do move, the limit is long against any pause a busy
// machine makes between them, and the waits that must not count last twice
// the limit.
TEST_F(ClientTest, AnAttemptWithoutMovingBytesEndsButASlowReaderDoesNot) {
  Client quick(NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}},
                             .stall_timeout = std::chrono::milliseconds(300)}));
  // A server that accepts and never answers.
  server_.Always("/hang", Step{.body = "{}", .stall = std::chrono::milliseconds(30000)});
  auto hung = quick.Do(*Request::New("GET", server_.BaseUrl() + "/hang"));
  ASSERT_FALSE(hung);
  // The request has no deadline of its own, so the transport's stall limit is what ends it, and
  // the kind says so.
  EXPECT_EQ(hung.error().Kind(), "stalled");
  EXPECT_EQ(hung.error().Message(), "timeout: no data received or sent for 300ms");

  const std::chrono::milliseconds stall(2000);
  Client client(NewTransport({.tls = {.ca_pems = {server_.CertificatePem()}}, .stall_timeout = stall}));

  // An upload that keeps sending small pieces for twice the limit, while the
  // server answers nothing before the body is whole.
  auto [r, w] = Pipe();
  uint64_t sent = 0;
  std::thread producer([w = w, stall, &sent] {
    const auto until = std::chrono::steady_clock::now() + stall * 2;
    const std::string piece(1024, 'u');
    while (std::chrono::steady_clock::now() < until) {
      // A true result is a failed write, which happens once the reading side is closed. Only
      // pieces that were taken count towards sent.
      if (w->Write(piece)) break;
      sent += piece.size();
      // A twentieth of 2000 ms is 100 ms between pieces, far below the limit, while the loop as a
      // whole runs for 4 s.
      std::this_thread::sleep_for(stall / 20);
    }
    w->Close();
  });
  auto up = Request::New("POST", server_.BaseUrl() + "/slow-upload", r);
  up->header.Set("Content-Type", "application/octet-stream");
  auto answer = client.Do(*up);
  r->CloseWithError({});  // a transfer cut short leaves no producer waiting
  // The producer changes sent without a lock, so it may be read only after this join.
  producer.join();
  ASSERT_TRUE(answer) << answer.error().Message();
  auto recorded = server_.RequestsFor("/slow-upload");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].body_size, sent);

  // A reader that waits twice the limit before taking a body larger than the
  // transfer's buffer still gets all of it.
  server_.Always("/big", Step{.content_type = "application/octet-stream", .synthetic_size = 4 << 20});
  auto resp = client.Do(*Request::New("GET", server_.BaseUrl() + "/big"));
  ASSERT_TRUE(resp) << resp.error().Message();
  // For 4 s nobody takes the body, so once the buffer is full no bytes move. Time spent waiting
  // for the reader must not count as a stall.
  std::this_thread::sleep_for(stall * 2);
  DiscardWriter sink;
  auto copied = io::Copy(sink, *resp->body);
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(sink.count, 4u << 20);
}

// A listening socket whose accept queue is full drops the handshake of every
// further connect: such a connect ends at the configured connect timeout, long
// before the request's own deadline.
TEST_F(ClientTest, AConnectThatNeverCompletesEndsAtTheConnectTimeout) {
  int port = 0;
  int listener = testsupport::ListenOnLoopback(0, &port);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Never accepted: this one fills the queue.
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This succeeds although nobody accepts, because the kernel completes the handshake and parks
  // the connection in the queue.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  Client client(NewTransport({.connect_timeout = std::chrono::milliseconds(200)}));
  auto req = Request::New("GET", "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_TRUE(req);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  req->ctx = ctx;
  auto resp = client.Do(*req);
  // Taken before cancel, so that it can only reflect the 60 s deadline.
  const bool deadline_passed = ctx->Done();
  cancel();
  ::close(filler);
  ::close(listener);
  ASSERT_FALSE(resp);
  EXPECT_FALSE(deadline_passed) << "the connect ran until the request's deadline: " << resp.error().Message();
  EXPECT_NE(resp.error().Kind(), "connect") << resp.error().Message();  // not refused: it timed out
}

// A chunked body whose stream fails part-way aborts the request with the
// stream's failure: the peer sees the connection end inside the body, never
// the last chunk that would make a cut body look whole. A stream that ends
// without failure is closed with the last chunk.
TEST(ChunkedBody, AFailingStreamAbortsTheRequestWithItsFailure) {
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail);
    int port = 0;
    int listener = testsupport::ListenOnLoopback(0, &port);
    ASSERT_GE(listener, 0);
    // Takes one connection and all it carries; answers once the last chunk
    // has come, and otherwise waits for the client to hang up.
    std::string wire;
    std::thread peer([&] {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) return;
      char buf[64 << 10];
      for (;;) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        wire.append(buf, static_cast<size_t>(n));
        // The last chunk is a size of 0 followed by an empty line. The test looks at the end of
        // all the collected bytes, since one read may deliver only part of the marker. The payload
        // holds nothing but x and cannot imitate it.
        if (wire.ends_with("\r\n0\r\n\r\n")) {
          const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)::write(c, answer, sizeof answer - 1);
          break;
        }
      }
      ::close(c);
    });
    auto [r, w] = Pipe();
    std::thread producer([w = w, fail] {
      w->Write(std::string(300 << 10, 'x'));
      if (fail) {
        w->CloseWithError(Error::New("read /data/core.zst: input/output error"));
      } else {
        w->Close();
      }
    });
    auto req = Request::New("POST", "http://127.0.0.1:" + std::to_string(port) + "/upload", r);
    ASSERT_TRUE(req);
    auto resp = Client(NewTransport({})).Do(*req);
    producer.join();
    if (resp) (void)io::ReadAll(*resp->body);
    // The peer thread fills wire, so the checks below have to wait for it to end.
    peer.join();
    ::close(listener);
    EXPECT_NE(wire.find("Transfer-Encoding: chunked"), std::string::npos);
    if (fail) {
      ASSERT_FALSE(resp);
      EXPECT_EQ(resp.error().Message(), "read /data/core.zst: input/output error");
      EXPECT_FALSE(wire.ends_with("\r\n0\r\n\r\n"));
    } else {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(resp->status_code, 200);
      // This counts over the whole request, header included. Chunk sizes are hexadecimal and add
      // no x, but a header or path containing one would upset the sum.
      EXPECT_EQ(std::count(wire.begin(), wire.end(), 'x'), 300 << 10);
    }
  }
}

}  // namespace
}  // namespace nerith::http
