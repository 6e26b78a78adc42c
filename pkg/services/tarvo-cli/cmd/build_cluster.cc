#include "pkg/services/tarvo-cli/cmd/build_cluster.h"

#include <sys/stat.h>

#include "pkg/export/cluster_export.h"
#include "pkg/fs/fs.h"
#include "pkg/utils/archive.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/signing.h"
#include "platform/logging/logger.h"

namespace nerith::cmd {

namespace {

constexpr std::string_view kXqcMember = "xqc/app/xqc.json";
constexpr std::string_view kAdmissionPlugins = "enable-admission-plugins";

class FileWriter : public io::Writer {
 public:
  explicit FileWriter(fs::File& f) : f_(f) {}
  Error Write(std::string_view bytes) override { return f_.Write(bytes); }

 private:
  fs::File& f_;
};

// True when the two paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The verdict on the "k8s" packs' admission plugins: every "k8s" pack and
// every "enable-admission-plugins" line of each is looked at, so neither the
// order of the pack index nor an earlier (commented) occurrence decides.
Error checkAdmissionPlugins(const std::map<std::string, models::V1PackRef>& packs) {
  bool found = false;
  for (const auto& [key, pack] : packs) {
    if (pack.layer.value_or("") != "k8s") continue;
    const std::string& values = pack.values;
    for (size_t pos = values.find(kAdmissionPlugins); pos != std::string::npos;
         pos = values.find(kAdmissionPlugins, pos + kAdmissionPlugins.size())) {
      found = true;
      size_t end = values.find('\n', pos);
      std::string_view line = std::string_view(values).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (line.find("AlwaysPullImages") != std::string_view::npos) {
        logging::Error("AlwaysPullImages policy detected in kubernetes configuration.");
        return Error::New(
            "The 'AlwaysPullImages' plugin enabled in the K8s pack configuration is not supported for locally "
            "managed or airgap clusters, aborting cluster-definition download.");
      }
    }
  }
  if (!found) logging::Info("enable-admission-plugins plugin not found in kubernetes configuration.");
  return {};
}

}  // namespace

Error DownloadClusterExport(TarvoCliContext ctx) {
  logging::Info("downloading cluster packs from ostrel");
  // A build from a metadata file has no platform handler.
  if (!ctx.OstrelHandler) return Error::New("no platform handler for the cluster export download");
  // The export takes its name once the download is whole.
  auto out = utils::PartialOutput::Create(fs::FS(), ctx.OutFile);
  if (!out) return Error::Wrap("Failed to create tarvocluster export writer", out.error());
  auto f = fs::FS().Create(out->path());
  if (!f) return Error::Wrap("Failed to create tarvocluster export writer", f.error());
  FileWriter w(**f);
  if (auto err = ctx.OstrelHandler->DownloadClusterPacksFromCLi(ctx.ClusterId, w))
    logging::Fatal("failed to download cluster export from nerith using CLI: ", err.Message());
  Error err = (*f)->Close();
  if (!err) err = out->Commit();
  if (err) return Error::Wrap("Failed to write tarvocluster export", err);
  logging::Infof("cluster packs downloaded at {} ", ctx.OutFile);
  return {};
}

Error isClusterDefinitionValid(const std::string& path) {
  auto f = fs::FS().Open(path);
  if (!f) {
    logging::Error(f.error(), "Failed to read xqc export file");
    return Error::Wrap("failed to read xqc export file", f.error());
  }
  // The stream must be gzip: a plain tar (or an empty download) is no
  // definition the platform sends.
  char magic[2] = {0, 0};
  size_t got = 0;
  while (got < 2) {
    auto n = (*f)->Read(magic + got, 2 - got);
    if (!n) return Error::Wrap("failed to read tar file", n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got < 2 || static_cast<unsigned char>(magic[0]) != 0x1f || static_cast<unsigned char>(magic[1]) != 0x8b)
    return Error::Wrap("failed to read tar file", Error::New("gzip: invalid header"));
  f = fs::FS().Open(path);
  if (!f) return Error::Wrap("failed to read xqc export file", f.error());
  export_::ClusterExport exp;
  auto tr = utils::TarReader::New(utils::FileReader(**f), {.gzip = true});
  if (!tr) return Error::Wrap("failed to read tar file", tr.error());
  bool found = false;
  while (true) {
    auto entry = (*tr)->Next();
    if (!entry) return Error::Wrap("failed to read tar file", entry.error());
    if (!*entry) break;
    if ((*entry)->typeflag == '5' || (*entry)->name != kXqcMember) continue;
    std::string data;
    char buf[64 * 1024];
    while (true) {
      auto n = (*tr)->Read(buf, sizeof buf);
      if (!n) return Error::Wrap("failed to read tar file", n.error());
      if (*n == 0) break;
      data.append(buf, *n);
    }
    io::StringReader r(std::move(data));
    if (auto err = exp.ReadXQC(r, true)) {
      logging::Error(err, "failed to read xqc from archive");
      return Error::Wrap("failed to read xqc from archive", err);
    }
    found = true;
  }
  if (!found) return Error::New("XQC file not found in cluster definition");
  return checkAdmissionPlugins(exp.Packs);
}

Error buildTarvoClusterDefinition(TarvoCliContext ctx) {
  if (!ctx.OstrelHandler) return Error::New("no platform handler for the cluster definition download");
  std::string path = ctx.ClusterDefinitionName + ".tgz";
  // The download goes under a temporary name straight into the folder of the
  // definition's final place, which it takes once it is whole and valid: no
  // cut or refused definition ever stands under either name.
  const bool moved = !ctx.ClusterDefinitionOutfile.empty() && fs::Clean(ctx.ClusterDefinitionOutfile) != fs::Clean(path) &&
                     !sameFile(path, ctx.ClusterDefinitionOutfile);
  const std::string target = moved ? ctx.ClusterDefinitionOutfile : path;
  // Folders made for it go again when the run fails with them empty.
  if (moved) {
    if (auto made = utils::MakeOutputFolder(fs::FS(), fs::Dir(target)); !made)
      return Error::Wrap("failed to copy cluster definition to output file", made.error());
  }
  auto partial = utils::PartialOutput::Create(fs::OSFS(), target);
  if (!partial) {
    logging::Errorf("failed to create file for xqc: {}", partial.error());
    return partial.error();
  }
  auto f = fs::OSFS().Create(partial->path());
  if (!f) {
    logging::Errorf("failed to create file for xqc: {}", f.error());
    return f.error();
  }
  FileWriter w(**f);
  if (auto err = ctx.OstrelHandler->DownloadXqcCLI(w, ctx.ClusterDefinitionName, ctx.ClusterDefinitionProfilesIDs,
                                                   ctx.CloudType)) {
    return Error::Wrap("failed to download tarvocluster", err);
  }
  if (auto err = (*f)->Close()) return Error::Wrap("failed to download tarvocluster", err);
  if (auto err = isClusterDefinitionValid(partial->path())) return err;
  // A signature beside the name is an earlier definition's: this run signs
  // only after. What is written into a device or pipe is never signed, and
  // nothing beside it is this run's.
  if (!partial->writesInto()) {
    if (auto err = utils::RemoveStaleSignature(target)) return err;
  }
  if (auto err = partial->Commit()) {
    if (moved) return Error::Wrap("failed to copy cluster definition to output file", err);
    return Error::Wrap("failed to download tarvocluster", err);
  }
  logging::Info("tarvocluster downloaded successfully");
  return {};
}

}  // namespace nerith::cmd
