// Reader of unencrypted OpenSSH private key files ("openssh-key-v1").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

struct evp_pkey_st;

namespace nerith::utils {

struct OpenSSHKey {
  std::shared_ptr<evp_pkey_st> key;  // empty for a DSA key, which parses but is not usable
  std::string type;                  // "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-dss", ...
};

// Parses the binary body of an "OPENSSH PRIVATE KEY" PEM block. A key protected
// by a passphrase, a file holding more than one key, a key type other than RSA,
// DSA, ECDSA on the NIST curves and Ed25519, a public key that is not the
// private key's own ("ssh: public key does not match private key"), and any
// malformed structure fail.
Result<OpenSSHKey> ParseOpenSSHPrivateKey(std::string_view blob);

}  // namespace nerith::utils
