#include "pkg/services/tarvo-cli/cmd/upload.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <thread>

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "platform/cli/cli.h"
#include "platform/http/client.h"
#include "platform/http/excerpt.h"
#include "platform/http/multipart.h"
#include "platform/logging/logger.h"
#include "platform/term/term.h"

namespace nerith::cmd {
namespace {

cli::Command& UploadCmd() {
  static cli::Command c("upload");
  return c;
}

// Where the file's bytes lie in the request body, and how much of the body
// the HTTP client has taken: the bar shows the file's bytes actually handed
// to the connection, not those merely queued in the pipe.
struct SentBytes {
  explicit SentBytes(term::ProgressBar& b, uint64_t size) : bar(b), file_size(size) {}
  term::ProgressBar& bar;
  const uint64_t file_size;
  std::atomic<uint64_t> queued{0};         // body bytes written into the pipe
  std::atomic<int64_t> file_start{-1};     // body offset of the file's first byte
  std::atomic<uint64_t> taken{0};          // body bytes the client has read

  void Took(size_t n) {
    uint64_t t = taken.fetch_add(n) + n;
    int64_t start = file_start.load();
    if (start < 0) return;
    uint64_t s = static_cast<uint64_t>(start);
    bar.Set(t <= s ? 0 : std::min(t - s, file_size));
  }
};

// The request body: the pipe's reading end, counting what the client takes.
class CountingBody final : public http::Reader {
 public:
  CountingBody(std::shared_ptr<http::PipeReader> pipe, SentBytes& sent) : pipe_(std::move(pipe)), sent_(sent) {}
  Result<size_t> Read(char* buf, size_t n) override {
    auto got = pipe_->Read(buf, n);
    if (got && *got > 0) sent_.Took(*got);
    return got;
  }
  Error Close() override { return pipe_->Close(); }

 private:
  std::shared_ptr<http::PipeReader> pipe_;
  SentBytes& sent_;
};

// The pipe's writing end, counting what the form writes into it.
class CountingPipe final : public http::Writer {
 public:
  CountingPipe(http::PipeWriter& pipe, SentBytes& sent) : pipe_(pipe), sent_(sent) {}
  Error Write(std::string_view b) override {
    if (auto err = pipe_.Write(b)) return err;
    sent_.queued += b.size();
    return {};
  }

