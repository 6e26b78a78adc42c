#include "pkg/utils/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/logging/logger.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/tar_writer.h"

namespace nerith::utils {
namespace {

constexpr size_t kCopyBuf = 1 << 20;

// Go-like strings.TrimPrefix.
std::string TrimPrefix(const std::string& s, const std::string& prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

Result<std::string> Abs(const std::string& path) {
  if (!path.empty() && path.front() == '/') return fs::Clean(path);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(fs::PathError("getwd", "", errno));
  return fs::Join(buf, path);
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Describes a walked path as a tar header from its own (not followed) file
// information. Symbolic links record their target; pipes and devices carry
// no bytes.
Result<TarHeader> HeaderFor(TarWriter& tw, const std::string& path, const fs::FileInfo& info, std::string name) {
  TarHeader h;
  h.name = std::move(name);
  h.mode = info.mode & 07777;
  h.uid = info.uid;
  h.gid = info.gid;
  h.mtime = UnixSeconds(info.mtime);
  h.uname = tw.UserName(info.uid);
  h.gname = tw.GroupName(info.gid);
  switch (info.type) {
    case fs::FileType::Regular:
      h.typeflag = '0';
      h.size = info.size;
      break;
    case fs::FileType::Directory:
      h.typeflag = '5';
      break;
    case fs::FileType::Symlink: {
      h.typeflag = '2';
      std::vector<char> buf(PATH_MAX + 1);
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return Fail(fs::PathError("readlink", path, errno));
      h.linkname.assign(buf.data(), static_cast<size_t>(n));
      break;
    }
    case fs::FileType::Other: {
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) return Fail(fs::PathError("lstat", path, errno));
      if (S_ISFIFO(st.st_mode)) {
        h.typeflag = '6';
      } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        h.typeflag = S_ISCHR(st.st_mode) ? '3' : '4';
        h.devmajor = major(st.st_rdev);
        h.devminor = minor(st.st_rdev);
      } else {
        return Fail(Error::Format("archive/tar: sockets not supported: {}", path));
      }
      break;
    }
  }
  return h;
}

// The files an archive is being written into, which a walk of its own source
// leaves out.
class OwnFiles {
 public:
  void Add(int fd) {
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0) ids_.emplace_back(st.st_dev, st.st_ino);
  }
  void Add(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) ids_.emplace_back(st.st_dev, st.st_ino);
  }
  bool Holds(int fd) const {
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    return std::find(ids_.begin(), ids_.end(), std::pair{st.st_dev, st.st_ino}) != ids_.end();
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> ids_;
};

using FileId = std::pair<dev_t, ino_t>;

// Writes one walked path into the archive: the header and, for a regular
// file, its bytes. Sets `skipped` when the path is one of the archive's own.
// `id` (when given) gets the file archived, as read: an empty one when that
// cannot be told.
Error ArchivePath(fs::Fs& fsys, TarWriter& tw, const OwnFiles& own, const std::string& path,
                  const fs::FileInfo& info, std::string name, bool& skipped, FileId* id = nullptr) {
  skipped = false;
  std::unique_ptr<fs::File> f;
  if (info.IsRegular()) {
    auto opened = fsys.Open(path);
    if (!opened) return opened.error();
    f = std::move(*opened);
    if (own.Holds(f->Fd())) {
      skipped = true;  // never archive the archive into itself
      return {};
    }
  }
  if (id) {
    struct stat st{};
    const bool known = f ? f->Fd() >= 0 && ::fstat(f->Fd(), &st) == 0 : ::lstat(path.c_str(), &st) == 0;
    *id = known ? FileId{st.st_dev, st.st_ino} : FileId{};
  }
  auto h = HeaderFor(tw, path, info, std::move(name));
  if (!h) return h.error();
  if (auto e = tw.WriteHeader(*h)) return e;
  if (f) {
    if (f->Fd() >= 0) {
      if (auto e = tw.CopyFrom(f->Fd(), path)) return e;
    } else {
      std::vector<char> buf(kCopyBuf);
      for (;;) {
        auto n = f->Read(buf.data(), buf.size());
        if (!n) return n.error();
        if (*n == 0) break;
        if (auto e = tw.Write(std::string_view(buf.data(), *n))) return e;
      }
    }
    f->Close();
  }
  return {};
}

// The device of the tree at src, whose archived files may go once archived.
std::optional<dev_t> DeviceOf(const std::string& src) {
  struct stat st{};
  if (::stat(src.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// Called for each non-directory that went into the archive, with the file
// it was then.
using ArchivedFunc = std::function<void(const std::string& path, const FileId& id)>;

// The walk of TarCompressDirectory: every path below src, named with src
// removed from its front. A tree whose files go once archived (`own_tree`)
// is the run's own, and what is mounted in it is not: the walk then does not
// go into a directory below src that is a mount point, and fails naming it
// before anything of it is archived.
Error ArchiveTree(fs::Fs& fsys, TarWriter& tw, const OwnFiles& own, const std::string& src, bool own_tree,
                  const ArchivedFunc& archived) {
  struct stat root{};
  const int root_err = own_tree && ::stat(src.c_str(), &root) != 0 ? errno : 0;
  return fsys.Walk(src, [&](const std::string& path, const fs::FileInfo* info, const Error& werr) -> Error {
    if (werr) return werr;
    if (own_tree && info->IsDir() && path != src) {
      if (root_err) return fs::PathError("stat", src, root_err);
      auto mounted = fs::IsMountPointIn(path, root.st_dev);
      if (!mounted) return mounted.error();
      if (*mounted) return fs::MountPointError("archive", path);
    }
    bool skipped = false;
    FileId id;
    if (auto e = ArchivePath(fsys, tw, own, path, *info, TrimPrefix(path, src), skipped, own_tree ? &id : nullptr))
      return e;
    if (!skipped && !info->IsDir()) archived(path, id);
    return {};
  });
}

// Removes an archived file of the tree on device `dev`, and only while the
// path still leads to the file archived (`id`): a file on another file
// system, or one that a mount made since shows at the path, is not the
// tree's own and stays.
void RemoveSource(fs::Fs& fsys, const std::string& path, const FileId& id, std::optional<dev_t> dev) {
  struct stat st{};
  if (!dev || id.first != *dev || ::lstat(path.c_str(), &st) != 0 || FileId{st.st_dev, st.st_ino} != id) return;
  (void)fsys.Remove(path);
}

bool Excluded(const std::string& path) { return path.ends_with(".tar") || path.ends_with(".sha256sum"); }

}  // namespace

ReadFunc FileReader(fs::File& f) {
  return [&f](char* buf, size_t n) { return f.Read(buf, n); };
}

// ---------------------------------------------------------------------------
// Finding and unpacking

FoundTarFiles FindTarFiles(fs::Fs& fsys, const std::string& root) {
  FoundTarFiles out;
  out.err = fsys.Walk(root, [&](const std::string& path, const fs::FileInfo* info, const Error& err) -> Error {
    if (err) return err;
    if (!info->IsDir() && path.ends_with(".tar")) out.paths.push_back(path);
    return {};
  });
  return out;
}

Error ExtractTar(fs::Fs& fsys, const std::string& tar_file, const std::string& dest) {
  auto f = fsys.Open(tar_file);
  if (!f) return Error::Wrap("failed to open tar file", f.error());
  auto tr = TarReader::New(FileReader(**f));
  if (!tr) return Error::Wrap("failed to read tar entry", tr.error());

  const std::string root = fs::Clean(dest);
  std::vector<char> buf(kCopyBuf);
  for (;;) {
    auto next = (*tr)->Next();
    if (!next) return Error::Wrap("failed to read tar entry", next.error());
    if (!*next) return {};
    const TarEntry& e = **next;

    if (e.name.starts_with("/")) return Error::Format("refusing tar entry \"{}\": absolute name", e.name);
    std::string target = fs::Join(root, e.name);
    bool inside = target == root || (root == "/" ? target.starts_with("/") : target.starts_with(root + "/"));
    if (!inside) return Error::Format("refusing tar entry \"{}\": it leads outside {}", e.name, root);

    switch (e.typeflag) {
      case '0': {
        if (auto err = fsys.MkdirAll(fs::Dir(target), 0755)) return Error::Wrap("failed to create directory for file", err);
        auto out = fsys.OpenFile(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
        if (!out) return Error::Wrap("failed to create file", out.error());
        for (;;) {
          auto n = (*tr)->Read(buf.data(), buf.size());
          if (!n) return Error::Wrap("failed to copy file contents", n.error());
          if (*n == 0) break;
          if (auto err = (*out)->Write(std::string_view(buf.data(), *n))) return Error::Wrap("failed to copy file contents", err);
        }
        if (auto err = (*out)->Close()) return Error::Wrap("failed to copy file contents", err);
        break;
      }
      case '5':
        if (auto err = fsys.MkdirAll(target, e.mode & 0777)) return Error::Wrap("failed to create directory", err);
        break;
      default:
        return Error::Format("unsupported tar header type: {}", static_cast<int>(static_cast<unsigned char>(e.typeflag)));
    }
  }
}

// ---------------------------------------------------------------------------
// Writing

Error CreateTarAndCleanup(fs::Fs& fsys, const std::string& src, const std::string& tar_file) {
  auto source = Abs(src);
  if (!source) return Error::WithCause(fmt::format("failed to get absolute path: {}", source.error()), source.error());
  std::string tar_path;
  if (tar_file.empty()) {
    tar_path = *source + ".tar";
  } else {
    auto t = Abs(tar_file);
    if (!t) return Error::WithCause(fmt::format("failed to get absolute path for tar file: {}", t.error()), t.error());
    tar_path = *t;
  }
  auto out = fsys.Create(tar_path);
  if (!out) return Error::WithCause(fmt::format("failed to create tar file: {}", out.error()), out.error());

  OwnFiles self;
  self.Add((*out)->Fd());
  TarWriter tw((*out)->Fd(), tar_path);
  const std::string& root = *source;
  Error err = fsys.Walk(root, [&](const std::string& path, const fs::FileInfo* info, const Error& werr) -> Error {
    if (werr) return werr;
    if (path == tar_path || Excluded(path)) return {};
    std::string name = path == root ? "." : path.substr(root == "/" ? 1 : root.size() + 1);
    bool skipped = false;
    return ArchivePath(fsys, tw, self, path, *info, std::move(name), skipped);
  });
  if (!err) err = tw.Close();
  if (auto e = (*out)->Close(); !err) err = e;
  if (err) return Error::WithCause(fmt::format("error while tarring: {}", err), err);

  auto entries = fsys.ReadDir(root);
  if (!entries) return Error::WithCause(fmt::format("error while reading directory: {}", entries.error()), entries.error());
  for (const auto& ent : *entries) {
    std::string p = fs::Join(root, ent.name);
    if (p == tar_path || Excluded(p)) continue;
    // A layout left behind would be packed again with the next image.
    if (auto e = fsys.RemoveAll(p)) return Error::WithCause(fmt::format("error while cleaning up: {}", e), e);
  }
  return {};
}

Error TarCompressDirectory(fs::Fs& fsys, const std::string& src, const std::string& tar_file, bool remove_files) {
  // An archive is data, never a program: 0666 less the creation mask.
  auto out = fsys.OpenFile(fs::Clean(tar_file), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out) return out.error();
  OwnFiles self;
  self.Add((*out)->Fd());
  TarWriter tw((*out)->Fd(), (*out)->Name());

  const std::optional<dev_t> dev = DeviceOf(src);
  Error err = ArchiveTree(fsys, tw, self, src, remove_files, [&](const std::string& path, const FileId& id) {
    if (remove_files) RemoveSource(fsys, path, id, dev);
  });
  Error cerr = tw.Close();
  Error ferr = (*out)->Close();
  if (err) return err;
  return cerr ? cerr : ferr;
}

// ---------------------------------------------------------------------------
// Zstandard

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

Error ZstdError(size_t code) { return Error::Format("zstd: {}", ZSTD_getErrorName(code)); }

Result<std::unique_ptr<ZSTD_CCtx, CCtxFree>> NewEncoder() {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> c(ZSTD_createCCtx());
  if (!c) return Fail(Error::New("zstd: cannot allocate the encoder"));
  // The fastest regular level with a 4 MiB window and content checksums.
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, 1}, {ZSTD_c_windowLog, 22}, {ZSTD_c_checksumFlag, 1}}) {
    size_t r = ZSTD_CCtx_setParameter(c.get(), param, value);
    if (ZSTD_isError(r)) return Fail(ZstdError(r));
  }
  // One worker thread compresses while the calling thread reads and writes;
  // jobs of one window keep the memory small. A library built without threads
  // compresses on the calling thread instead.
  if (!ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_nbWorkers, 1))) {
    (void)ZSTD_CCtx_setParameter(c.get(), ZSTD_c_jobSize, 4 << 20);
  }
  return c;
}

