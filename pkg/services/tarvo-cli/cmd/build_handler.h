// The platform operations that the build road needs, behind a small
// interface so that the steps can run against any implementation (the REST
// handler of the platform, or a stand-in in tests).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace nerith::cmd {

// The latest version of a platform service.
struct ServiceVersion {
  std::string Version;
  std::string BuildId;
  std::string MajorVersion;
};

// One manifest of a service version.
struct ServiceManifest {
  std::string Content;
  std::string FileName;
};

// One platform service image; the build reads only the reference.
struct ServiceImage {
  std::string image;
  std::string buildId;
  std::string serviceName;
  std::string version;
};

class BuildHandler {
 public:
  virtual ~BuildHandler() = default;
  // Streams the export archive (gzip-compressed tar) of a cluster profile.
  virtual Error DownloadClusterProfilePacksFromCLi(const std::string& profileUid, io::Writer& w) = 0;
  virtual Result<ServiceVersion> GetLatestServiceVersionCLI(const std::string& serviceName) = 0;
  virtual Result<std::vector<ServiceManifest>> GetManifestsForCLI(const std::string& serviceName,
                                                                  const std::string& version,
                                                                  const std::string& resourceFileName,
                                                                  const std::string& action) = 0;
  virtual Result<std::vector<ServiceImage>> GetServiceImagesCLI(const std::string& version, bool fips) = 0;
  // Streams the platform's export of a cluster.
  virtual Error DownloadClusterPacksFromCLi(const std::string& clusterUid, io::Writer& w);
  // Asks for a cluster definition (gzip-compressed tar) made of the profiles
  // (comma-separated identifiers) and streams it. The cloud type defaults to
  // "edge-native".
  virtual Error DownloadXqcCLI(io::Writer& w, const std::string& name, const std::string& profileUids,
                               const std::string& cloudType);
};

// What the build command hands the handler constructor.
struct HandlerParams {
  std::string host;  // the endpoint without its scheme
  bool insecure = false;
  std::string apiKey;
  std::string projectId;
};

using HandlerFactory = std::function<std::shared_ptr<BuildHandler>(const HandlerParams&)>;

// The platform's REST API behind the build's operations.
std::shared_ptr<BuildHandler> NewRestBuildHandler(const HandlerParams& p);

// The factory that CreateTarvoCliContextForBuildCmd uses. Until one is set,
// NewRestBuildHandler.
void SetBuildHandlerFactory(HandlerFactory f);
std::shared_ptr<BuildHandler> NewBuildHandler(const HandlerParams& p);

}  // namespace nerith::cmd
