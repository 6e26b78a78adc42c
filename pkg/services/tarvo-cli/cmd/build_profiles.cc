// The metadata document of a build from cluster profiles: each profile's
// export archive streamed from the platform and read, then the build-wide
// images added, then the document written.

#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ostapi/models/edge.h"
#include "pkg/export/cluster_export.h"
#include "pkg/export/stream_helpers.h"
#include "pkg/fs/fs.h"
#include "pkg/services/tarvo-cli/cmd/build.h"
#include "pkg/services/tarvo-cli/cmd/build_content.h"
#include "pkg/services/tarvo-cli/cmd/build_profiles.h"
#include "pkg/utils/cleanup.h"
#include "pkg/utils/file_utils.h"
#include "pkg/version/version.h"
#include "platform/http/io.h"
#include "platform/json/json.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::cmd {

namespace {

constexpr const char* kMakerRegistry = "registry.nerith-edge.example/nerith-images";
constexpr const char* kMakerRegistryHost = "registry.nerith-edge.example";
constexpr const char* kMakerRegionalRegistryHost = "eu.registry.nerith-edge.example";
constexpr const char* kMakerPublicRegistry = "public.nerith-edge.example";
constexpr const char* kK8sRegistryHost = "registry.k8s.io";
constexpr const char* kK8sFormerRegistryHost = "k8s.gcr.io";

std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t c = s.find(',', pos);
    out.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return out;
}

// The reading ends of profile downloads stay alive for the rest of the
// process: a download task may still be writing the bytes after the tar end.
std::vector<std::shared_ptr<http::PipeReader>>& keptReaders() {
  static auto* v = new std::vector<std::shared_ptr<http::PipeReader>>();
  return *v;
}

}  // namespace

const std::vector<std::string>& BuiltInCoreImages() {
  static const std::vector<std::string> list = [] {
    std::string m = kMakerRegistry;
    return std::vector<std::string>{
        m + "/edge/goharbor/harbor-db:v2.9.0",
        m + "/edge/goharbor/redis-photon:v2.9.0",
        m + "/edge/goharbor/harbor-core:v2.9.0",
        m + "/edge/goharbor/harbor-jobservice:v2.9.0",
        m + "/edge/goharbor/harbor-portal:v2.9.0",
        m + "/edge/goharbor/harbor-registryctl:v2.9.0",
        m + "/edge/goharbor/nginx-photon:v2.9.0",
        m + "/edge/goharbor/registry-photon:v2.9.0",
        m + "/edge/goharbor/trivy-adapter-photon:v2.9.0",
        m + "/k8s/edge/kube-vip:v0.6.3_tarvo_1.3",
        std::string(kMakerPublicRegistry) + "/library/debian:latest",
        m + "/edge/goharbor/harbor-exporter:v2.9.0",
        std::string(kK8sFormerRegistryHost) + "/pause:3.1",
        m + "/third-party/ubuntu:22.04",
        m + "/edge/system-upgrade-controller:v0.11.12_tarvo",
    };
  }();
  return list;
}

std::string ServiceImageFilter(bool coreOnly) {
  struct Alt {
    std::string text;
    bool core;
  };
  std::string k8s = kK8sRegistryHost, former = kK8sFormerRegistryHost, maker = kMakerRegistry;
  const std::vector<Alt> alts = {
      {".*.tarvo-drive.*", true},
      {".*.cluster-management-agent.*", true},
      {".*.edge-agent.*", true},
      {k8s + ".*.snapshot-controller.*", true},
      {k8s + ".*.snapshot-validation-webhook.*", true},
      {".*.tarvo-sbom.*", false},
      {".*.tarvo-import-presetup.*", true},
      {".*.cert-manager-*.*", true},
      {".*.terraform.*", false},
      {".*.sonobuoy.*", false},
      {".*.systemd-logs.*", true},
      {former + ".*.coredns.*", true},
      {former + ".*.metrics-server.*", true},
      {".*.system-upgrade-controller.*", true},
      {".*.tarvo-tick.*", false},
      {".*.kube-vip.*", true},
      {".*.goharbor.*", true},
      {".*.init-upgrade.*", true},
      {".*.upgrade:.*", true},
      {".*.kubectl.*", true},
      {".*.metrics-server.*", true},
      {k8s + ".*.metrics-server.*", true},
      {".*.tarvo-fennic.*", true},
      {".*.kube-bench.*", false},
      {".*.gitleaks.*", false},
      {".*.tarvo-kubebench-k3s.*", false},
      {".*.cis-benchmark-configs.*", false},
      {".*.kube-hunter.*", false},
      {".*.kube-rbac-proxy.*", true},
      {".*.conformance.*", false},
      {".*.syft.*", false},
      {".*.velero.*", false},
      {".*.kube-rbac-proxy.*", false},  // listed again; the core-only form has it once
      {".*.ubuntu.*", true},
      {maker + "/library/debian:latest", true},
      {std::string(kMakerRegionalRegistryHost) + ".*", true},
      {kMakerRegistryHost, false},
      {".*.cert-renewal-init.*", true},
  };
  std::string out;
  for (const auto& a : alts) {
    if (coreOnly && !a.core) continue;
    if (!out.empty()) out += "|";
    out += a.text;
  }
  return out;
}

