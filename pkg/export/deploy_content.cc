#include "pkg/export/deploy_content.h"

#include <fcntl.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/export/stream_helpers.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/archive.h"
#include "platform/io/io.h"
#include "platform/logging/logger.h"

namespace nerith::export_ {
namespace {

// Bytes written to an unpacked file at a time: larger writes cost the kernel
// more than they save in calls.
constexpr size_t kWriteSize = 128 << 10;
// The archive is read and decompressed this many bytes at a time, up to
// kReadAheadChunks ahead of the files being written.
constexpr size_t kReadAheadChunk = 1 << 20;
constexpr size_t kReadAheadChunks = 4;

// True when a cleaned relative name steps out of its base.
bool leadsOutside(const std::string& cleaned) { return cleaned == ".." || cleaned.starts_with("../"); }

// Reads a byte source on a thread of its own, a few chunks ahead of the
// caller, so that reading and decompressing the archive overlap with writing
// its files. The source's bytes, its end and its error arrive in order; the
// source is used by that thread only, and the thread stops when this ends.
class ReadAhead {
 public:
  ReadAhead(utils::ReadFunc src, size_t chunk, size_t depth) : src_(std::move(src)) {
    for (size_t i = 0; i < depth; ++i) free_.emplace_back(chunk);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  Result<size_t> Read(char* buf, size_t n) {
    if (pos_ == cur_.len) {
      std::unique_lock lock(mu_);
      if (!cur_.data.empty()) free_.push_back(std::move(cur_.data));
      cur_ = {};
      pos_ = 0;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !full_.empty() || done_; });
      if (full_.empty()) {
        if (err_) return Fail(err_);
        return 0;
      }
      cur_ = std::move(full_.front());
      full_.pop_front();
    }
    size_t k = std::min(n, cur_.len - pos_);
    std::memcpy(buf, cur_.data.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  struct Chunk {
    std::vector<char> data;
    size_t len = 0;
  };

  void run() {
    for (;;) {
      Chunk c;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
        if (stop_) return;
        c.data = std::move(free_.back());
        free_.pop_back();
      }
      // Fill the chunk, so the reader is woken once per chunk.
      Error err;
      bool end = false;
      while (c.len < c.data.size()) {
        auto got = src_(c.data.data() + c.len, c.data.size() - c.len);
        if (!got) {
          err = got.error();
          break;
        }
        if (*got == 0) {
          end = true;
          break;
        }
        c.len += *got;
      }
      std::lock_guard lock(mu_);
      if (c.len > 0) full_.push_back(std::move(c));
      if (err || end) {
        err_ = err;
        done_ = true;
      }
      cv_.notify_all();
      if (done_) return;
    }
  }

  utils::ReadFunc src_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<char>> free_;
  std::deque<Chunk> full_;
  bool done_ = false;  // the source ended or failed (err_)
  Error err_;
  bool stop_ = false;
  std::thread thread_;
  Chunk cur_;  // the chunk being handed out, owned by the reader
  size_t pos_ = 0;
};

Error unpack(utils::TarReader& tr, const std::string& dest, ImagesListAndMetadata& out) {
  auto& fsys = fs::FS();
  std::vector<char> buf(kWriteSize);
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
    if (name.find("content-metadata.json") != std::string::npos) {
      io::FuncReader body([&tr](char* b, size_t n) { return tr.Read(b, n); });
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
    for (;;) {
      auto n = tr.Read(buf.data(), buf.size());
      if (!n) return n.error();
      if (*n == 0) break;
      if (auto err = (*f)->Write(std::string_view(buf.data(), *n))) return err;
    }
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
  // Declared after the file and the decoder, so that its thread stops before
  // they are closed.
  ReadAhead ahead(src, kReadAheadChunk, kReadAheadChunks);
  auto tr = utils::TarReader::New([&ahead](char* b, size_t n) { return ahead.Read(b, n); });
  if (!tr) {
    out.err = tr.error();
    return out;
  }
  out.err = unpack(**tr, dest, out);
  // The tar ends before the compressed stream does: reading that to its end
  // checks the last frame and its checksum, so a cut or damaged archive is
  // an error rather than a success.
  for (std::string rest(64 * 1024, '\0'); !out.err && zr;) {
    auto n = ahead.Read(rest.data(), rest.size());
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
