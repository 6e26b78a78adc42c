#include "pkg/services/tarvo-cli/cmd/upload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// What fstat gives of the open file that tells a change of its content: its
// size and its modification time to the nanosecond. A rewrite at the same
// size (in place, or a copy over it) keeps the size, not the modification
// time. The change time is left out: it also moves when only the file's
// status changes (its access time put back by a backup tool, its mode or
// owner), and then the bytes sent are still the file's.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Copies the file's bytes into the part: `opened.size` of them, its size
// when it was opened. A failed read of the file, a file that ends before
// `opened.size` bytes or goes on past them, or one whose stamp after its last
// byte is not the one it had when it was opened, is kept in `file_err`,
// apart from a failed write into the part (the request has ended then, and
// its own failure tells why).
Error copyToPart(fs::File& file, const std::string& path, const FileStamp& opened, http::Writer& part,
                 Error& file_err) {
  const uint64_t size = opened.size;
  std::string buf(256 * 1024, '\0');
  uint64_t copied = 0;
  for (;;) {
    auto n = file.Read(buf.data(), buf.size());
    if (!n) {
      file_err = n.error();
      return n.error();
    }
    if (*n == 0) {
      if (copied != size) {
        file_err = Error::Format("{} changed while it was sent: it ended after {} of {} bytes", path, copied, size);
        return file_err;
      }
      // What was read matches the size, but the file may have been written
      // over meanwhile: then what went out is a mix of old and new bytes.
      struct stat st;
      if (::fstat(file.Fd(), &st) != 0) {
        file_err = fs::PathError("stat", path, errno);
        return file_err;
      }
      if (stampOf(st) != opened) {
        file_err = Error::Format("{} changed while it was sent: it was written to", path);
        return file_err;
      }
      return {};
    }
    if (*n > size - copied) {
      file_err = Error::Format("{} changed while it was sent: it grew beyond its {} bytes", path, size);
      return file_err;
    }
    if (auto err = part.Write(std::string_view(buf.data(), *n))) return err;
    copied += *n;
  }
}

// Writes the whole form; on every way out the file is closed and then the
// pipe. Only a whole form ends the body: after a failure the pipe is closed
// with that failure, so the request is aborted rather than sent cut short as
// if complete. A failure ends the bar's line before its log entry. Gives the
// failure of the file itself (a failed read, a length other than its size,
// or a stamp other than its own when it was opened), if any; `whole` tells
// whether the whole form went into the pipe.
Error writeBody(http::PipeWriter& pipe, std::unique_ptr<fs::File> file, const std::string& path,
                const FileStamp& opened, const std::string& baseName, http::MultipartWriter& mw, SentBytes& sent,
                const std::string& packageType, bool& whole) {
  Error file_err;
  Error failed = [&]() -> Error {
    auto part = mw.CreateFormFile("file", baseName);
    if (!part) {
      sent.bar.Finish();
      logging::Errorf("Failed to create form data from file {}: {}", path, part.error());
      return part.error();
    }
    sent.file_start = static_cast<int64_t>(sent.queued.load());
    if (auto err = copyToPart(*file, path, opened, **part, file_err)) {
      sent.bar.Finish();
      logging::Errorf("Failed to copy data {}: {}", path, err);
      return err;
    }
    if (auto err = mw.WriteField("package-type", packageType)) {
      sent.bar.Finish();
      logging::Errorf("Failed to write field {}: {}", path, err);
      return err;
    }
    if (auto err = mw.Close()) {
      sent.bar.Finish();
      logging::Errorf("Failed to close multipart writer {}: {}", path, err);
      return err;
    }
    return {};
  }();
  (void)file->Close();
  whole = !failed;
  pipe.CloseWithError(failed);
  return file_err;
}

// The appliance's answer as the failure reads it: the status, then the
// message it sent (trimmed, and cut when long).
std::string statusText(const http::Response& resp) {
  return resp.status.empty() ? std::to_string(resp.status_code) : resp.status;
}

