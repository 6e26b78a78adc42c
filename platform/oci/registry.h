// A client of one registry's distribution API (/v2/).
//
// The scheme is settled by a ping: HTTPS first; plain HTTP only when the
// registry is on a loopback address or insecure access was allowed, and only
// when HTTPS cannot be spoken there. Insecure access also skips TLS
// verification. Authentication follows the registry's WWW-Authenticate
// challenge: anonymous, Basic, or a Bearer token fetched from the token
// service, with credentials from the container client's configuration.
// Requests are retried on 429, 5xx and dropped connections; a blob is only
// ever stored under its name once its content matched its digest.
//
// One Registry may be used from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/oci/credentials.h"
#include "platform/oci/manifest.h"
#include "platform/oci/transport.h"

namespace nerith::oci {

// Error kinds of registry answers.
inline constexpr std::string_view kNotFound = "oci.not_found";
inline constexpr std::string_view kUnauthorized = "oci.unauthorized";

struct ClientOptions {
  bool insecure = false;
  // The configuration file holding credentials; empty means DockerConfigPath().
  std::string credentials_file;
  // Credentials that take the place of the file's.
  std::optional<AuthEntry> credentials;
  std::string user_agent = "nerith-image-tool/1.0";
  int max_attempts = 5;
  int backoff_ms = 200;
};

struct Manifest {
  std::string bytes;       // exactly as served
  std::string media_type;
  std::string digest;      // sha256 of bytes
};

class Registry {
 public:
  // `registry` is a registry name as in a reference ("docker.io", "reg:5000").
  Registry(std::string registry, ClientOptions options);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::string& Name() const;

  // Settles the scheme and the authentication challenge.
  Error Ping();
  // Ping and, when the registry asks for it, authenticate with the
  // configured credentials; wrong credentials are an error.
  Error CheckLogin();

  // `ident` is a tag or a digest. A digest is checked against the bytes.
  Result<Manifest> GetManifest(const std::string& repo, const std::string& ident);
  Error PutManifest(const std::string& repo, const std::string& ident, const std::string& media_type,
                    const std::string& bytes);
  // The digest of the manifest the repository holds under `ident` (HEAD), or
  // "" when it holds none or does not say.
  Result<std::string> ManifestDigest(const std::string& repo, const std::string& ident);
  Result<std::vector<std::string>> ListTags(const std::string& repo);

  // Whether the repository holds the blob (HEAD).
  Result<bool> HasBlob(const std::string& repo, const std::string& digest);
  // Streams the blob into `path` through a temporary file beside it; the file
  // appears only when size and digest match.
  Error FetchBlob(const std::string& repo, const Descriptor& blob, const std::string& path);
  // Uploads `size` bytes read from `body` as the blob unless the repository
  // has it already (then nothing is read). With `mount_from`, a
  // cross-repository mount is tried first. An error of the body aborts the
  // upload before the registry can commit it, cancels the upload session and
  // is returned unchanged, without a retry.
  Error PushBlob(const std::string& repo, const std::string& digest, int64_t size, const http::BodySource& body,
                 const std::string& mount_from = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nerith::oci
