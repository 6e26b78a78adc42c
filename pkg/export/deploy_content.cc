#include "pkg/export/deploy_content.h"

#include <fcntl.h>

#include <memory>

#include "pkg/export/stream_helpers.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/archive.h"
#include "platform/io/io.h"
#include "platform/logging/logger.h"

namespace nerith::export_ {
namespace {

// True when a cleaned relative name steps out of its base.
bool leadsOutside(const std::string& cleaned) { return cleaned == ".." || cleaned.starts_with("../"); }

Error unpack(utils::TarReader& tr, const std::string& dest, ImagesListAndMetadata& out) {
  auto& fsys = fs::FS();
  for (;;) {
    auto next = tr.Next();
    if (!next) return next.error();
    if (!*next) return {};
    const utils::TarEntry& e = **next;
    const std::string name = fs::Clean(e.name);
    if (leadsOutside(name)) {
      return Error::Format("refusing archive entry \"{}\": it leads outside {}", e.name, dest);
    }
    const std::string target = fs::Join(dest, name);
    if (e.typeflag == '5') {
      if (auto err = fsys.MkdirAll(target, 0750)) return err;
      continue;
    }
    logging::Debug("Processing file ", name);
    io::FuncReader body([&tr](char* b, size_t n) { return tr.Read(b, n); });
    if (name.find("content-metadata.json") != std::string::npos) {
      auto md = ReadMetadata(body);
      if (!md) {
        logging::Error(md.error(), "Failed to write metadata");
        return md.error();
      }
      logging::Debug("Metadata file read successful");
      out.metadata = std::move(*md);
      continue;
    }
    // O_NOFOLLOW: nothing here ever creates a link, and none is followed.
    auto f = fsys.OpenFile(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!f) return f.error();
    struct FileWriter : io::Writer {
      fs::File& f;
      explicit FileWriter(fs::File& file) : f(file) {}
      Error Write(std::string_view b) override { return f.Write(b); }
    } w(**f);
    if (auto n = io::Copy(w, body); !n) return n.error();
    if (auto err = (*f)->Close()) return err;
    out.paths.push_back(target);
  }
}

}  // namespace

ImagesListAndMetadata GetImagesListAndMetadata(const std::string& archive, const std::string& dest) {
  ImagesListAndMetadata out;
  const std::string path = fs::Clean(archive);
  auto f = fs::FS().Open(path);
  if (!f) {
    out.err = f.error();
    return out;
  }
  utils::ReadFunc src = utils::FileReader(**f);
  std::unique_ptr<utils::ZstdReader> zr;
  if (fs::Ext(path) == ".zst") {
    auto z = utils::ZstdReader::New(src);
    if (!z) {
      out.err = Error::Format("error extracting zstd-compressed body: {}", z.error());
      return out;
    }
    zr = std::move(*z);
    src = zr->AsReadFunc();
  }
  auto tr = utils::TarReader::New(src);
  if (!tr) {
    out.err = tr.error();
    return out;
  }
  out.err = unpack(**tr, dest, out);
  // The tar ends before the compressed stream does: reading that to its end
  // checks the last frame and its checksum, so a cut or damaged archive is
  // an error rather than a success.
  for (std::string rest(64 * 1024, '\0'); !out.err && zr;) {
    auto n = zr->Read(rest.data(), rest.size());
    if (!n) out.err = n.error();
    if (!n || *n == 0) break;
  }
  return out;
}

std::vector<std::string> getAllImages(const std::string& layer, const domain::ContentMetadata& metadata) {
  std::vector<std::string> images;
  const bool skipAgent = layer == "core" || layer == "app";
  for (const auto& profile : metadata.spec.clusterProfiles) {
    for (const auto& img : profile.content.images) {
      if (img.layer != layer) continue;
      if (skipAgent && img.image.find("edge/zorvik") != std::string::npos) continue;
      logging::Info("Adding the image to image list ", img.image);
      images.push_back(img.image);
    }
  }
  return images;
}

std::vector<std::string> GetAllImagePathsToPush(const domain::ContentMetadata& metadata) {
  std::vector<std::string> dirs;
  for (const auto& profile : metadata.spec.clusterProfiles) {
    if (!profile.content.providerImage.image.empty()) dirs.emplace_back("images/provider");
    if (!profile.content.zorvikImage.image.empty()) dirs.emplace_back("images/zorvik");
  }
  if (!getAllImages("app", metadata).empty()) dirs.emplace_back("app/images");
  if (!getAllImages("core", metadata).empty()) dirs.emplace_back("images");
  return dirs;
}

}  // namespace nerith::export_
