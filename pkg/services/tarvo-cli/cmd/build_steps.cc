#include "pkg/services/tarvo-cli/cmd/build_steps.h"

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/build_cluster.h"
#include "pkg/utils/archive.h"
#include "pkg/utils/archive_finishing.h"
#include "pkg/utils/signing.h"

namespace nerith::cmd {

namespace {

utils::ArchiveFinishingOptions finishing(const TarvoCliContext& ctx) {
  utils::ArchiveFinishingOptions o;
  o.ContentDirPath = ctx.ContentDirPath;
  o.OutFile = ctx.OutFile;
  o.ZstCompress = ctx.ZstCompress;
  o.ISO = ctx.ISO;
  // With --iso the archive directory is gone before the signing step runs,
  // so the ISO step signs the archive itself.
  if (ctx.ISO) o.PrivateKey = ctx.PrivateKey;
  o.ArchiveDirMade = ctx.ArchiveDirMade;
  return o;
}

BuildSteps defaultSteps() {
  BuildSteps s;
  s.prepareOutputFolder = [](const TarvoCliContext& ctx) { return utils::PrepareOutputFolder(finishing(ctx)); };
  s.createTarFiles = [](const std::string& suffix, TarvoCliContext& ctx) {
    return utils::createTarFiles(suffix, finishing(ctx), &ctx.ArchiveDirMade);
  };
  s.createZstFiles = [](const std::string& tar, const TarvoCliContext& ctx) {
    return utils::createZstFiles(tar, finishing(ctx));
  };
  s.createIsoFiles = [](const std::string& archive, TarvoCliContext& ctx) {
    return utils::createIsoFiles(archive, finishing(ctx), &ctx.ContentSignatureError);
  };
  s.copyFile = [](const std::string& src, const std::string& dst) { return utils::copyFile(src, dst); };
  s.CreateTarAndCleanup = [](const std::string& src, const std::string& tar) {
    return utils::CreateTarAndCleanup(fs::FS(), src, tar);
  };
  s.CreateHashFile = [](const std::string& path, const std::string& suffix) {
    return utils::CreateHashFile(fs::FS(), path, utils::NewSha256(), suffix);
  };
  s.signClusterContent = [](TarvoCliContext ctx) -> Error {
    utils::SigningOptions o;
    o.PrivateKey = ctx.PrivateKey;
    o.ClusterProfileIds = ctx.ClusterProfileIds;
    o.SourceArchiveFile = ctx.SourceArchiveFile;
    o.ClusterDefinitionProfilesIDs = ctx.ClusterDefinitionProfilesIDs;
    o.ClusterDefinitionOutfile = ctx.ClusterDefinitionOutfile;
    o.ClusterDefinitionName = ctx.ClusterDefinitionName;
    o.ContentSignedByIsoStep = ctx.ISO && !ctx.SourceArchiveFile.empty();
    o.IsoStepOutcome = ctx.ContentSignatureError;
    return utils::signClusterContent(o);
  };
  s.DownloadClusterExport = [](TarvoCliContext ctx) { return DownloadClusterExport(std::move(ctx)); };
  s.buildTarvoClusterDefinition = [](TarvoCliContext ctx) { return buildTarvoClusterDefinition(std::move(ctx)); };
  return s;
}

}  // namespace

BuildSteps& buildSteps() {
  static BuildSteps s = defaultSteps();
  return s;
}

}  // namespace nerith::cmd