// The encoder of ZstCompressFile over an open output file. Every byte goes in
// through Write and the frame ends with End, so that the same input gives the
// same file however it is cut into pieces.
class ZstWriter {
 public:
  static Result<ZstWriter> New(fs::File& out) {
    auto enc = NewEncoder();
    if (!enc) return Fail(enc.error());
    return ZstWriter(std::move(*enc), out);
  }
  Error Write(std::string_view bytes) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    return Drain(input, ZSTD_e_continue);
  }
  Error End() {
    ZSTD_inBuffer empty{nullptr, 0, 0};
    return Drain(empty, ZSTD_e_end);
  }

 private:
  ZstWriter(std::unique_ptr<ZSTD_CCtx, CCtxFree> enc, fs::File& out) : enc_(std::move(enc)), out_(&out) {}
  Error Drain(ZSTD_inBuffer& input, ZSTD_EndDirective mode) {
    for (;;) {
      ZSTD_outBuffer output{obuf_.data(), obuf_.size(), 0};
      size_t r = ZSTD_compressStream2(enc_.get(), &output, &input, mode);
      if (ZSTD_isError(r)) return ZstdError(r);
      if (output.pos > 0) {
        if (auto e = out_->Write(std::string_view(obuf_.data(), output.pos))) return e;
      }
      bool done = mode == ZSTD_e_continue ? input.pos == input.size : r == 0;
      if (done) return {};
    }
  }
  std::unique_ptr<ZSTD_CCtx, CCtxFree> enc_;
  fs::File* out_;
  std::vector<char> obuf_ = std::vector<char>(ZSTD_CStreamOutSize() * 8);
};

