// Decryption of "{cipher}" values in answers of the management platform.
//
// An enciphered text is the marker "{cipher}" followed by the standard base64
// form of nonce (12 bytes) || AES-GCM ciphertext || 16-byte tag, without
// additional data. The key's bytes are the AES key (16, 24 or 32 bytes).
// Failures are logged through the utility library's logger and returned.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/openapi/model_fwd.h"

namespace nerith::crypto {

inline constexpr std::string_view kMarker = "{cipher}";

// Standard base64 with padding; line ends are skipped. The error names the
// offset of the first byte that does not fit.
Result<std::string> DecodeBase64(std::string_view in);

// The plain text of one text; a text without the marker comes back as it is.
Result<std::string> DecryptWithKey(const std::string& key, const std::string& text,
                                   std::source_location caller = std::source_location::current());

// Deciphers every text of the record in place. An empty key fails with "key
// is empty" and changes nothing; the first text that does not decipher stops
// the walk with its error (texts before it are already replaced).
Error Decode(const openapi::ModelDesc& desc, void* obj, const std::string& key,
             std::source_location caller = std::source_location::current());

template <typename T>
  requires requires { T::Descriptor(); }
Error Decode(T& model, const std::string& key, std::source_location caller = std::source_location::current()) {
  return Decode(T::Descriptor(), &model, key, caller);
}
Error Decode(std::string& text, const std::string& key, std::source_location caller = std::source_location::current());

}  // namespace nerith::crypto
