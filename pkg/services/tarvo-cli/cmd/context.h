// The command context of the build commands: the flag values and the
// platform handler, carried through every step of one run.
#pragma once

#include <memory>
#include <string>

#include "pkg/service-handler/ostrel/ostrel.h"
#include "platform/errors/error.h"

namespace nerith::cmd {

struct TarvoCliContext {
  std::string LocalPath;
  std::string MetadataFilePath;
  std::string PrivateKey;
  std::string SourceArchiveFile;
  std::string ApiKey;
  std::string ClusterId;
  std::string NerithEndpoint;  // as given on the command line
  std::string CredsFilePath;
  std::string ProjectId;
  std::string ClusterProfileIds;
  std::string ContentDirPath;
  std::string OutFile;
  std::string ArchType;
  std::string ClusterDefinitionProfilesIDs;
  std::string ClusterDefinitionName;
  std::string CloudType;
  std::string ClusterDefinitionOutfile;
  bool Metadata = false;
  bool Insecure = false;
  bool FipsEnabled = false;
  bool ZstCompress = false;
  bool ISO = false;
  bool Debug = false;
  bool Trace = false;
  bool BuildFromMetadata = false;
  // Empty when building from metadata. Shared: the context is copied.
  std::shared_ptr<ostrel::OstrelHandler> OstrelHandler;
  // With ISO, the archive is signed by the ISO step, before its directory
  // goes; this is that signature's failure, which the signing step reports.
  Error ContentSignatureError;
  // The archive directory was made by this run (the ISO step removes it then).
  bool ArchiveDirMade = false;
};

}  // namespace nerith::cmd