// core-B-S.tar becomes core-B-S.zst beside it.
std::string ZstPathFor(const std::string& src) {
  std::string base = fs::Base(src);
  std::string ext = fs::Ext(base);
  return fs::Clean(fs::Dir(src) + "/" + base.substr(0, base.size() - ext.size()) + ".zst");
}

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// What a one-pass tar leaves for ZstCompressFile: the empty stand-in under the
// tar's name and the whole ".zst" made from the tar's stream.
struct MadeZst {
  std::string tar;
  FileId stand_in;
  std::string zst;
  FileId zst_id;
};

std::mutex made_mu;
std::vector<MadeZst> made_zsts;

void RecordMadeZst(MadeZst m) {
  std::lock_guard<std::mutex> l(made_mu);
  std::erase_if(made_zsts, [&](const MadeZst& x) { return x.tar == m.tar; });
  made_zsts.push_back(std::move(m));
}

// True when the file `in`, opened from `tar`, stands for a tar whose ".zst"
// at `zst` a one pass made already; the record is used up either way.
bool TakeMadeZst(const std::string& tar, const std::string& zst, fs::File& in) {
  std::optional<MadeZst> m;
  {
    std::lock_guard<std::mutex> l(made_mu);
    auto it = std::find_if(made_zsts.begin(), made_zsts.end(), [&](const MadeZst& x) { return x.tar == tar; });
    if (it == made_zsts.end()) return false;
    m = std::move(*it);
    made_zsts.erase(it);
  }
  struct stat st{};
  if (m->zst != zst || in.Fd() < 0 || ::fstat(in.Fd(), &st) != 0) return false;
  const FileId id{st.st_dev, st.st_ino};
  // With tar and ".zst" under one name, the ".zst" took the stand-in's place.
  const bool stands_in = (id == m->stand_in && st.st_size == 0) || (tar == zst && id == m->zst_id);
  return stands_in && IdOf(zst) == m->zst_id;
}

}  // namespace

