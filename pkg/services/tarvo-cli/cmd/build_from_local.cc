#include "pkg/services/tarvo-cli/cmd/build_from_local.h"

#include <vector>

#include "platform/cli/cli.h"
#include "platform/logging/logger.h"
#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/build_prerequisites.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/services/tarvo-cli/cmd/shared_flags.h"
#include "pkg/utils/archive.h"
#include "pkg/utils/archive_finishing.h"
#include "pkg/utils/file_utils.h"

namespace nerith::cmd {
namespace {

cli::Command& BuildFromLocalCmd() {
  static cli::Command c("build-from-local");
  return c;
}

std::string trimExt(const std::string& base) { return base.substr(0, base.size() - fs::Ext(base).size()); }

}  // namespace

Error buildImageFromLocal(const BuildFromLocalContext& ctx) {
  auto& fsys = fs::FS();
  // An output that is not a file of its own (a device, a pipe, this run's
  // standard output or error) takes the tar as it is written and gives
  // nothing back: it is never read back, removed, nor given a file beside it.
  // Compressing and wrapping into an ISO image would do all three.
  if ((ctx.ZstCompress || ctx.ISO) && utils::WrittenInto(fsys, ctx.OutFile))
    return Error::Format("output {} is not a regular file: only --zst=false without --iso writes the tar into it",
                         ctx.OutFile);
  // The tar is written under a temporary name beside <out> and takes that
  // name once whole: a failed or interrupted run leaves neither a cut <out>
  // nor a scratch directory behind, nor a folder made for <out>.
  if (auto made = utils::MakeOutputFolder(fsys, fs::Dir(ctx.OutFile)); !made) {
    logging::Errorf("Failed to create directory {}", made.error());
    return made.error();
  }
  auto tar = utils::PartialOutput::Create(fsys, ctx.OutFile);
  if (!tar) {
    logging::Error(tar.error(), "Failed to create file");
    return tar.error();
  }
  logging::Info("compressing export");
  // The tar and, when it is to be compressed, its compressed form in one pass.
  auto made = utils::OnePassTar::Write(fsys, ctx.LocalPath, *tar, false, ctx.ZstCompress);
  if (!made) return made.error();
  if (auto err = tar->Commit()) return err;
  if (auto err = made->Settle()) return err;

  std::string contentPath = ctx.OutFile;
  if (ctx.ZstCompress) {
    auto zst = utils::ZstCompressFile(fsys, contentPath);
    if (!zst) {
      logging::Error(zst.error(), "Failed to create zst file");
      return zst.error();
    }
    contentPath = *zst;
  }
  if (!ctx.ISO) return {};
  logging::Info("Creating iso from content");
  const std::string isoPath = fs::Join(fs::Dir(ctx.OutFile), trimExt(fs::Base(contentPath)) + ".iso");
  logging::Info("Creating iso from content");
  return utils::GenerateIsoFromContent(contentPath, ctx.LocalPath, isoPath);
}

void initBuildFromLocal() {
  auto& c = BuildFromLocalCmd();
  auto& flags = sharedBuildFlags();
  c.pre_run = [](cli::Command&, const cli::Args&) {
    if (sharedBuildFlags().iso) {
      if (auto err = checkPrerequisitesForBuildCommand()) logging::Fatal(err.Message());
    }
  };
  c.run = [](cli::Command&, const cli::Args&) {
    logging::Info("getting ostrel export for build");
    const auto& f = sharedBuildFlags();
    BuildFromLocalContext ctx;
    ctx.LocalPath = f.localDir;
    ctx.OutFile = f.outFile;
    ctx.ZstCompress = f.zst;
    ctx.ISO = f.iso;
    ctx.Debug = rootFlags().debug;
    ctx.Trace = rootFlags().trace;
    if (auto err = buildImageFromLocal(ctx)) logging::Fatal(err.Message());
  };
  c.Flags().StringVar(&flags.localDir, "local-dir", "", "", "local dir path where content is located");
  c.Flags().StringVar(&flags.outFile, "outfile", "o", "tarvo-content", "output file name");
  c.Flags().BoolVar(&flags.zst, "zst", "", false, "create zst file from content");
  c.Flags().BoolVar(&flags.iso, "iso", "", false, "path to create iso file for content");
  // `build` registers --zst on the same variable later with the default true,
  // which is the default in force for both commands; keep it so until then.
  flags.zst = true;
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