void addCoreImagesToContent(domain::ContentMetadata& md) {
  if (md.spec.clusterProfiles.empty()) return;
  auto& first = md.spec.clusterProfiles.front().content;
  for (const auto& ref : BuiltInCoreImages()) {
    logging::Debug("adding image: ", ref);
    first.images.push_back({.image = ref, .layer = "core"});
  }
}

void addProviderImageToContent(domain::ContentMetadata& md, const std::string& image) {
  if (image == "NA" || md.spec.clusterProfiles.empty()) return;
  logging::Debug("adding provider image: ", image);
  auto& first = md.spec.clusterProfiles.front().content;
  first.providerImage.image = image;
  first.images.push_back({.image = image, .layer = "app"});
}

void addAgentModeK8sImageToContent(domain::ContentMetadata& md, const std::string& image) {
  if (md.spec.clusterProfiles.empty()) return;
  logging::Debug("adding agent mode k8s image: ", image);
  auto& first = md.spec.clusterProfiles.front().content;
  first.agentModeK8sImage.image = image;
  first.images.push_back({.image = image, .layer = "app"});
}

void addAgentModeZorvikImageToContent(domain::ContentMetadata& md, const std::string& image) {
  if (md.spec.clusterProfiles.empty()) return;
  logging::Debug("adding agent mode zorvik image: ", image);
  md.spec.clusterProfiles.front().content.agentModeZorvikImage.image = image;
}

std::shared_ptr<io::Reader> DownloadClusterProfileExport(const std::string& id, TarvoCliContext ctx) {
  auto ends = http::Pipe();
  keptReaders().push_back(ends.reader);
  std::thread([id, handler = ctx.OstrelHandler, writer = ends.writer]() {
    Error err = handler ? handler->DownloadClusterProfilePacksFromCLi(id, *writer)
                        : Error::New("no platform handler");
    if (err) logging::Fatal("failed to download cluster Profile from nerith using CLI: ", err.Message());
    writer->Close();
  }).detach();
  return ends.reader;
}

Result<domain::ZorvikVersionInfo> getZorvikVersionInfo(const TarvoCliContext& ctx) {
  const std::string service = "zorvik";
  if (!ctx.OstrelHandler) return Fail(Error::New("no platform handler"));
  auto v = ctx.OstrelHandler->GetLatestServiceVersionCLI(service);
  if (!v) {
    logging::Errorf("Failed to get latest zorvik version: {}. {}", service, v.error());
    return Fail(v.error());
  }
  auto manifests = ctx.OstrelHandler->GetManifestsForCLI(service, v->Version, "images.yaml",
                                                         std::string(domain::kManifestActionResources));
  if (!manifests || manifests->empty()) {
    Error err = manifests ? Error() : manifests.error();
    logging::Errorf("Failed to get manifest of service: {} for version: {}. {}", service, v->Version,
                    err ? err.Message() : std::string());
    if (err) return Fail(err);
    return domain::ZorvikVersionInfo{};
  }
  domain::ZorvikVersionInfo info;
  if (auto err = domain::UnmarshalZorvikVersionInfoYaml(manifests->front().Content, info)) {
    logging::Errorf("Failed to parse manifest of service: {} for version: {}. {}", service, v->Version, err);
    return Fail(err);
  }
  logging::Infof("zorvik version: {}", v->Version);
  logging::Infof("agent mode version: {}", info.agentModeVersion);
  return info;
}