Result<std::string> ZstCompressFile(fs::Fs& fsys, const std::string& file) {
  const std::string src = fs::Clean(file);
  auto in = fsys.Open(src);
  if (!in) {
    logging::Errorf("Failed to open file {} : {}", src, in.error());
    return Fail(in.error());
  }
  logging::Info("Converting tar file into zst file");
  const std::string out_path = ZstPathFor(src);
  if (TakeMadeZst(src, out_path, **in)) {
    (*in)->Close();
    if (out_path != src) (void)fsys.Remove(src);
    return out_path;
  }
  // The compressed file is written under a temporary name and takes its
  // name once whole; so a source that already carries the ".zst" name is
  // never truncated before it is read, and a failure leaves no cut file.
  auto partial = PartialOutput::Create(fsys, out_path);
  if (!partial) {
    logging::Errorf("Failed to create file {} : {}", out_path, partial.error());
    return Fail(partial.error());
  }
  auto out = fsys.Create(partial->path());
  if (!out) {
    logging::Errorf("Failed to create file {} : {}", out_path, out.error());
    return Fail(out.error());
  }
  auto enc = ZstWriter::New(**out);
  if (!enc) {
    logging::Error(enc.error(), "Failed to create zst writer");
    return Fail(enc.error());
  }

  // The next chunk is read while the current one is compressed.
  constexpr size_t kChunk = 4 << 20;
  std::vector<char> cur(kChunk), next(kChunk);
  fs::File& src_file = **in;
  auto fill = [&src_file](std::vector<char>* b) -> Result<size_t> {
    size_t got = 0;
    while (got < b->size()) {
      auto n = src_file.Read(b->data() + got, b->size() - got);
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      got += *n;
    }
    return got;
  };
  Error err;
  auto pending = std::async(std::launch::async, fill, &next);
  for (;;) {
    auto n = pending.get();
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    std::swap(cur, next);
    const size_t len = *n;
    pending = std::async(std::launch::async, fill, &next);
    if ((err = enc->Write(std::string_view(cur.data(), len)))) {
      (void)pending.get();
      break;
    }
  }
  if (err) {
    logging::Errorf("Failed to copy file {} : {}", out_path, err);
    return Fail(err);
  }
  err = enc->End();
  if (auto e = (*out)->Close(); !err) err = e;
  if (!err) err = partial->Commit();
  if (err) return Fail(err);
  (*in)->Close();
  if (out_path != src) (void)fsys.Remove(src);
  return out_path;
}

