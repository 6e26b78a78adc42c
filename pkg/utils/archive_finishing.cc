#include "pkg/utils/archive_finishing.h"

#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "platform/logging/logger.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/archive.h"
#include "pkg/utils/cleanup.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/process.h"
#include "pkg/utils/signing.h"

namespace nerith::utils {
namespace {

std::string TrimExt(const std::string& base) { return base.substr(0, base.size() - fs::Ext(base).size()); }

}  // namespace

Error PrepareOutputFolder(const ArchiveFinishingOptions& ctx) {
  auto& fsys = fs::FS();
  const std::string d = fs::Dir(ctx.OutFile);
  auto fail = [&](const Error& cause) { return Error::Wrap(fmt::format("cannot write the output folder {}", d), cause); };
  if (!fsys.Lstat(d)) {
    if (auto made = MakeOutputFolder(fsys, d); !made) return fail(made.error());
  }
  auto probe = fs::CreateTemp(d, ".nerith-edge-probe-", 0600);
  if (!probe) return fail(probe.error());
  if (auto e = fsys.Remove(*probe)) return fail(e);
  return {};
}

Result<std::string> createTarFile(const std::string& suffix, const std::string& kind, const ArchiveFinishingOptions& ctx,
                                  bool* dir_made) {
  auto& fsys = fs::FS();
  const std::string d = fs::Dir(ctx.OutFile);
  const std::string b = fs::Base(ctx.OutFile);
  const std::string archive_dir = fmt::format("{}/content-{}", d, suffix);
  // A directory this run makes goes again when the run fails with it empty;
  // an existing one, with what earlier runs left in it, is reused as it is.
  auto made_dirs = MakeOutputFolder(fsys, archive_dir);
  if (!made_dirs) return Fail(made_dirs.error());
  if (dir_made) *dir_made = !made_dirs->empty();

  const std::string tar_name = fmt::format("{}-{}-{}.tar", kind, b, suffix);
  const std::string final_path = fs::Join(archive_dir, tar_name);
  // The archive is written under a temporary name beside its final one and
  // takes that name only once it is whole.
  auto tar = PartialOutput::Create(fsys, final_path);
  if (!tar) return Fail(tar.error());
  const std::string src = kind == "app" ? fs::Join(ctx.ContentDirPath, "app") : ctx.ContentDirPath;

  logging::Info("compressing export from  ", src);
  logging::Info("compressing export at ", tar->path());
  // A tar that createZstFiles compresses next is made with its compressed
  // form in one pass; an app archive moves on uncompressed.
  auto made = OnePassTar::Write(fsys, src, *tar, true, ctx.ZstCompress && kind != "app");
  if (!made) return Fail(made.error());
  logging::Info("contentTarName ", final_path);
  // A signature beside the name is an earlier archive's (this run signs only
  // after): the folder is to hold the new archive's signature or none. An
  // archive for an image goes again, and the signature is not this run's.
  if (!ctx.ISO) {
    if (auto e = RemoveStaleSignature(final_path)) return Fail(e);
  }
  if (auto e = tar->Commit()) {
    logging::Error(e, "Failed to rename export file");
    return Fail(e);
  }
  if (auto e = made->Settle()) return Fail(e);
  if (kind == "app") {
    if (auto e = copyFile(final_path, fs::Join(ctx.ContentDirPath, tar_name))) {
      logging::Error(e, "Failed to copy app export file");
      return Fail(e);
    }
    (void)fsys.Remove(final_path);
  }
  logging::Info("tarvo content compressed");
  return final_path;
}

Result<std::string> createTarFiles(const std::string& suffix, const ArchiveFinishingOptions& ctx, bool* dir_made) {
  auto r = createTarFile(suffix, "core", ctx, dir_made);
  if (!r) logging::Error(r.error(), "Failed to rename export file");
  return r;
}

Result<std::string> createZstFiles(const std::string& tar_path, const ArchiveFinishingOptions& ctx) {
  if (!ctx.ZstCompress) return std::string();
  auto r = ZstCompressFile(fs::FS(), tar_path);
  if (!r) {
    logging::Error(r.error(), "Failed to create zst file");
    return r;
  }
  logging::Infof("zst file created successfully {}", *r);
  return r;
}

Error createIsoFiles(const std::string& archive_path, const ArchiveFinishingOptions& ctx, Error* sign_error) {
  if (!ctx.ISO) return {};
  logging::Infof("converting {} file to iso ", archive_path);
  const std::string d = fs::Dir(ctx.OutFile);
  const std::string iso_path = fs::Join(d, TrimExt(fs::Base(archive_path)) + ".iso");
  logging::Info("Creating iso from content");
  if (auto e = GenerateIsoFromContent(archive_path, fs::Dir(archive_path), iso_path)) {
    logging::Errorf("Failed to create iso file {}", e);
    // The archive stays: a signature beside it does not vouch for it.
    (void)RemoveStaleSignature(archive_path);
    return e;
  }
  // The archive directory goes away next: sign the archive now, beside the
  // image. The outcome is the signing step's to report; the image stays.
  if (!ctx.PrivateKey.empty()) {
    Error e = generateSignatureHash(archive_path, ctx.PrivateKey, d);
    if (sign_error) *sign_error = e ? e.WithDetail(UnsignedFile{iso_path}) : Error();
  }
  // The archive was the image's input: it goes, then the folder when this
  // run made it and nothing else is left in it. Whatever else the folder
  // holds, an earlier signature included, is not this run's and stays.
  auto& fsys = fs::FS();
  const std::string archive_dir = fs::Dir(archive_path);
  (void)fsys.Remove(archive_path);
  if (ctx.ArchiveDirMade) (void)fsys.Remove(archive_dir);
  return {};
}

Error GenerateIsoFromContent(const std::string& archive_path, const std::string& /*source_dir*/,
                             const std::string& iso_path) {
  // The ISO tool writes under a temporary name; the image takes its name
  // once the tool has finished it.
  auto iso = PartialOutput::Create(fs::FS(), iso_path);
  if (!iso) return iso.error();
  Command cmd{"mkisofs",
              {"-output", iso->path(), "-volid", "tarvocontent", "-joliet", "-rock", "-allow-limited-size",
               archive_path},
              {}};
  auto r = StreamingOutput(cmd);
  if (r.err) return r.err;
  // The signature beside the image is signed after it: one there now is an
  // earlier run's.
  if (auto e = RemoveStaleSignature(iso_path)) return e;
  if (auto e = iso->Commit()) return e;
  logging::Info("ISO file created successfully");
  return {};
}

Error copyFile(const std::string& src, const std::string& dst) {
  auto& fsys = fs::FS();
  auto st = fsys.Stat(src);
  if (!st) return st.error();
  if (!st->IsRegular()) return Error::Format("{} is not a regular file", src);
  auto in = fsys.Open(fs::Clean(src));
  if (!in) return in.error();
  auto out = fsys.Create(fs::Clean(dst));
  if (!out) return out.error();
  std::vector<char> buf(1 << 20);
  Error err;
  for (;;) {
    auto n = (*in)->Read(buf.data(), buf.size());
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    if ((err = (*out)->Write(std::string_view(buf.data(), *n)))) break;
  }
  (*in)->Close();
  if (auto e = (*out)->Close(); !err) err = e;
  return err;
}

}  // namespace nerith::utils