Result<std::vector<domain::Images>> getServiceImagesList(const std::string& version, domain::ContentMetadata& md,
                                                         TarvoCliContext ctx) {
  if (!ctx.OstrelHandler) return Fail(Error::New("no platform handler"));
  auto images = ctx.OstrelHandler->GetServiceImagesCLI(version, ctx.FipsEnabled);
  if (!images) {
    logging::Errorf("Failed to get Service Images {}", images.error());
    return Fail(images.error());
  }
  const std::string pattern = ServiceImageFilter(buildFlags().includeCoreImagesOnly);
  std::vector<domain::Images> result;
  for (const auto& rec : *images) {
    if (!rec) continue;
    const std::string& image = rec->image;
    RE2 filter(pattern);
    bool matched = RE2::PartialMatch(image, filter);
    if (image.find("edge/zorvik-agent-mode") != std::string::npos) addAgentModeZorvikImageToContent(md, image);
    if (!matched) {
      logging::Debug("Skipping image for connected case ", image);
      continue;
    }
    logging::Debug("image from service image ", image);
    if (image.find("zorvik") != std::string::npos || image.find("init-upgrade") != std::string::npos)
      result.push_back({.image = image, .layer = "core"});
    result.push_back({.image = image, .layer = "app"});
  }
  domain::ClusterProfile entry;
  entry.name = "ServiceImages";
  entry.content.images = result;
  md.spec.clusterProfiles.push_back(std::move(entry));
  return result;
}

namespace {

// The document of a build that writes it only to build the archive from it,
// and the folders made for it, the outermost first.
struct RunOwnMetadata {
  utils::ScopedRemoval document;
  std::vector<std::string> folders;
};
RunOwnMetadata& runOwnMetadata() {
  static auto* r = new RunOwnMetadata();
  return *r;
}

// True when the metadata document carries a credential: an address with
// user information, given with a scheme anywhere in its JSON text
// ("https://user:pass@host/...") or without one as an artifact source or
// chart repository ("user:pass@host:8080/..."). Such a document is written
// readable by its owner only.
bool holdsCredential(const domain::ContentMetadata& md, std::string_view document) {
  static const RE2 userInfo(R"([A-Za-z][A-Za-z0-9+.-]*://[^/?#\s"]*@)");
  if (RE2::PartialMatch(re2::StringPiece(document.data(), document.size()), userInfo)) return true;
  for (const auto& profile : md.spec.clusterProfiles) {
    for (const auto& a : profile.content.artifacts)
      if (logging::HostUserInfoLength(a.source) > 0) return true;
    for (const auto& c : profile.content.charts)
      if (logging::HostUserInfoLength(c.repo) > 0) return true;
  }
  return false;
}

// writeMetadata; with `runOwn` the document takes its name only where
// nothing stands, and from that moment it is registered for removal on every
// way out of the run (releaseMetadataDocument).
Error writeMetadataDocument(const std::string& path, const domain::ContentMetadata& md, bool runOwn) {
  auto bytes = json::MarshalIndent(md);
  if (!bytes) {
    logging::Errorf("Failed to marshaljson : {}", bytes.error());
    return bytes.error();
  }
  std::string dir = fs::Dir(path), name = fs::Base(path);
  // Folders made for the document go again when the run fails with them
  // empty. A folder that cannot be made fails the write below, with its
  // messages.
  auto made = utils::MakeOutputFolder(fs::OSFS(), dir);
  utils::ScopedRemoval document;
  const utils::WholeFile how{.mode = static_cast<mode_t>(holdsCredential(md, *bytes) ? 0600 : 0666),
                             .claim = runOwn ? &document : nullptr};
  if (auto err = utils::CreateWholeFile(fs::OSFS(), dir, name, *bytes, how)) {
    // Taken while the profiles downloaded: by another run in this folder,
    // or the operator.
    if (runOwn && err.Is(fs::kExist)) return metadataPathTaken(path);
    logging::Errorf("Failed to marshaljson : {}", err);
    return err;
  }
  if (runOwn) runOwnMetadata() = {std::move(document), made ? *made : std::vector<std::string>{}};
  return {};
}

}  // namespace

std::string metadataPathFlag() { return buildFlags().metadataFile.empty() ? "--metadata-out-file" : "--metadata-file"; }

Error metadataPathTaken(const std::string& path) {
  // Only a document may be built from or moved away: what is no document
  // (a folder, a device, a pipe, this run's own standard output or error)
  // gets no such advice.
  auto& fsys = fs::OSFS();
  if (auto info = fsys.Stat(path); info && info->IsDir())
    return Error::Format("metadata file {} is a folder: the document of a build must be a file; name another path with {}",
                         path, metadataPathFlag());
  if (utils::WrittenInto(fsys, path))
    return Error::Format("metadata file {} is not a regular file: the document of a build must be a file; "
                         "name another path with {}",
                         path, metadataPathFlag());
  return Error::Format(
      "metadata file {} already exists: it may be the document an earlier run left or one another run in this "
      "folder is using; build from it with --build-from-metadata --metadata-file {}, move it away, or name another "
      "path with {}",
      path, path, metadataPathFlag());
}