// ---------------------------------------------------------------------------
// One pass

struct OnePassTar::Pass {
  fs::Fs* fsys = nullptr;
  std::string src;
  std::string tar;  // the tar's final path
  bool remove_files = false;
  FileId stand_in{};
  std::optional<PartialOutput> zst;
  FileId zst_id{};
  std::vector<std::pair<std::string, FileId>> archived;
  std::optional<dev_t> src_dev;

  // The tar stream of src through the encoder into a fresh ".zst" beside the
  // tar; the stand-in at tar_path stays empty.
  Error Compress(const std::string& tar_path) {
    auto id = IdOf(tar_path);
    if (!id) return fs::PathError("stat", tar_path, errno);
    stand_in = *id;
    auto partial = PartialOutput::Create(*fsys, ZstPathFor(tar));
    if (!partial) return partial.error();
    zst.emplace(std::move(*partial));
    auto out = fsys->Create(zst->path());
    if (!out) return out.error();
    struct stat st{};
    if (::fstat((*out)->Fd(), &st) != 0) return fs::PathError("stat", zst->path(), errno);
    zst_id = {st.st_dev, st.st_ino};
    auto enc = ZstWriter::New(**out);
    if (!enc) return enc.error();
    // Neither the stand-in nor the ".zst" belongs in the archive, should the
    // tree hold them.
    OwnFiles own;
    own.Add(tar_path);
    own.Add((*out)->Fd());
    TarWriter tw([&enc](std::string_view bytes) { return enc->Write(bytes); }, zst->path());
    src_dev = DeviceOf(src);
    Error err = ArchiveTree(*fsys, tw, own, src, remove_files,
                            [this](const std::string& path, const FileId& id) { archived.emplace_back(path, id); });
    if (!err) err = tw.Close();
    if (!err) err = enc->End();
    if (auto e = (*out)->Close(); !err) err = e;
    return err;
  }

