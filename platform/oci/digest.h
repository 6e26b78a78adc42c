// SHA-256 digests of registry content.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace nerith::oci {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view bytes);
  // "sha256:<hex>"; the hasher starts afresh afterwards.
  std::string Digest();
  void Reset();

 private:
  evp_md_ctx_st* ctx_;
};

// "sha256:<hex>" of the bytes.
std::string DigestOf(std::string_view bytes);

}  // namespace nerith::oci
