// `build`: the flags, the checks before the run, the command context and the
// order of the build's jobs.

#include "pkg/services/tarvo-cli/cmd/build.h"

#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/build_content.h"
#include "pkg/services/tarvo-cli/cmd/build_handler.h"
#include "pkg/services/tarvo-cli/cmd/build_prerequisites.h"
#include "pkg/services/tarvo-cli/cmd/build_profiles.h"
#include "pkg/services/tarvo-cli/cmd/build_steps.h"
#include "pkg/services/tarvo-cli/cmd/commands.h"
#include "pkg/services/tarvo-cli/cmd/root.h"
#include "pkg/services/tarvo-cli/cmd/shared_flags.h"
#include "pkg/utils/cleanup.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/signing.h"
#include "platform/logging/logger.h"

namespace nerith::cmd {

BuildFlags& buildFlags() {
  static BuildFlags f;
  return f;
}

cli::Command& BuildCmd() {
  static cli::Command c("build");
  return c;
}

namespace {

// A build from cluster profiles writes its metadata document where a
// document may already stand: one of an earlier --metadata-only run, or one
// the operator named with --metadata-file. Such a document is not this run's
// to replace and then remove: the run stops before its first download. A
// device, pipe or socket at the path (/dev/stdout) cannot hold a document
// that the content build reads back and then removes.
Error refuseStandingMetadata(const std::string& path) {
  if (!fs::OSFS().Lstat(path)) return {};
  return metadataPathTaken(path);
}

// A cluster definition that is signed is read back and gets its signature
// beside it: one that goes into a device, a pipe or this run's own standard
// output or error cannot be. The run stops before its first job.
Error refuseUnsignableDefinition(const TarvoCliContext& ctx) {
  if (ctx.PrivateKey.empty() || ctx.ClusterDefinitionProfilesIDs.empty()) return {};
  const std::string path = utils::ClusterDefinitionFile(ctx.ClusterDefinitionOutfile, ctx.ClusterDefinitionName);
  if (!utils::WrittenInto(fs::OSFS(), path)) return {};
  return Error::Format("cluster definition file {} is not a regular file: only a build without --private-key writes "
                       "the definition into it",
                       path);
}

}  // namespace

void validateFlags(cli::Command& cmd) {
  cmd.VisitAllFlags([&](cli::Flag& f) {
    if (f.Kind() == cli::FlagKind::String && f.Value().starts_with("--"))
      fatalWithUsage(BuildCmd(), fmt::format("Error: Invalid value for --{}, it seems another flag was provided as a value.",
                                             f.Name()));
  });
}

namespace {

// Those of the flags a build from the platform needs that are empty, as
// "--api-key, --project-id".
std::string missingBuildFlags() {
  const auto& f = buildFlags();
  std::string names;
  for (const auto& [name, value] :
       {std::pair{"--api-key", &f.apiKey}, {"--project-id", &f.projectId}, {"--nerith-endpoint", &f.nerithEndpoint}}) {
    if (value->empty()) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

}  // namespace

void preRunBuild(cli::Command& cmd, const cli::Args&) {
  if (sharedBuildFlags().iso) {
    if (auto err = checkPrerequisitesForBuildCommand()) logging::Fatal(err.Message());
  }
  validateFlags(cmd);
}

std::optional<TarvoCliContext> CreateTarvoCliContextForBuildCmd() {
  auto& f = buildFlags();
  auto& s = sharedBuildFlags();
  TarvoCliContext ctx;
  ctx.LocalPath = s.localDir;
  ctx.MetadataFilePath = f.metadataFile.empty() ? f.metadataOutFile : f.metadataFile;
  ctx.PrivateKey = f.privateKey;
  ctx.ApiKey = f.apiKey;
  ctx.ClusterId = f.clusterId;
  ctx.NerithEndpoint = f.nerithEndpoint;
  ctx.CredsFilePath = f.credFilePath;
  ctx.ProjectId = f.projectId;
  ctx.ClusterProfileIds = f.clusterProfileIds;
  ctx.OutFile = s.outFile;
  ctx.ArchType = f.arch;
  ctx.ClusterDefinitionProfilesIDs = f.clusterDefinitionProfileIds;
  ctx.ClusterDefinitionName = f.clusterDefinitionName;
  ctx.CloudType = f.cloudType;
  ctx.ClusterDefinitionOutfile = f.clusterDefinitionOutfile;
  ctx.Metadata = f.metadataOnly;
  ctx.Insecure = f.insecure;
  ctx.FipsEnabled = f.fips;
  ctx.ZstCompress = s.zst;
  ctx.ISO = s.iso;
  ctx.Debug = rootFlags().debug;
  ctx.Trace = rootFlags().trace;
  ctx.BuildFromMetadata = f.buildFromMetadata;
  if (ctx.BuildFromMetadata) return ctx;
  if (f.apiKey.empty()) return std::nullopt;
  if (f.nerithEndpoint.empty() || f.projectId.empty()) return std::nullopt;
  std::string host = f.nerithEndpoint;
  if (host.starts_with("http://")) host.erase(0, 7);
  if (host.starts_with("https://")) host.erase(0, 8);
  f.nerithEndpoint = host;
  ctx.OstrelHandler = NewBuildHandler({.host = host, .insecure = f.insecure, .apiKey = f.apiKey, .projectId = f.projectId});
  return ctx;
}

namespace {

// The fatal text of a requested signature that could not be made: the cause,
// and where the unsigned archive stays.
Error unsignedArchiveError(const Error& err) {
  const auto* file = err.Detail<utils::UnsignedFile>();
  if (!file || file->path.empty()) return err;
  return Error::WithCause(fmt::format("{}; the unsigned archive stays at {}", err, file->path), err);
}

}  // namespace

Error buildImage(TarvoCliContext ctx) {
  if (auto err = refuseUnsignableDefinition(ctx)) return err;
  bool jobDone = false;
  if (ctx.BuildFromMetadata) {
    // The document is the operator's: it stays.
    if (auto err = buildImageFromMetadata(ctx)) {
      logging::Error(err, "failed to create content from metadata");
      return err;
    }
    jobDone = true;
  } else if (!ctx.ClusterProfileIds.empty()) {
    // With --metadata-only the document is what was asked for, and it
    // replaces one standing there.
    if (!ctx.Metadata) {
      if (auto err = refuseStandingMetadata(ctx.MetadataFilePath)) return err;
    }
    if (auto err = buildTarvoContentFromClusterProfiles(ctx)) {
      logging::Error(err, "failed to process clusterProfile for content creation");
      return err;
    }
    if (!ctx.Metadata) {
      if (auto err = buildImageFromMetadata(ctx)) {
        logging::Error(err, "failed to create content from metadata");
        releaseMetadataDocument(false);  // left for a build from it
        return err;
      }
      // This run wrote the document; it goes with the build.
      releaseMetadataDocument(true);
    } else {
      releaseWorkingDirectory(false);  // the packs stay for a later build
    }
    jobDone = true;
  }
  auto& steps = buildSteps();
  if (!ctx.ClusterId.empty()) {
    jobDone = true;
    if (auto err = steps.DownloadClusterExport(ctx)) {
      logging::Error(err, "failed to process cluster for content creation");
      return err;
    }
  }
  if (!ctx.ClusterDefinitionProfilesIDs.empty()) {
    if (ctx.ClusterDefinitionName.empty()) ctx.ClusterDefinitionName = "cluster-definition";
    if (auto err = steps.buildTarvoClusterDefinition(ctx)) return err;
    jobDone = true;
  }
  // A signature that was asked for and cannot be made fails the run; what was
  // built stays.
  if (auto err = steps.signClusterContent(ctx)) {
    logging::Error(err, "failed to sign content");
    return unsignedArchiveError(err);
  }
  if (!jobDone) fatalWithUsage(BuildCmd(), "not enough arguments provided");
  return {};
}

void runBuild(cli::Command&, const cli::Args&) {
  logging::Info("getting ostrel export for build");
  auto ctx = CreateTarvoCliContextForBuildCmd();
  if (!ctx) fatalWithUsage(BuildCmd(), "required arguments missing: " + missingBuildFlags());
  logging::Info("building content");
  if (auto err = buildImage(*ctx)) logging::Fatal(err.Message());
  utils::UnlockDirectories();
}

void initBuild() {
  auto& c = BuildCmd();
  auto& f = buildFlags();
  auto& s = sharedBuildFlags();
  c.short_desc = "Build the content";
  c.long_desc =
      "Builds the content bundle based on the profile . As an example\n"
      "Example:\n"
      "./nerith-edge build --api-key XXXXXXXXXXXXXXXX= --project-id XXXXXXXXXXXXXXXXXXXXXXXX "
      "--cluster-profile-ids XXXXXXXXXXXXXXXXXXXXXXXX,XXXXXXXXXXXXXXXXXXXXXXXX "
      "--nerith-endpoint \"api.nerith.example.com\" --outfile \ncontent";
  c.pre_run = preRunBuild;
  c.run = runBuild;
  auto& fl = c.Flags();
  fl.StringVar(&s.outFile, "outfile", "o", "tarvo-content", "(Optional) output file name");
  fl.StringVar(&s.localDir, "local-dir", "", "", "(Optional) local dir path where content is located");
  fl.StringVar(&f.apiKey, "api-key", "", "",
               "(Required) api-key to authenticate with ostrel,Not needed in build-from-metadata")
      .env = "TARVO_EDGE_API_KEY";
  fl.StringVar(&f.privateKey, "private-key", "", "", "(Optional) private-key to sign the content");
  fl.BoolVar(&s.zst, "zst", "", true, "(Optional) create zst file from content");
  fl.BoolVar(&s.iso, "iso", "", false, "(Optional) path to create iso file for content");
  fl.BoolVar(&f.metadataOnly, "metadata-only", "", false, "(Optional) create metadata file from content");
  fl.StringVar(&f.metadataOutFile, "metadata-out-file", "", "content-metadata.json", "(Optional) metadata output file");
  fl.BoolVar(&f.buildFromMetadata, "build-from-metadata", "", false, "(Optional) create content from metadata");
  fl.StringVar(&f.metadataFile, "metadata-file", "", "", "(Optional) path where metadata file is present");
  fl.StringVar(&f.clusterProfileIds, "cluster-profile-ids", "", "",
               "(Optional) comma-separated profile Ids used to generate content");
  fl.StringVar(&f.clusterId, "cluster-id", "", "", "(Optional) Required only if exporting cluster");
  fl.StringVar(&f.projectId, "project-id", "", "", "(Required) project-id, where profile or cluster is created");
  fl.StringVar(&f.nerithEndpoint, "nerith-endpoint", "", "", "(Required) Url for nerith-endpoint");
  fl.StringVar(&f.credFilePath, "cred-file-path", "", "", "(Optional) credentials file path for private registries");
  fl.BoolVar(&f.insecure, "insecure", "", false, "(Optional) allow pulling image from insecure registries");
  fl.StringVar(&f.format, "format", "", "tarvo", "(Optional) accepted formats [zarf,tarvo]");
  fl.BoolVar(&f.fips, "fips", "", false, "(Optional)");
  fl.BoolVar(&f.includeNerithContent, "include-nerith-content", "", false, "(Optional)");
  fl.BoolVar(&f.includeCoreImagesOnly, "include-core-images-only", "", false,
             "(Optional) include only core images and excludes day2 images like velero, node-agent etc.");
  fl.StringVar(&f.arch, "arch", "", "amd64", "arch amd64/arm64 for images to pull");
  fl.StringVar(&f.clusterDefinitionName, "cluster-definition-name", "", "",
               "(Optional) cluster name for the downloaded cluster definition");
  fl.StringVar(&f.clusterDefinitionProfileIds, "cluster-definition-profile-ids", "", "",
               "(Optional) comma separated profile Ids to be included in the downloaded cluster definition");
  fl.StringVar(&f.cloudType, "cloud-type", "", "",
               "(Optional) cloud type for cluster definition, defaults to 'edge-native'");
  fl.StringVar(&f.clusterDefinitionOutfile, "cluster-definition-outfile", "", "",
               "(Optional) output file path for saving cluster definition, eg: /tmp/cluster-definition.tgz");
  RootCmd().AddCommand(c);
}

}  // namespace nerith::cmd
