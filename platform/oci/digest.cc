#include "platform/oci/digest.h"

#include <openssl/evp.h>

namespace nerith::oci {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { Reset(); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }
void Sha256::Reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
void Sha256::Update(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }

std::string Sha256::Digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_, md, &n);
  static const char* hex = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  Reset();
  return out;
}

std::string DigestOf(std::string_view bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Digest();
}

}  // namespace nerith::oci