 private:
  http::PipeWriter& pipe_;
  SentBytes& sent_;
};

Error copyToPart(fs::File& file, http::Writer& part) {
  std::string buf(256 * 1024, '\0');
  for (;;) {
    auto n = file.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (auto err = part.Write(std::string_view(buf.data(), *n))) return err;
  }
}

// Writes the whole form; on every way out the file is closed and then the
// pipe, so the request body ends there. A failure ends the bar's line before
// its log entry.
void writeBody(http::PipeWriter& pipe, std::unique_ptr<fs::File> file, const std::string& path,
               const std::string& baseName, http::MultipartWriter& mw, SentBytes& sent,
               const std::string& packageType) {
  [&] {
    auto part = mw.CreateFormFile("file", baseName);
    if (!part) {
      sent.bar.Finish();
      logging::Errorf("Failed to create form data from file {}: {}", path, part.error());
      return;
    }
    sent.file_start = static_cast<int64_t>(sent.queued.load());
    if (auto err = copyToPart(*file, **part)) {
      sent.bar.Finish();
      logging::Errorf("Failed to copy data {}: {}", path, err);
      return;
    }
    if (auto err = mw.WriteField("package-type", packageType)) {
      sent.bar.Finish();
      logging::Errorf("Failed to write field {}: {}", path, err);
      return;
    }
    if (auto err = mw.Close()) {
      sent.bar.Finish();
      logging::Errorf("Failed to close multipart writer {}: {}", path, err);
      return;
    }
  }();
  (void)file->Close();
  pipe.Close();
}

// The appliance's answer as the failure reads it: the status, then the
// message it sent (trimmed, and cut when long).
Error rejection(const http::Response& resp, std::string_view body) {
  std::string status = resp.status.empty() ? std::to_string(resp.status_code) : resp.status;
  const std::string shown = http::Excerpt(body);
  if (shown.empty()) return Error::Format("the appliance answered {}", status);
  return Error::Format("the appliance answered {}: {}", status, shown);
}

Error checkPort(std::string_view port) {
  bool digits = !port.empty() && port.size() <= 5 &&
                std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  int n = digits ? std::stoi(std::string(port)) : 0;
  if (n < 1 || n > 65535) return Error::Format("port \"{}\" is not a number from 1 to 65535", port);
  return {};
}

// An IPv6 literal, with an optional zone ("fe80::1%eth0"), as it goes
// between brackets in a URL (the zone's "%" escaped).
Result<std::string> ipv6InURL(std::string_view text) {
  std::string_view addr = text, zone;
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    addr = text.substr(0, pct);
    zone = text.substr(pct + 1);
    bool zone_ok = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
    if (!zone_ok) return Fail(Error::Format("\"{}\" has an invalid zone", text));
  }
  in6_addr out{};
  if (::inet_pton(AF_INET6, std::string(addr).c_str(), &out) != 1) {
    return Fail(Error::Format("\"{}\" is not an IPv6 address", text));
  }
  return zone.empty() ? std::string(addr) : std::string(addr) + "%25" + std::string(zone);
}

bool isHostName(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-') return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

Result<std::string> ApplianceUploadURL(const std::string& address, const std::string& port) {
  auto refuse = [&](const Error& why) {
    return Fail(Error::Wrap(fmt::format("invalid appliance address \"{}\"", address), why));
  };
  const Error expected = Error::New("expected <host>, <host>:<port>, <IPv6 address> or [<IPv6 address>]:<port>");
  std::string host, own_port;
  if (address.starts_with("[")) {
    auto close = address.find(']');
    if (close == std::string::npos) return refuse(Error::New("\"[\" without \"]\""));
    auto v6 = ipv6InURL(std::string_view(address).substr(1, close - 1));
    if (!v6) return refuse(v6.error());
    host = "[" + *v6 + "]";
    std::string_view rest = std::string_view(address).substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return refuse(Error::Format("\"{}\" after the address", rest));
      own_port = std::string(rest.substr(1));
      if (auto err = checkPort(own_port)) return refuse(err);
    }
  } else if (std::count(address.begin(), address.end(), ':') > 1) {
    // Several colons without brackets: an IPv6 address and no port.
    auto v6 = ipv6InURL(address);
    if (!v6) return refuse(expected);
    host = "[" + *v6 + "]";
  } else {
    auto colon = address.find(':');
    host = address.substr(0, colon);
    if (!isHostName(host)) return refuse(expected);
    if (colon != std::string::npos) {
      own_port = address.substr(colon + 1);
      if (auto err = checkPort(own_port)) return refuse(err);
    }
  }
  if (own_port.empty()) {
    if (auto err = checkPort(port)) return Fail(Error::Wrap("invalid --port", err));
    own_port = port;
  }
  return fmt::format("http://{}:{}/upload", host, own_port);
}

UploadFlags& uploadFlags() {
  static UploadFlags f;
  return f;
}

Error UploadingContentToAppliance(const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token) {
  auto& osfs = fs::OSFS();
  const std::string path = fs::Clean(filePath);
  auto file = osfs.Open(path);
  if (!file) {
    logging::Errorf("Failed to open file {}: {}", filePath, file.error());
    return file.error();
  }
  auto info = osfs.Stat(path);
  if (!info) {
    logging::Errorf("Failed to find file stats for file {}: {}", filePath, info.error());
    return info.error();
  }
  const std::string baseName = fs::Base(path);

  term::ProgressBar bar(baseName, info->size, stdout);
  SentBytes sent(bar, info->size);
  http::PipeEnds pipe = http::Pipe();
  CountingPipe counted(*pipe.writer, sent);
  http::MultipartWriter mw(counted);

  auto req = http::Request::New("POST", url, std::make_shared<CountingBody>(pipe.reader, sent));
  if (!req) {
    logging::Errorf("Failed to create request: {}", req.error());
    return req.error();
  }
  req->SetBasicAuth("tarvo", token);
  req->header.Set("Content-Type", mw.FormDataContentType());

  std::thread task(writeBody, std::ref(*pipe.writer), std::move(*file), path, baseName, std::ref(mw),
                   std::ref(sent), packageType);
  // Whatever the request's end, the reading end is closed before the task is
  // joined, so a task blocked on the pipe sees the failure and stops.
  struct Join {
    std::thread& t;
    http::PipeReader& r;
    ~Join() {
      r.CloseWithError(Error::New("upload request ended"));
      if (t.joinable()) t.join();
    }
  } join{task, *pipe.reader};

  http::Client client(http::DefaultTransport());
  auto resp = client.Do(std::move(*req));
  // The bar's line ends before anything else is logged.
  bar.Finish();
  if (!resp) {
    logging::Errorf("Failed to post data to server {}: {}", url, resp.error());
    return resp.error();
  }
  // The answer is logged, not kept: a bound keeps a huge one from costing
  // its size in memory (the rest is not read).
  constexpr size_t kLoggedAnswer = 64 << 10;
  auto body = io::ReadUpTo(*resp->body, kLoggedAnswer + 1);
  if (!body) return body.error();
  if (body->size() > kLoggedAnswer) {
    body->resize(kLoggedAnswer);
    *body += " [answer cut at 64 KiB]";
  }
  logging::Info(*body);
  (void)resp->body->Close();
  if (resp->status_code < 200 || resp->status_code > 299) return rejection(*resp, *body);
  return {};
}

void initUpload() {
  auto& c = UploadCmd();
  auto& f = uploadFlags();
  c.long_desc =
      " upload the content bundle to edge host\n"
      "Example:\n"
      "./nerith-edge --debug upload -f content-f41fbd4c/core-f41fbd4c.zst --token 804917 <appliance address>";
  c.args = cli::ExactArgs(1);
  c.run = [](cli::Command&, const cli::Args& args) {
    const auto& f = uploadFlags();
    const std::string& host = args[0];
    auto url = ApplianceUploadURL(host, f.port);
    if (!url) logging::Fatal(url.error().Message());
    if (f.file.empty()) return;
    logging::Infof("uploading file {} to appliance", fs::Base(f.file));
    const std::string packageType = f.clusterExport ? "clusterExport" : "core";
    if (auto err = UploadingContentToAppliance(*url, f.file, packageType, f.token)) {
      // The failure is the command's: it ends with status 1.
      logging::Fatalf("failed to upload file {} to server {}: {}", f.file, host, err);
    }
  };
  c.Flags().StringVar(&f.file, "file", "f", "", "uploading file path");
  c.Flags().BoolVar(&f.app, "app", "", false, "app package to upload");
  c.Flags().BoolVar(&f.clusterExport, "cluster-export", "", false, "cluster-export package to upload");
  c.Flags()
      .StringVar(&f.token, "token", "", "",
                 "auth token to validate client, this token would be present in /opt/varnhold/.upload-auth-token")
      .env = "TARVO_EDGE_TOKEN";
  c.Flags().StringVar(&f.port, "port", "p", "5082", "port to use for uploading");
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
