#include "pkg/services/tarvo-cli/cmd/build_from_local.h"

#include <stdlib.h>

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
  // When no scratch directory can be made the tar goes to "export" in the
  // working directory.
  const std::string tempDir = fs::MkdirTemp().value_or("");
  const std::string tarPath = fs::Join(tempDir, "export");
  logging::Info("compressing export");
  if (auto err = utils::TarCompressDirectory(fsys, ctx.LocalPath, tarPath, false)) return err;
  if (auto err = utils::MoveFile(fsys, tarPath, ctx.OutFile)) return err;
  // The scratch directory is empty now; do not leave one behind per run.
  if (!tempDir.empty()) fsys.Remove(tempDir);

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
