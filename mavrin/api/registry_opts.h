// What a client of an OCI registry needs: TLS material, an architecture, a
// keychain, a transport and a default registry; turned into the option lists
// of a registry client and of an image-reference parser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavrin/authn/authn.h"

namespace nerith::cli {
class Command;
}

namespace nerith::api {

// The user agent of every registry request configured here.
const std::string& UserAgent();

struct Platform {
  std::string os = "linux";
  std::string architecture;
  friend bool operator==(const Platform&, const Platform&) = default;
};

// A TLS configuration: the client certificate pair and the trusted roots as
// PEM, and whether verification is skipped.
struct TLSConfig {
  std::string clientCertPem, clientKeyPem;
  std::optional<std::string> rootsPem;  // absent: the system pool
  bool insecureSkipVerify = false;
};

// An HTTP transport: the TLS configuration it uses.
struct Transport {
  TLSConfig tls;
};

// Handles of a registry client's reusable pusher and puller.
struct Pusher {};
struct Puller {};

// One option of the registry client, in the order they are given.
struct RemoteOption {
  enum class Kind { kUserAgent, kAuthKeychain, kDefaultKeychain, kContext, kPlatform, kTransport, kReusePusher, kReusePuller };
  Kind kind;
  std::string text;  // user agent, or "os/arch" of the platform
};

// One option of the reference parser.
struct NameOption {
  enum class Kind { kInsecure, kDefaultRegistry };
  Kind kind;
  std::string text;
};

// A request context handed through to the client.
struct Context {};

struct RegistryOpts {
  std::shared_ptr<api::Pusher> Pusher;
  std::shared_ptr<api::Puller> Puller;
  bool Insecure = false;
  std::string Architecture;
  std::shared_ptr<api::Context> Context;
  std::string TLSCert, TLSKey, CACert;
  std::string TLSCertBytes, TLSKeyBytes, CACertBytes;
  std::shared_ptr<api::Transport> RT;
  std::shared_ptr<authn::MapKeychain> Keychain;
  std::string DefaultRegistry;

  api::Platform Platform() const { return {"linux", Architecture}; }
  std::vector<RemoteOption> remoteOpts() const;
  std::vector<RemoteOption> RemoteOpts() const;
  void GeneratePusherAndPuller();
  std::vector<NameOption> NameOpts() const;
  // Loads the TLS material; material that cannot be loaded ends the process.
  api::TLSConfig TLSConfig() const;
  api::Transport Transport() const;
  void AddFlags(cli::Command& cmd);
};

}  // namespace nerith::api