Error rejection(const http::Response& resp, std::string_view body) {
  const std::string status = statusText(resp);
  const std::string shown = http::Excerpt(body);
  if (shown.empty()) return Error::Format("the appliance answered {}", status);
  return Error::Format("the appliance answered {}: {}", status, shown);
}

}  // namespace

UploadFlags& uploadFlags() {
  static UploadFlags f;
  return f;
}

Error UploadingContentToAppliance(const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token) {
  return UploadingContentToAppliance(fs::OSFS(), url, filePath, packageType, token);
}

Error UploadingContentToAppliance(fs::Fs& fsys, const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token) {
  const std::string path = fs::Clean(filePath);
  // The file is opened once, and what is checked and sent is what was
  // opened, whatever takes the path's place meanwhile (a link to a regular
  // file is followed). Only a regular file has the bytes its size promises: a
  // directory, a device or a named pipe is refused before anything is sent.
  // The open does not wait, as opening a named pipe would wait for a writer,
  // nor does it make a terminal the process's own.
  auto file = fsys.OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!file) {
    logging::Errorf("Failed to open file {}: {}", filePath, file.error());
    return file.error();
  }
  const int fd = (*file)->Fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error err = fs::PathError("stat", path, errno);
    logging::Errorf("Failed to find file stats for file {}: {}", filePath, err);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    Error err = Error::New(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file", std::string(fs::kOther));
    logging::Errorf("Failed to open file {}: {}", filePath, err);
    return err;
  }
  // Reads of the file wait for its bytes again.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Error err = fs::PathError("fcntl", path, errno);
    logging::Errorf("Failed to open file {}: {}", filePath, err);
    return err;
  }
  // Taken before the first byte, and compared after the last one.
  const FileStamp opened = stampOf(st);
  const uint64_t size = opened.size;
  const std::string baseName = fs::Base(path);

  term::ProgressBar bar(baseName, size, stdout);
  SentBytes sent(bar, size);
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

  Error file_err;
  bool whole = false;
  std::thread task([&, f = std::move(*file)]() mutable {
    file_err = writeBody(*pipe.writer, std::move(f), path, opened, baseName, mw, sent, packageType, whole);
  });
  // Whatever the request's end, the reading end is closed before the task is
  // joined, so a task blocked on the pipe sees the failure and stops.
  struct Join {
    std::thread& t;
    http::PipeReader& r;
    void operator()() {
      r.CloseWithError(Error::New("upload request ended"));
      if (t.joinable()) t.join();
    }
    ~Join() { (*this)(); }
  } join{task, *pipe.reader};

  http::Client client(http::DefaultTransport());
  auto resp = client.Do(std::move(*req));
  // The bar's line ends before anything else is logged.
  bar.Finish();
  if (!resp) {
    join();
    // A body that failed aborts the request; its failure is the cause.
    Error err = file_err ? file_err : resp.error();
    logging::Errorf("Failed to post data to server {}: {}", url, err);
    return err;
  }
  // The answer is logged, not kept: a bound keeps a huge one from costing
  // its size in memory (the rest is not read).
  constexpr size_t kLoggedAnswer = 64 << 10;
  auto body = io::ReadUpTo(*resp->body, kLoggedAnswer + 1);
  if (!body) {
    join();
    return file_err ? file_err : body.error();
  }
  if (body->size() > kLoggedAnswer) {
    body->resize(kLoggedAnswer);
    *body += " [answer cut at 64 KiB]";
  }
  logging::Info(*body);
  (void)resp->body->Close();
  // An answer that came before the whole form was sent does not make the
  // upload a success when the file failed to read or changed on the way.
  join();
  if (file_err) return file_err;
  if (resp->status_code < 200 || resp->status_code > 299) return rejection(*resp, *body);
  // Nor does it when the appliance stopped taking the form before its end:
  // what it has is not the file.
  if (!whole) return Error::Format("the appliance answered {} before the whole file was sent", statusText(*resp));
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
    // Without a file there is nothing to send, and nothing to check.
    if (f.file.empty()) return;
    auto url = ApplianceUploadURL(host, f.port);
    if (!url) logging::Fatal(url.error().Message());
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
