// The `upload` command: sends one archive to an edge appliance's upload
// service as a streamed multipart form over plain HTTP.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace nerith::cmd {

struct UploadFlags {
  std::string file;
  bool app = false;  // accepted, not read
  bool clusterExport = false;
  std::string token;
  std::string port;
};
UploadFlags& uploadFlags();

// POSTs the file to `url` as the multipart form `file` (base name,
// application/octet-stream) then `package-type`, with chunked transfer and
// Basic authentication as "tarvo" with the token. A background task writes
// the form into a pipe the request reads; a byte progress bar on standard
// output follows the file's bytes as the request takes them, and its line
// ends before the next log entry. The answer body is logged at info level.
// Fails when the file cannot be read, the request cannot be made or sent,
// or the appliance answers with a status outside 2xx (the error then gives
// the status and the appliance's message).
Error UploadingContentToAppliance(const std::string& url, const std::string& filePath,
                                  const std::string& packageType, const std::string& token);

}  // namespace nerith::cmd