  // The archived files go once the ".zst" has its name, or once the pass is
  // given up after the tar's name was taken (as they would have gone with
  // the tar); a pass that failed itself keeps them.
  void RemoveSources() {
    if (remove_files) {
      for (const auto& [path, id] : archived) RemoveSource(*fsys, path, id, src_dev);
    }
    archived.clear();
  }
  ~Pass() { RemoveSources(); }
};

OnePassTar::OnePassTar(std::unique_ptr<Pass> pass) : pass_(std::move(pass)) {}
OnePassTar::OnePassTar(OnePassTar&&) noexcept = default;
OnePassTar& OnePassTar::operator=(OnePassTar&&) noexcept = default;
OnePassTar::~OnePassTar() = default;

Result<OnePassTar> OnePassTar::Write(fs::Fs& fsys, const std::string& src, const PartialOutput& tar, bool remove_files,
                                     bool one_pass) {
  if (one_pass) {
    auto pass = std::make_unique<Pass>();
    pass->fsys = &fsys;
    pass->src = src;
    pass->tar = tar.finalPath();
    pass->remove_files = remove_files;
    if (Error e = pass->Compress(tar.path()); !e) return OnePassTar(std::move(pass));
    pass->archived.clear();  // nothing is removed for a failed pass
  }
  // Without one pass, or when it failed: the tar itself, as always.
  if (auto e = TarCompressDirectory(fsys, src, tar.path(), remove_files)) return Fail(e);
  return OnePassTar(nullptr);
}

Error OnePassTar::Settle() {
  if (!pass_) return {};
  std::unique_ptr<Pass> pass = std::move(pass_);
  if (Error e = pass->zst->Commit()) {
    // The ".zst" cannot take its name: the tar is written after all, so that
    // ZstCompressFile meets this failure itself and the tar stays.
    pass->zst.reset();
    pass->archived.clear();
    auto tar = PartialOutput::Create(*pass->fsys, pass->tar);
    Error err = tar ? TarCompressDirectory(*pass->fsys, pass->src, tar->path(), pass->remove_files) : tar.error();
    if (!err) err = tar->Commit();
    if (err) (void)pass->fsys->Remove(pass->tar);  // the stand-in goes with the failed tar
    return err;
  }
  RecordMadeZst({pass->tar, pass->stand_in, pass->zst->finalPath(), pass->zst_id});
  pass->RemoveSources();
  return {};
}

struct ZstdReader::Impl {
  ReadFunc src;
  ZSTD_DStream* ds = nullptr;
  std::vector<char> ibuf = std::vector<char>(ZSTD_DStreamInSize() * 4);
  ZSTD_inBuffer input{nullptr, 0, 0};
  bool frame_done = true;  // the decoder stands between two frames
  bool src_eof = false;
  bool any = false;     // some input was seen
  ~Impl() { ZSTD_freeDStream(ds); }
};

ZstdReader::ZstdReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZstdReader::~ZstdReader() = default;

Result<std::unique_ptr<ZstdReader>> ZstdReader::New(ReadFunc src) {
  auto impl = std::make_unique<Impl>();
  impl->src = std::move(src);
  impl->ds = ZSTD_createDStream();
  if (!impl->ds) return Fail(Error::New("zstd: cannot allocate the decoder"));
  size_t r = ZSTD_initDStream(impl->ds);
  if (ZSTD_isError(r)) return Fail(ZstdError(r));
  return std::unique_ptr<ZstdReader>(new ZstdReader(std::move(impl)));
}

Result<size_t> ZstdReader::Read(char* buf, size_t n) {
  auto& s = *impl_;
  if (n == 0) return 0;
  for (;;) {
    if (s.input.pos == s.input.size && !s.src_eof) {
      auto got = s.src(s.ibuf.data(), s.ibuf.size());
      if (!got) return Fail(got.error());
      if (*got == 0) {
        s.src_eof = true;
      } else {
        s.any = true;
      }
      s.input = ZSTD_inBuffer{s.ibuf.data(), *got, 0};
    }
    ZSTD_outBuffer out{buf, n, 0};
    size_t before = s.input.pos;
    size_t r = ZSTD_decompressStream(s.ds, &out, &s.input);
    if (ZSTD_isError(r)) return Fail(ZstdError(r));
    if (r == 0) {
      s.frame_done = true;
    } else if (s.input.pos > before || out.pos > 0) {
      s.frame_done = false;
    }
    if (out.pos > 0) return out.pos;
    if (s.src_eof && s.input.pos == s.input.size) {
      if (!s.any) return Fail(Error::New("zstd: empty input"));
      if (!s.frame_done) return Fail(Error::New("zstd: unexpected EOF"));
      return 0;
    }
  }
}

