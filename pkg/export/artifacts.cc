#include "pkg/export/artifacts.h"

#include <fmt/format.h>

#include "pkg/fs/fs.h"
#include "pkg/utils/http_utils.h"
#include "platform/http/client.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"
#include "platform/term/term.h"

namespace nerith::export_ {

namespace {

class FileWriter : public io::Writer {
 public:
  explicit FileWriter(fs::File& f) : f_(f) {}
  Error Write(std::string_view bytes) override { return f_.Write(bytes); }

 private:
  fs::File& f_;
};

// The source as logs show it: the password of its user information masked,
// given with a scheme ("http://bob:xxxxx@host/a.bin") or without one
// ("bob:xxxxx@host:8080/a.bin").
std::string shownSource(const std::string& source) { return logging::MaskAuthorityPassword(source); }

}  // namespace

std::string ArtifactPrintForm(const domain::Artifacts& a) {
  return fmt::format("{{{} {} {} {} {}}}", shownSource(a.source), a.path, a.sha, a.pack, a.layer);
}

std::string ArtifactFileName(const std::string& source) {
  std::string_view s = source;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const auto pos = s.rfind('/');
  if (pos != std::string_view::npos) s.remove_prefix(pos + 1);
  // A source without a path ("http://bob:pw@host:8080", "bob:pw@host:8080")
  // ends in its authority: the file takes the host and port, never the user
  // information.
  if (pos == std::string_view::npos) {
    s.remove_prefix(logging::HostUserInfoLength(s));
  } else if (std::string_view(source).substr(0, pos + 1).ends_with("://")) {
    const auto at = s.substr(0, s.find_first_of("?#")).rfind('@');
    if (at != std::string_view::npos) s.remove_prefix(at + 1);
  }
  return std::string(s);
}

std::string ArtifactTargetPath(const std::string& dir, const domain::Artifacts& artifact) {
  std::string target = artifact.layer == "app" ? fs::Join(fs::Join(dir, "app"), "artifacts") : fs::Join(dir, "artifacts");
  return fs::Clean(target + "/" + ArtifactFileName(artifact.source));
}

Error DownloadArtifactLocally(const AuthenticationHelper&, const std::string& dir, bool insecure,
                              const domain::Artifacts& artifact) {
  logging::Debug("adding artifacts: ", ArtifactPrintForm(artifact));
  const std::string path = ArtifactTargetPath(dir, artifact);
  auto& fsys = fs::FS();
  if (auto err = fsys.MkdirAll(fs::Dir(path), 0750)) return err;
  auto file = fsys.Create(path);
  if (!file) return file.error();
  http::Client client(utils::GetHttpTransport(std::nullopt, std::nullopt, std::nullopt, {}, insecure));
  FileWriter sink(**file);
  if (auto err = DownloadArtifacts("", "", sink, client, artifact)) {
    logging::Errorf("failed to download artifacts [{}]: {}", shownSource(artifact.source), err);
    return err;
  }
  return (*file)->Close();
}

Error DownloadArtifacts(const std::string& username, const std::string& password, io::Writer& sink,
                        const http::Client& client, const domain::Artifacts& artifact) {
  auto req = http::Request::New("GET", artifact.source);
  if (!req) return req.error();
  req->SetBasicAuth(username, password);
  // A failure on the way names the URL it went to (its password masked).
  const std::string shown = shownSource(artifact.source);
  auto resp = client.Do(std::move(*req));
  if (!resp) return Error::Wrap(fmt::format("failed to download {}", shown), resp.error());
  if (resp->status_code != 200) {
    if (resp->body) resp->body->Close();
    return Error::Format("failed to download {}: server answered {}", shown,
                         resp->status.empty() ? std::to_string(resp->status_code) : resp->status);
  }
  term::ProgressBar bar("downloading artifacts", resp->content_length > 0 ? uint64_t(resp->content_length) : 0);
  Error copyErr;
  if (resp->body) {
    std::string buf(256 * 1024, '\0');
    for (;;) {
      auto n = resp->body->Read(buf.data(), buf.size());
      if (!n) {
        copyErr = Error::Wrap(fmt::format("failed to download {}", shown), n.error());
        break;
      }
      if (*n == 0) break;
      if (auto err = sink.Write(std::string_view(buf.data(), *n))) {
        copyErr = err;
        break;
      }
      bar.Add(*n);
    }
    resp->body->Close();
  }
  bar.Finish();
  return copyErr;
}

}  // namespace nerith::export_
