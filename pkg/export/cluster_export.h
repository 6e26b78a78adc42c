// The export's working record and the reader of a cluster profile's export
// archive.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/content_metadata.h"
#include "nerith/api/v1alpha1/edgenativecloudconfig_types.h"
#include "nerith/api/v1alpha1/tarvocluster_types.h"
#include "ostapi/models/models.h"
#include "pkg/export/auth_helper.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "platform/k8s/runtime.h"

namespace nerith::export_ {

// One pack of a pack index ("packs-metadata.json").
struct PackLocation {
  std::string name, filePath, version, type, manifestDigest, content;
};
struct packMeta {
  std::map<std::string, PackLocation> packs;
};

struct ClusterExport {
  AuthenticationHelper authenticationHelper;
  std::string ProviderImage;
  std::string AgentModeK8sImage;
  std::string AgentImage;
  std::vector<domain::Images> Images;
  std::vector<domain::Artifacts> Artifacts;
  std::vector<domain::Charts> Charts;

  // Filled by ReadXQC (xqc.cc).
  v1alpha1::TarvoCluster TarvoCluster;
  std::optional<models::V1TarvoCluster> OstapiXqc;
  // Pack index: "<profile>/<pack>:<version>" to the record's pack.
  std::map<std::string, models::V1PackRef> Packs;
  std::string ZorvikPackageImage;
  bool HasInClusterRegistry = false;
  domain::ZorvikVersionInfo ZorvikVersionInfo;

  // The edge-native cloud configuration: the platform's record and its kind
  // (cloud_config_converters.cc, local_cluster_definition.cc).
  std::optional<models::V1EdgeNativeCloudConfig> OstrelEdgeNativeCloudConfig;
  v1alpha1::EdgeNativeCloudConfig EdgeNativeCloudConfig;
  // Manifest secrets and added manifests of the packs, by name, and the
  // profiles' variable definitions by profile identifier.
  std::map<std::string, k8s::Secret> PackManifestSecret;
  std::map<std::string, std::vector<PackLocation>> PackAddManifests;
  std::map<std::string, std::vector<domain::Variable>> Variables;

  // Decodes the platform's edge-native cloud configuration (JSON) and
  // converts it into EdgeNativeCloudConfig; a decode error leaves the kind.
  Error readEdgeNativeCloudConfig(io::Reader& reader);

  // Reads the management platform's cluster record (JSON) into the cluster
  // document, the pack index, charts, provider and agent package images.
  // With keepRegistries the packs keep the registries the record names.
  Error ReadXQC(io::Reader& reader, bool keepRegistries);
  // Decodes a YAML document into ZorvikVersionInfo.
  Error readZorvikResource(io::Reader& reader);

  // Reads one cluster record (JSON) and appends the profile's entry to the
  // document: its images with their layers, its charts and artifacts.
  Error readXQCProfile(io::Reader& reader, domain::ContentMetadata& md);
};

struct ProfileExport {
  std::shared_ptr<ClusterExport> exp;
  std::string upgraderVersion;  // version of the pack "nerith-upgrader"
};

// Takes a profile's export tar stream apart: manifests and pack archives under
// "<id>/profiles" are copied into <dir>/packs/manifests and <dir>/packs, pack
// indexes are read, and "<id>/xqc.json" becomes the profile's entry in `md`.
// An unreadable credentials file fails the profile after the whole stream was
// read.
Result<ProfileExport> FromProfileReader(io::Reader& tarStream, const std::string& credsFilePath,
                                        const std::string& id, const std::string& dir, domain::ContentMetadata& md);

// A reader that decompresses a gzip stream; Open reads the header at once.
class GzipReader : public io::Reader {
 public:
  static Result<std::unique_ptr<GzipReader>> Open(io::Reader& src);
  ~GzipReader() override;
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  explicit GzipReader(io::Reader& src);
  struct State;
  std::unique_ptr<State> s_;
};

// The seen-image set of the reader: each image of the pack values is listed
// once per profile.
std::set<std::string>& seenImages();

// The credential-looking values of a YAML or JSON text replaced by "********",
// and the password of an artifact's or a chart's address (`source`, `repo`)
// masked as "bob:xxxxx@", for log output.
std::string MaskCredentials(std::string_view text);

}  // namespace nerith::export_