ReadFunc ZstdReader::AsReadFunc() {
  return [this](char* buf, size_t n) { return Read(buf, n); };
}

// ---------------------------------------------------------------------------
// Tar reading

struct TarReader::Impl {
  ReadFunc src;
  struct archive* a = nullptr;
  std::unique_ptr<char[]> buf;  // left uninitialised: the source fills it
  size_t buf_size = 0;
  Error src_err;  // the source's own failure, reported instead of the library's
  ~Impl() {
    if (a) archive_read_free(a);
  }
  static la_ssize_t ReadCb(struct archive* a, void* data, const void** out) {
    auto* self = static_cast<Impl*>(data);
    auto n = self->src(self->buf.get(), self->buf_size);
    if (!n) {
      self->src_err = n.error();
      archive_set_error(a, EIO, "%s", n.error().Message().c_str());
      return -1;
    }
    *out = self->buf.get();
    return static_cast<la_ssize_t>(*n);
  }
  Error LastError() const {
    if (src_err) return src_err;
    const char* s = archive_error_string(a);
    return Error::New(s ? s : "unknown tar read error");
  }
};

TarReader::TarReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TarReader::~TarReader() = default;

Result<std::unique_ptr<TarReader>> TarReader::New(ReadFunc src, Options options) {
  auto impl = std::make_unique<Impl>();
  impl->src = std::move(src);
  impl->buf_size = options.read_size ? options.read_size : kCopyBuf;
  impl->buf.reset(new char[impl->buf_size]);
  impl->a = archive_read_new();
  if (!impl->a) return Fail(Error::New("cannot allocate the tar reader"));
  archive_read_support_format_tar(impl->a);
  if (options.gzip) {
    archive_read_support_filter_gzip(impl->a);
  } else {
    archive_read_support_filter_none(impl->a);
  }
  if (archive_read_open(impl->a, impl.get(), nullptr, &Impl::ReadCb, nullptr) != ARCHIVE_OK) {
    return Fail(impl->LastError());
  }
  return std::unique_ptr<TarReader>(new TarReader(std::move(impl)));
}

Result<std::optional<TarEntry>> TarReader::Next() {
  struct archive_entry* entry = nullptr;
  int r = archive_read_next_header(impl_->a, &entry);
  if (r == ARCHIVE_EOF) return std::optional<TarEntry>();
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Fail(impl_->LastError());
  TarEntry e;
  const char* name = archive_entry_pathname(entry);
  e.name = name ? name : "";
  e.mode = static_cast<uint32_t>(archive_entry_perm(entry));
  e.size = archive_entry_size(entry);
  e.mtime = archive_entry_mtime(entry);
  if (const char* hl = archive_entry_hardlink(entry)) {
    e.typeflag = '1';
    e.linkname = hl;
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG: e.typeflag = '0'; break;
      case AE_IFLNK: e.typeflag = '2'; break;
      case AE_IFCHR: e.typeflag = '3'; break;
      case AE_IFBLK: e.typeflag = '4'; break;
      case AE_IFDIR: e.typeflag = '5'; break;
      case AE_IFIFO: e.typeflag = '6'; break;
      default: e.typeflag = '?'; break;
    }
    if (const char* sl = archive_entry_symlink(entry)) e.linkname = sl;
  }
  return std::optional<TarEntry>(std::move(e));
}

Result<size_t> TarReader::Read(char* buf, size_t n) {
  la_ssize_t r = archive_read_data(impl_->a, buf, n);
  if (r < 0) return Fail(impl_->LastError());
  return static_cast<size_t>(r);
}

}  // namespace nerith::utils
