#include "pkg/services/tarvo-cli/cmd/upload.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "platform/cli/cli.h"
#include "platform/http/client.h"
#include "platform/http/multipart.h"
#include "platform/logging/logger.h"
#include "platform/term/term.h"

namespace nerith::cmd {
namespace {

cli::Command& UploadCmd() {
  static cli::Command c("upload");
  return c;
}

// Copies the file into the part and counts each block on the bar.
Error copyToPart(fs::File& file, http::Writer& part, term::ProgressBar& bar) {
  std::string buf(256 * 1024, '\0');
  for (;;) {
    auto n = file.Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    if (auto err = part.Write(std::string_view(buf.data(), *n))) return err;
    bar.Add(*n);
  }
}

// Writes the whole form; on every way out the file is closed and then the
// pipe, so the request body ends there.
void writeBody(http::PipeWriter& pipe, std::unique_ptr<fs::File> file, const std::string& path,
               const std::string& baseName, http::MultipartWriter& mw, term::ProgressBar& bar,
               const std::string& packageType) {
  [&] {
    auto part = mw.CreateFormFile("file", baseName);
    if (!part) {
      logging::Errorf("Failed to create form data from file {}: {}", path, part.error());
      return;
    }
    if (auto err = copyToPart(*file, **part, bar)) {
      logging::Errorf("Failed to copy data {}: {}", path, err);
      return;
    }
    if (auto err = mw.WriteField("package-type", packageType)) {
      logging::Errorf("Failed to write field {}: {}", path, err);
      return;
    }
    if (auto err = mw.Close()) {
      logging::Errorf("Failed to close multipart writer {}: {}", path, err);
      return;
    }
  }();
  (void)file->Close();
  pipe.Close();
}

}  // namespace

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
  http::PipeEnds pipe = http::Pipe();
  http::MultipartWriter mw(*pipe.writer);

  auto req = http::Request::New("POST", url, pipe.reader);
  if (!req) {
    logging::Errorf("Failed to create request: {}", req.error());
    return req.error();
  }
  req->SetBasicAuth("tarvo", token);
  req->header.Set("Content-Type", mw.FormDataContentType());

  std::thread task(writeBody, std::ref(*pipe.writer), std::move(*file), path, baseName, std::ref(mw),
                   std::ref(bar), packageType);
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
  bar.Finish();
  if (resp->status_code < 200 || resp->status_code > 299) {
    return Error::Format("the appliance answered {}", resp->status.empty() ? std::to_string(resp->status_code)
                                                                            : resp->status);
  }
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
    const std::string url = fmt::format("http://{}:{}/upload", host, f.port);
    if (f.file.empty()) return;
    logging::Infof("uploading file {} to appliance", fs::Base(f.file));
    const std::string packageType = f.clusterExport ? "clusterExport" : "core";
    if (auto err = UploadingContentToAppliance(url, f.file, packageType, f.token)) {
      // The failure is the command's: it ends with status 1.
      logging::Fatalf("failed to upload file {} to server {}", f.file, host);
    }
  };
  c.Flags().StringVar(&f.file, "file", "f", "", "uploading file path");
  c.Flags().BoolVar(&f.app, "app", "", false, "app package to upload");
  c.Flags().BoolVar(&f.clusterExport, "cluster-export", "", false, "cluster-export package to upload");
  c.Flags().StringVar(&f.token, "token", "", "",
                      "auth token to validate client, this token would be present in /opt/varnhold/.upload-auth-token");
  c.Flags().StringVar(&f.port, "port", "p", "5082", "port to use for uploading");
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
