// The door to the management platform: the operations of the platform
// handler that the commands use.
#pragma once

#include <string>
#include <vector>

#include "domain/edge_content.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "platform/openapi/ptr.h"

namespace nerith::models {
struct V1ServiceImage;
}  // namespace nerith::models

namespace nerith::ostrel {

class OstrelHandler {
 public:
  virtual ~OstrelHandler() = default;

  // Streams the cluster export of a cluster into the writer.
  virtual Error DownloadClusterPacksFromCLi(const std::string& cluster_uid, io::Writer& writer) = 0;
  // Streams the export archive of a cluster profile into the writer.
  virtual Error DownloadClusterProfilePacksFromCLi(const std::string& profile_uid, io::Writer& writer) = 0;
  // Streams the cluster definition archive of the named definition, built
  // from the comma-separated profile uids and the cloud type ("edge-native"
  // when empty), into the writer.
  virtual Error DownloadXqcCLI(io::Writer& writer, const std::string& name, const std::string& profile_uids,
                               const std::string& cloud_type) = 0;
  // The latest version of a service; empty values when the platform has none.
  virtual Result<domain::Version> GetLatestServiceVersionCLI(const std::string& service) = 0;
  // The manifests of one version of a service for an action; the resource
  // file name narrows them to one file when not empty.
  virtual Result<std::vector<domain::Manifest>> GetManifestsForCLI(const std::string& service,
                                                                   const std::string& version,
                                                                   const std::string& resource_file,
                                                                   const domain::ManifestAction& action) = 0;
  // The images of the platform's services for a version.
  virtual Result<std::vector<openapi::Ptr<models::V1ServiceImage>>> GetServiceImagesCLI(const std::string& version,
                                                                                       bool fips) = 0;
};

}  // namespace nerith::ostrel
