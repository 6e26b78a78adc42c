// Artifact downloads of the content build.
#pragma once

#include <string>

#include "domain/content_metadata.h"
#include "pkg/export/auth_helper.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace nerith::http {
class Client;
}

namespace nerith::export_ {

// Downloads the artifact's `source` into <dir>/artifacts (or <dir>/app/artifacts
// for the layer "app") under the URL's last path element. The credentials are
// not consulted; TLS verification is off when `insecure` is set.
Error DownloadArtifactLocally(const AuthenticationHelper& creds, const std::string& dir, bool insecure,
                              const domain::Artifacts& artifact);

// GETs the artifact's source with Basic authentication (also when both are
// empty) and copies a 200 answer into `sink`, with a byte progress bar on
// standard error. Any other status is an error and writes nothing.
Error DownloadArtifacts(const std::string& username, const std::string& password, io::Writer& sink,
                        const http::Client& client, const domain::Artifacts& artifact);

// The artifact record as logs show it: its five fields in braces, the
// password of the source's user information masked.
std::string ArtifactPrintForm(const domain::Artifacts& artifact);

// The file name a download of `source` is stored under: its last path
// element, or the host and port of a source without a path.
std::string ArtifactFileName(const std::string& source);
// The file DownloadArtifactLocally stores the artifact in, below `dir`.
std::string ArtifactTargetPath(const std::string& dir, const domain::Artifacts& artifact);

}  // namespace nerith::export_