Error writeMetadata(const std::string& path, const domain::ContentMetadata& md) {
  return writeMetadataDocument(path, md, false);
}

void releaseMetadataDocument(bool remove) {
  auto& own = runOwnMetadata();
  if (!remove) own.document.Keep();
  own.document = utils::ScopedRemoval();
  // Folders made only for the document go with it; one that holds anything
  // else stays, and so do those above it.
  if (remove) {
    for (auto it = own.folders.rbegin(); it != own.folders.rend(); ++it)
      if (::rmdir(it->c_str()) != 0) break;
  }
  own.folders.clear();
}

Error buildTarvoContentFromClusterProfiles(TarvoCliContext& ctx) {
  imageSets() = ImageSets{};
  auto ids = splitComma(ctx.ClusterProfileIds);
  for (const auto& id : ids) {
    if (auto err = CheckContentName(id)) {
      logging::Error(err, "invalid cluster profile id");
      return err;
    }
  }
  ctx.ContentDirPath = ContentDirFor(ids.front());
  // The packs of this run only: nothing of an earlier run of the same name.
  if (auto err = claimWorkingDirectory(ctx.ContentDirPath, false)) {
    logging::Error(err, "Failed to create content directory");
    return err;
  }
  domain::ContentMetadata md;
  md.metadata.name = ids.front();
  md.metadata.creationTimestamp = k8s::Time::Now();
  auto info = getZorvikVersionInfo(ctx);
  if (!info) {
    logging::Errorf("Failed to get zorvik version: {}", info.error());
    return info.error();
  }
  version::AgentModeVersion() = info->agentModeVersion;
  std::string k8sImage, providerImage, upgraderVersion;
  for (const auto& id : ids) {
    logging::Infof("downloading cluster profile {} from ostrel", id);
    auto stream = DownloadClusterProfileExport(id, ctx);
    auto gz = export_::GzipReader::Open(*stream);
    if (!gz) {
      logging::Errorf("Failed to download cluster profile: {}", gz.error());
      return gz.error();
    }
    logging::Infof("converting cluster profile {} into cluster export", id);
    size_t before = md.spec.clusterProfiles.size();
    auto pe = export_::FromProfileReader(**gz, ctx.CredsFilePath, id, ctx.ContentDirPath, md);
    if (!pe) {
      logging::Errorf("Failed to convert cluster profile into cluster export: {}", pe.error());
      return pe.error();
    }
    const auto& exp = *pe->exp;
    if (!exp.AgentImage.empty() && md.spec.clusterProfiles.size() > before)
      md.spec.clusterProfiles.back().content.zorvikImage.image = exp.AgentImage;
    if (!exp.AgentModeK8sImage.empty()) k8sImage = exp.AgentModeK8sImage;
    if (!exp.ProviderImage.empty()) providerImage = exp.ProviderImage;
    upgraderVersion = pe->upgraderVersion;
  }
  if (!k8sImage.empty()) addAgentModeK8sImageToContent(md, k8sImage);
  if (!providerImage.empty()) addProviderImageToContent(md, providerImage);
  if ((!k8sImage.empty() || !providerImage.empty()) && !md.spec.clusterProfiles.empty()) {
    auto& first = md.spec.clusterProfiles.front().content;
    first.latestZorvikImage.image = info->image;
    if (first.zorvikImage.image.empty()) first.zorvikImage.image = info->image;
  }
  if (buildFlags().includeNerithContent || buildFlags().includeCoreImagesOnly) {
    logging::Debug("adding dependent core images");
    addCoreImagesToContent(md);
    auto list = getServiceImagesList(upgraderVersion, md, ctx);
    if (!list) {
      logging::Error("Failed to get Service Image list", list.error());
      return list.error();
    }
  }
  logging::Info("writing metadata file");
  // Without --metadata-only the document is this run's own, only to build
  // the archive from.
  if (auto err = writeMetadataDocument(ctx.MetadataFilePath, md, !ctx.Metadata)) {
    logging::Error("Failed to write Metadata", err);
    return err;
  }
  return {};
}

}  // namespace nerith::cmd
