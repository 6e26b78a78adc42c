// The OpenSSH private key reader on arbitrary key bodies, and the PEM key
// file reader on arbitrary files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pkg/utils/openssh_key.h"
#include "pkg/utils/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)nerith::utils::ParseOpenSSHPrivateKey(bytes);
  (void)nerith::utils::ParsePrivateKeyBytes(bytes, "fuzz.key");
  return 0;
}
