#include "cmd/nerith-edge-cli/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/utils/cleanup.h"
#include "pkg/utils/image_tool_path.h"
#include "platform/logging/logger.h"

namespace nerith::entry {

namespace {

constexpr const char* kBinaryName = "cosign";

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string MD5Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Hex(md, len);
}

}  // namespace

Result<std::string_view> ReadEmbeddedFile(EmbeddedFiles files, std::string_view name) {
  for (auto& f : files) {
    if (f.name == name) return f.data;
  }
  return Fail(Error::Format("open {}: file does not exist", name).WithKind(std::string(fs::kNotExist)));
}

Result<std::string> getMD5Checksum(const std::string& path) {
  auto file = fs::OSFS().Open(path);
  if (!file) return Fail(file.error());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  std::string buf(1 << 16, '\0');
  while (true) {
    auto n = (*file)->Read(buf.data(), buf.size());
    if (!n) {
      (*file)->Close();
      return Fail(n.error());
    }
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *n);
  }
  (*file)->Close();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  return Hex(md, len);
}

namespace {

// True when `path` exists with the digest `want`.
bool SameDigest(const std::string& path, const std::string& want) {
  auto info = fs::OSFS().Stat(path);
  if (!info && info.error().Is(fs::kNotExist)) return false;
  auto have = getMD5Checksum(path);
  if (!have) {
    logging::Error(have.error(), "Error getting checksum for tmp binary");
    return false;
  }
  // A differing file is not removed here: the write below renames the new
  // file over it in one step, so another run about to start the image tool
  // never finds the path missing.
  return *have == want;
}

}  // namespace

bool isBinaryExistAndSame(const std::string& path, std::string_view content) {
  return SameDigest(path, MD5Hex(content));
}

Error ensureBinaryExists(EmbeddedFiles files) {
  // The tool runs from a directory only this user can reach.
  if (auto e = utils::EnsureImageToolDir()) {
    logging::Error(e, "Failed to prepare the image tool directory");
    return Error::Format("error: {}", e);
  }
  auto data = ReadEmbeddedFile(files, std::string("binary/") + kBinaryName);
  if (!data) {
    logging::Error(data.error(), "Failed to find cosign binary");
    return Error::Format("error: {}", data.error());
  }
  // The file is named after the digest of the embedded bytes: a run of
  // another build beside this one has a name of its own, so neither writes
  // over the tool the other is about to run. A file of this name that
  // stands is still checked, never trusted for its name.
  const std::string digest = MD5Hex(*data);
  const std::string target = fs::Join(utils::ImageToolDir(), utils::ImageToolFileName(digest));
  if (SameDigest(target, digest)) {
    utils::SetImageToolDigest(digest);
    return {};
  }
  // Written beside the target and renamed over it, so that a concurrent run
  // never executes or digests a half-written file.
  std::string partial = fmt::format("{}.partial-{}", target, ::getpid());
  uint64_t pending = utils::RemoveOnExit(partial);
  Error e = fs::OSFS().WriteFile(partial, *data, 0755);
  if (!e) e = fs::OSFS().Rename(partial, target);
  utils::ForgetRemoval(pending);
  if (e) {
    fs::OSFS().Remove(partial);
    logging::Error(e, fmt::format("Failed to write cosign binary at path {}", target));
    return Error::Format("error: {}", e);
  }
  utils::SetImageToolDigest(digest);
  return {};
}

int Main(const std::vector<std::string>& args, EmbeddedFiles files) {
  // Fatal errors and SIGHUP, SIGINT, SIGPIPE and SIGTERM end the run through
  // its clean-up.
  utils::InstallExitHandling();
  if (ensureBinaryExists(files)) return utils::EndOfRun(1);
  installChartHandler();
  return utils::EndOfRun(cmd::Execute(args));
}

}  // namespace nerith::entry
