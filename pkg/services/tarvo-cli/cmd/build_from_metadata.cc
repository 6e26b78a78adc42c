// The content archive from a metadata document: images, charts, artifacts
// and local content gathered in the working directory, then archived.

#include <fmt/format.h>

#include <map>

#include "pkg/export/artifacts.h"
#include "pkg/export/stream_helpers.h"
#include "pkg/fs/fs.h"
#include "pkg/service-handler/cosign/cosign.h"
#include "pkg/service-handler/helm/helm.h"
#include "pkg/services/tarvo-cli/cmd/build.h"
#include "pkg/services/tarvo-cli/cmd/build_content.h"
#include "pkg/services/tarvo-cli/cmd/build_steps.h"
#include "pkg/utils/cleanup.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/naming.h"
#include "pkg/utils/retry.h"
#include "platform/logging/logger.h"
#include "platform/logging/mask.h"

namespace nerith::cmd {

// One instance for the whole process, built on first use. processImages and processAllImages only
// add to it, and the save steps read it afterwards, so every profile has to be sorted into the
// sets before the first save. Nothing in this code empties it between calls.
ImageSets& imageSets() {
  static ImageSets s;
  return s;
}

// Returns a reference to the stored value, so an assignment through it changes the wait for every
// later save in the process.
std::chrono::nanoseconds& imageRetryDelay() {
  static std::chrono::nanoseconds d = std::chrono::seconds(10);
  return d;
}

// Counts bytes, not characters: "abcdefghij" has 10, so substr(2) gives "cdefghij", while a name
// of exactly 8 bytes comes back whole.
std::string NameSuffix(const std::string& name) { return name.size() > 8 ? name.substr(name.size() - 8) : name; }

namespace {

// Applies to one image at a time, so each reference in a set starts with a full allowance.
constexpr unsigned kSaveAttempts = 3;

// Filters out entries that name no image: the empty string and the exact, case-sensitive text
// "NA".
bool counts(const std::string& image) { return !image.empty() && image != "NA"; }

// Logs in to each registry in the credentials and stops at the first failure. Empty credentials
// mean no login and success. The endpoint can carry a password in its authority part, so it is
// masked before it reaches the log.
Error loginAll(const export_::AuthenticationHelper& creds) {
  for (const auto& [endpoint, cfg] : creds) {
    logging::Debugf("Logging in to registry {} ", logging::MaskAuthorityPassword(endpoint));
    if (auto err = cosign::CosignRegistryLogin(export_::LoginHost(endpoint), cfg.username, cfg.password)) {
      logging::Errorf("failed to login to registry {}", logging::MaskAuthorityPassword(endpoint));
      return err;
    }
  }
  return {};
}

// For log lines only. The doubled braces print literal ones, giving "{repo name version sha
// pack}", and the repo is masked because its URL may hold a password.
std::string chartFields(const domain::Charts& c) {
  return fmt::format("{{{} {} {} {} {}}}", logging::MaskAuthorityPassword(c.repo), c.name, c.version, c.sha, c.pack);
}

// Saves every image of the set into one layout directory, then tars it
// beside the directory and writes the digest companion.
Error saveAllInOne(const std::set<std::string>& images, const TarvoCliContext& ctx, const std::string& metadataCopy,
                   const char* copyFailure, const std::string& dir, bool core) {
  auto& steps = buildSteps();
  // The metadata copy goes in before any pull, so a failed copy ends the step without network
  // work.
  if (auto err = steps.copyFile(ctx.MetadataFilePath, metadataCopy)) {
    logging::Error(copyFailure);
    return err;
  }
  if (auto err = fs::FS().MkdirAll(dir, 0750)) {
    logging::Error(err, "Failed to create directory");
    return err;
  }
  if (core) logging::Debug("Save all core images in one");
  else logging::Debug("Save all app service images in one : ", dir);
  // All references share one directory, so the tar can only be made after the loop. One image that
  // still fails after its retries ends the whole set, and no tar is written.
  for (const auto& ref : images) {
    auto err = utils::Retry(
        [&]() -> Error {
          auto e = cosign::CosignSaveImage("", "", "", ctx.ArchType, ctx.Insecure, ref, dir);
          if (e) {
            if (core) logging::Errorf("failed to pull core  image {} ", ref);
            else logging::Errorf("failed to pull app image {}", ref);
          }
          return e;
        },
        imageRetryDelay(), kSaveAttempts);
    if (err) return err;
  }
  // For a dir of "/w/images/core-content-images-latest" the tar is
  // "/w/images/core-content-images-latest.tar". The digest must come second because it is taken
  // from the finished tar.
  std::string tar = dir + ".tar";
  if (auto err = steps.CreateTarAndCleanup(dir, tar)) return err;
  return steps.CreateHashFile(tar, ".sha256sum");
}

}  // namespace

// Unlike saveAllInOne, this makes one archive and one digest per image. The caller creates dir
// beforehand.
Error saveImage(const std::set<std::string>& images, const std::string& dir, const TarvoCliContext& ctx) {
  auto& steps = buildSteps();
  // Archive paths already written, by reference: a later image whose name and
  // tag agree with an earlier one's gets a distinct path instead of
  // replacing that image's archive.
  std::map<std::string, std::string> written;
  // A std::set iterates in sorted order, so when two references compete for one archive name, the
  // one that sorts first keeps the plain name, whatever order the metadata lists them in.
  for (const auto& ref : images) {
    std::string tarPath;
    // Pull, tar and digest form one unit for the retry: if only the digest fails, the next attempt
    // pulls the image again.
    auto err = utils::Retry(
        [&]() -> Error {
          if (auto e = cosign::CosignSaveImage("", "", "", ctx.ArchType, ctx.Insecure, ref, dir)) {
            logging::Error("Failed to pull the image");
            return e;
          }
          auto tar = utils::GetTarNameFromImageName(utils::TrimDockerPrefix(ref), dir);
          if (!tar) {
            logging::Error(tar.error(), "Failed to get raw path");
            return tar.error();
          }
          // Holds only images that are completely saved, so a retry of the current reference is
          // not mistaken for a clash with itself.
          if (written.count(*tar)) tar = utils::DistinctTarName(*tar, ref);
          tarPath = *tar;
          if (auto e = steps.CreateTarAndCleanup(dir, *tar)) {
            logging::Error(e, "Failed to create tar");
            return e;
          }
          if (auto e = steps.CreateHashFile(*tar, ".sha256sum")) {
            logging::Error(e, "Failed to hash file");
            return e;
          }
          return {};
        },
        imageRetryDelay(), kSaveAttempts);
    if (err) return err;
    // Recorded only after success; moving this into the retried block would make a second attempt
    // see its own path as taken and choose another name.
    written[tarPath] = ref;
  }
  return {};
}

// Sorts one profile's image list into the four shared sets without downloading anything. Each
// entry goes into exactly one set, chosen by the first test that matches, so the order of the
// tests matters.
Error processAllImages(const std::vector<domain::Images>& images, const export_::AuthenticationHelper& creds,
                       const std::string& providerImage, const TarvoCliContext&) {
  if (auto err = loginAll(creds)) return err;
  auto& sets = imageSets();
  for (const auto& entry : images) {
    std::string ref = entry.image;
    if (!counts(ref)) continue;
    bool system = false;
    if (ref.starts_with("system://")) {
      ref.erase(0, 9);
      system = true;
    }
    logging::Debug("adding image: ", ref);
    if (ref.find("zorvik") != std::string::npos) {
      logging::Debugf("Saving {} image as agent image", ref);
      sets.agent.insert(ref);
    } else if (ref == providerImage || system) {
      logging::Debugf("Saving {} image as provider image", ref);
      sets.provider.insert(ref);
    } else if (entry.layer == "core" || entry.layer.empty()) {
      // An entry without a layer counts as core; any other layer value falls through to the app
      // set.
      logging::Infof("Saving {} image as core image", ref);
      sets.core.insert(ref);
    } else {
      logging::Infof("Saving {} image as app image", ref);
      sets.app.insert(ref);
    }
  }
  return {};
}

// Works in two phases: first every profile is sorted into the shared sets, then the sets are
// saved. An image used by several profiles is therefore stored once per set and downloaded once
// for it.
Error processImages(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                    const domain::ContentMetadata& md) {
  logging::Debug("pulling images from content metadata");
  if (auto err = loginAll(creds)) return err;
  auto& sets = imageSets();
  // Declared outside the loop, so it holds the last provider image seen: a profile that names none
  // is still compared with the one from an earlier profile.
  std::string provider;
  for (const auto& profile : md.spec.clusterProfiles) {
    const auto& c = profile.content;
    if (counts(c.providerImage.image)) {
      sets.provider.insert(c.providerImage.image);
      provider = c.providerImage.image;
    }
    if (counts(c.agentModeK8sImage.image)) sets.provider.insert(c.agentModeK8sImage.image);
    for (const auto* z : {&c.zorvikImage, &c.latestZorvikImage, &c.agentModeZorvikImage})
      if (counts(z->image)) sets.agent.insert(z->image);
    if (auto err = processAllImages(c.images, creds, provider, ctx)) {
      logging::Error("failed to get image map");
      return err;
    }
  }
  // Agent and provider images are saved as separate archives in their own folders, which are
  // created even when the set is empty. Core and app images are bundled by saveAllInOneImage.
  std::string agentDir = fmt::format("{}/images/zorvik", ctx.ContentDirPath);
  if (auto err = fs::FS().MkdirAll(agentDir, 0750)) {
    logging::Error(err, "Failed to create directory");
    return err;
  }
  if (auto err = saveImage(sets.agent, agentDir, ctx)) {
    logging::Error(err, "Failed to save zorvik image");
    return err;
  }
  std::string providerDir = fmt::format("{}/images/provider", ctx.ContentDirPath);
  if (auto err = fs::FS().MkdirAll(providerDir, 0750)) {
    logging::Error(err, "Failed to create directory");
    return err;
  }
  if (auto err = saveImage(sets.provider, providerDir, ctx)) {
    logging::Error(err, "Failed to save provider image");
    return err;
  }
  return saveAllInOneImage(ctx);
}

// Bundles the core set under images and the app set under app/images, each with its own copy of
// the metadata document. An empty set gets neither a bundle nor a metadata copy, though its folder
// is still made. Needs the sets already filled by processImages.
Error saveAllInOneImage(const TarvoCliContext& ctx) {
  auto& sets = imageSets();
  auto& fsys = fs::FS();
  // Every listed directory is part of the archive: a failure to make one
  // fails the build.
  if (auto err = fsys.MkdirAll(fs::Join(ctx.ContentDirPath, "images"), 0750)) {
    logging::Error(err, "Failed to create directory");
    return err;
  }
  if (!sets.core.empty()) {
    if (auto err = saveAllInOne(sets.core, ctx, fs::Join(ctx.ContentDirPath, "content-metadata.json"),
                                "failed to copy metadata file in core-path",
                                fmt::format("{}/images/{}", ctx.ContentDirPath, "core-content-images-latest"), true))
      return err;
  }
  if (auto err = fsys.MkdirAll(fs::Join(ctx.ContentDirPath, "app/images"), 0750)) {
    logging::Error(err, "Failed to create directory");
    return err;
  }
  if (!sets.app.empty()) {
    if (auto err = saveAllInOne(sets.app, ctx, fs::Join(ctx.ContentDirPath, "app/content-metadata.json"),
                                "failed to copy metadata file in app-path",
                                fmt::format("{}/app/images/{}", ctx.ContentDirPath, "app-content-images-latest"), false))
      return err;
  }
  return {};
}

// Pulls each chart of each profile into the one charts folder and stops at the first failure.
// Without charts the folder is not created.
Error processCharts(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                    const domain::ContentMetadata& md) {
  logging::Debug("processing charts from content metadata");
  auto* handler = helm::ChartHandler();
  for (const auto& profile : md.spec.clusterProfiles) {
    for (const auto& chart : profile.content.charts) {
      logging::Debug("adding chart: ", chartFields(chart));
      std::string dir = fs::Join(ctx.ContentDirPath, "charts");
      if (auto err = fs::FS().MkdirAll(dir, 0750)) return err;
      // Checked only once a chart is found, so metadata that lists no charts builds without a
      // handler.
      if (!handler) return Error::New("no chart handler installed");
      helm::PullOpts opts{.RepoURL = chart.repo, .Version = chart.version, .DestDir = dir};
      // The lookup uses the repo string exactly as the metadata gives it. With no entry, the chart
      // is pulled without login or credentials.
      if (auto it = creds.find(chart.repo); it != creds.end()) {
        // A repo containing "oci" is logged in to as a separate step and its pull options carry no
        // credentials; for other repos the credentials travel with the pull itself.
        if (chart.repo.find("oci") != std::string::npos) {
          logging::Debugf("Logging in to helm registry {}", logging::MaskAuthorityPassword(chart.repo));
          auto out = handler->Login(chart.repo, {.Username = it->second.username,
                                                 .Password = it->second.password,
                                                 .Insecure = ctx.Insecure});
          if (out.err) {
            logging::Errorf("Failed to login to helm registry {}. Out: {}", out.err, out.text);
            return out.err;
          }
        } else {
          opts.Username = it->second.username;
          opts.Password = it->second.password;
          opts.Insecure = ctx.Insecure;
        }
      }
      auto out = handler->Pull(chart.Target(), opts);
      if (out.err) {
        logging::Errorf("Failed to pull chart {}. Out: {}", out.err, out.text);
        return out.err;
      }
    }
  }
  return {};
}

// Goes through the artifacts twice: the first pass only compares target paths, the second
// downloads. A name clash in the last profile is thus reported before anything is fetched.
Error processArtifacts(const export_::AuthenticationHelper& creds, const TarvoCliContext& ctx,
                       const domain::ContentMetadata& md) {
  logging::Debug("processing artifacts from content metadata");
  // Two sources stored under one file name would leave only the later one in
  // the archive; the same source listed twice is the same file.
  std::map<std::string, std::string> sources;  // by target file
  for (const auto& profile : md.spec.clusterProfiles) {
    for (const auto& artifact : profile.content.artifacts) {
      const std::string target = export_::ArtifactTargetPath(ctx.ContentDirPath, artifact);
      // emplace leaves an existing entry alone and returns it, so it->second is the source that
      // claimed the target first. Sources A and then B for one target give an error naming both; A
      // listed twice passes.
      if (auto [it, fresh] = sources.emplace(target, artifact.source); !fresh && it->second != artifact.source) {
        auto err = Error::Format("artifacts {} and {} would both be stored as {}",
                                 logging::MaskAuthorityPassword(it->second),
                                 logging::MaskAuthorityPassword(artifact.source), target);
        logging::Error("Failed to download artifacts", err);
        return err;
      }
    }
  }
  for (const auto& profile : md.spec.clusterProfiles) {
    for (const auto& artifact : profile.content.artifacts) {
      logging::Debug("adding artifact: ", export_::ArtifactPrintForm(artifact));
      if (auto err = export_::DownloadArtifactLocally(creds, ctx.ContentDirPath, ctx.Insecure, artifact)) {
        logging::Error("Failed to download artifacts", err);
        return err;
      }
    }
  }
  return {};
}

// Runs the whole build from one metadata document: read and check it, claim the working directory,
// gather the content, then archive. Each step returns its error at once, and later steps rely on
// the ContentDirPath set here in the caller's context.
Error buildImageFromMetadata(TarvoCliContext& ctx) {
  auto& fsys = fs::FS();
  auto file = fsys.Open(ctx.MetadataFilePath);
  if (!file) {
    logging::Error(file.error(), "Failed to open file");
    return file.error();
  }
  // Stays empty when no credentials file is given, which turns the registry logins into no-ops and
  // leaves chart pulls anonymous.
  export_::AuthenticationHelper creds;
  if (!ctx.CredsFilePath.empty()) {
    if (auto err = creds.ReadRegistryCredentialsFile(ctx.CredsFilePath, "")) {
      logging::Error(err, "Failed to read credential file");
      return err;
    }
  }
  // Adapts the open file to the reader that ReadMetadata takes. The lambda captures file by
  // reference, so file has to outlive it.
  io::FuncReader reader([&](char* b, size_t n) { return (*file)->Read(b, n); });
  auto md = export_::ReadMetadata(reader);
  if (!md) {
    logging::Error(md.error(), "Failed to read metadata");
    return md.error();
  }
  const std::string name = md->metadata.name;
  // The name decides the working directory, so it must be accepted before ContentDirFor uses it
  // and before any directory is touched.
  if (auto err = CheckContentName(name)) {
    logging::Error(err, "Failed to create content directory");
    return err;
  }
  ctx.ContentDirPath = ContentDirFor(name);
  // Only what the metadata lists goes into the archive: an earlier run's
  // leftovers go, the packs of the profile step (this run's, or a
  // metadata-only run's) stay.
  if (auto err = claimWorkingDirectory(ctx.ContentDirPath, true)) {
    logging::Error(err, "Failed to create content directory");
    return err;
  }
  // Declared after the claim has succeeded, so a failed claim releases nothing. From here on every
  // return, successful or not, gives the working directory up.
  struct RemoveOnReturn {
    ~RemoveOnReturn() { releaseWorkingDirectory(true); }
  } cleanup;
  if (auto err = fsys.MkdirAll(ctx.ContentDirPath, 0750)) {
    logging::Error(err, "Failed to create content directory");
    return err;
  }

  // Where the archive goes is checked before the first download: a folder
  // that cannot be written fails the build now, with its own cause. Folders
  // made here go again when the run fails with them empty.
  auto& steps = buildSteps();
  if (auto err = steps.prepareOutputFolder(ctx)) {
    logging::Error(err, "Failed to create output folder");
    return err;
  }

  if (auto err = processImages(creds, ctx, *md)) {
    logging::Error(err, "Failed to process images");
    return err;
  }
  if (auto err = processCharts(creds, ctx, *md)) {
    logging::Error(err, "Failed to process charts");
    return err;
  }
  if (auto err = processArtifacts(creds, ctx, *md)) {
    logging::Error(err, "Failed to process artifacts");
    return err;
  }
  // The folder is created if it is missing and the result of that is dropped, so only the copy can
  // fail the build here.
  if (!ctx.LocalPath.empty()) {
    (void)fsys.MkdirAll(ctx.LocalPath, 0750);
    if (auto err = utils::CopyLocalContentToTargetDir(fsys, ctx.LocalPath, ctx.ContentDirPath)) {
      logging::Errorf("Failed to copy local data {}", err);
      return err;
    }
  }
  if (ctx.Debug) {
    logging::Debug("Directory structure for the content package:");
    (void)utils::PrintDirContent(fsys, ctx.ContentDirPath);
  }
  std::string suffix = NameSuffix(name);
  logging::Debug("Creating tar from tarvo-content");
  auto tar = steps.createTarFiles(suffix, ctx);
  if (!tar) {
    logging::Errorf("Failed to create tar file {}", tar.error());
    return tar.error();
  }
  logging::Debug("Tar file created successfully at ", *tar);
  // Called whether or not compression is on; the flag decides below which of the two paths is
  // used.
  auto zst = steps.createZstFiles(*tar, ctx);
  if (!zst) {
    logging::Errorf("Failed to create zst file {}", zst.error());
    return zst.error();
  }
  std::string archive = ctx.ZstCompress ? *zst : *tar;
  // Recorded only when a private key is given, and before the ISO step, which receives the same
  // context.
  if (!ctx.PrivateKey.empty()) ctx.SourceArchiveFile = archive;
  // The ISO step finishes before cleanup is destroyed, so the working directory is still claimed
  // while it runs.
  return steps.createIsoFiles(archive, ctx);
}

}  // namespace nerith::cmd
