/*
 * Decrypts texts that carry a marker and passes others through unchanged. DecryptWithKey removes
 * the marker, decodes the rest with DecodeBase64 and opens the resulting bytes with AES-GCM, the
 * key's length choosing the AES variant. The two Decode functions apply it in place, to one string
 * or to the texts VisitTexts reports for a described object. Errors are returned, and those of
 * DecryptWithKey are also logged with the caller's source location.
 */
#include "kelvo/pkg/crypto/crypto.h"

#include <openssl/evp.h>

#include <memory>

#include "kelvo/pkg/logger/logger.h"
#include "platform/openapi/model.h"

namespace nerith::crypto {

// Reads standard base64 with required padding and skips line breaks. Each digit adds six bits to
// `acc`, and four digits give three bytes. "TWE=" ends with three digits, 18 bits: shifting by 10
// and by 2 gives 77 and 97, the text "Ma".
Result<std::string> DecodeBase64(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto illegal = [](size_t at) { return Error::Format("illegal base64 data at input byte {}", at); };
  std::string out;
  uint32_t acc = 0;
  int n = 0;      // digits in the current quantum
  int pad = 0;    // '=' seen in the current quantum
  size_t i = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // One digit holds only six bits, too few for a byte, so padding needs at least two digits
      // before it.
      if (n < 2) return Fail(illegal(i));
      ++pad;
      if (n + pad == 4) {
        // Steps past the final '=', so that the loop below checks only what follows it, where
        // nothing but line breaks may stand.
        ++i;
        break;
      }
      continue;
    }
    if (pad > 0) return Fail(illegal(i));
    int v = val(c);
    if (v < 0) return Fail(illegal(i));
    acc = (acc << 6) | uint32_t(v);
    if (++n == 4) {
      out.push_back(char(acc >> 16));
      out.push_back(char(acc >> 8));
      out.push_back(char(acc));
      acc = 0;
      n = 0;
    }
  }
  if (pad > 0) {
    if (n + pad != 4) return Fail(illegal(in.size()));
    for (; i < in.size(); ++i)
      if (in[i] != '\r' && in[i] != '\n') return Fail(illegal(i));
    // Two digits carry 12 bits, of which the low four are dropped unchecked: "TQ==" gives 1232,
    // and 1232 >> 4 is 77, "M".
    if (n == 2) out.push_back(char(acc >> 4));
    if (n == 3) {
      out.push_back(char(acc >> 10));
      out.push_back(char(acc >> 2));
    }
    return out;
  }
  // Digits left over without padding are an error: "TQ" fails where "TQ==" decodes.
  if (n != 0) return Fail(illegal(in.size() - (n == 1 ? 1 : 0)));
  return out;
}


namespace {
// The decoded bytes are the nonce, the ciphertext and the tag, in this order. Whatever encrypts
// must use the same sizes and layout.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

const EVP_CIPHER* cipherFor(size_t key_len) {
  switch (key_len) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}
}  // namespace

Result<std::string> DecryptWithKey(const std::string& key, const std::string& text, std::source_location caller) {
  auto& log = logger::Default();
  const auto at = text.find(kMarker);
  // Comes before the key is looked at, so unmarked text is returned even when the key is empty.
  if (at == std::string::npos) return text;
  if (key.empty()) {
    log.Error("please initialize the Crypto first using NewCrypto", caller);
    return Fail(Error::New("please initialize the Crypto first using NewCrypto"));
  }
  // Cuts out the first marker wherever it stands and joins the text on both sides.
  std::string rest = text.substr(0, at) + text.substr(at + kMarker.size());
  auto raw = DecodeBase64(rest);
  if (!raw) {
    log.Error("Unable to convert to base64. Entered Text to Decrypt is not a base64 string. please enter the Base64 String",
              caller);
    return Fail(raw.error());
  }
  const EVP_CIPHER* cipher = cipherFor(key.size());
  if (!cipher) {
    Error err = Error::Format("crypto/aes: invalid key size {}", key.size());
    log.Error(fmt::format("Error while creating new Cipher: {}", err), caller);
    return Fail(err);
  }
  if (raw->size() < kNonceSize) {
    log.Error("Size of Ciphertext is lesser then NonceSize", caller);
    return Fail(Error::New("ciphertext is shorter than the nonce"));
  }
  // Data too short to hold a tag and data whose tag does not match report the same error.
  auto fail_open = [&] {
    Error err = Error::New("cipher: message authentication failed");
    log.Error(fmt::format("Not able to decrypt the password: {}", err), caller);
    return Fail(err);
  };
  if (raw->size() < kNonceSize + kTagSize) return fail_open();
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // Cannot wrap below zero after the size test above: 40 bytes leave 12 of ciphertext, and 28
  // leave none.
  const size_t ct_len = raw->size() - kNonceSize - kTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(ct_len, '\0');
  int len = 0;
  // The order matters: the cipher first, then the nonce length, then key and nonce, because the
  // context must know the length before it reads the nonce. The key is passed without a length,
  // which cipherFor has already matched to the cipher.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               bytes) == 1;
  if (!ok) {
    Error err = Error::New("cipher: unable to set up GCM");
    log.Error(fmt::format("Error while Creating GCM {}", err), caller);
    return Fail(err);
  }
  // The output is unverified until EVP_DecryptFinal_ex has compared the tag. The tag must
  // therefore be set before that call, and `plain` must not be returned earlier.
  ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceSize,
                         int(ct_len)) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                           const_cast<unsigned char*>(bytes + kNonceSize + ct_len)) == 1;
  int fin = 0;
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
    return fail_open();
  plain.resize(size_t(len + fin));
  return plain;
}

Error Decode(const openapi::ModelDesc& desc, void* obj, const std::string& key, std::source_location caller) {
  if (key.empty()) return Error::New("key is empty");
  Error first;
  openapi::VisitTexts(desc, obj, [&](std::string_view path, std::string& text, bool) {
    // After the first failure the remaining texts are left as they are. Those visited before it
    // are already replaced, so on an error the object may be partly decrypted.
    if (first) return;
    auto plain = DecryptWithKey(key, text, caller);
    if (!plain) {
      first = Error::Wrap(fmt::format("failed to decrypt {}", path.empty() ? "value" : path), plain.error());
      return;
    }
    text = std::move(*plain);
  });
  return first;
}

Error Decode(std::string& text, const std::string& key, std::source_location caller) {
  // Stricter than DecryptWithKey, which lets unmarked text pass without a key.
  if (key.empty()) return Error::New("key is empty");
  auto plain = DecryptWithKey(key, text, caller);
  if (!plain) return plain.error();
  // Reached only on success, so a failure leaves the caller's text unchanged.
  text = std::move(*plain);
  return {};
}

}  // namespace nerith::crypto
