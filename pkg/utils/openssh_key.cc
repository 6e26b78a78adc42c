/*
 * Turns the binary body of an unencrypted OpenSSH private key into an OpenSSL key.
 * ParseOpenSSHPrivateKey walks the outer fields with one Wire cursor, then opens a second cursor
 * on the private section and passes it by reference to the reader for the key type. That reader
 * must consume exactly its own fields, or the comment and padding checks that follow would start
 * at the wrong byte. It also rebuilds the public blob from what it read, which the parser compares
 * with the blob stored outside the private section. The views point into the caller's bytes, so
 * those must stay alive during the parse.
 */
#include "pkg/utils/openssh_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace nerith::utils {
namespace {

// The explicit length 15 keeps the trailing NUL, which belongs to the magic; the text alone is 14
// characters, and stopping there would start the first length field one byte early.
constexpr std::string_view kMagic("openssh-key-v1\0", 15);

// Reads the SSH wire encoding: uint32 lengths, strings and mpints.
class Wire {
 public:
  explicit Wire(std::string_view data) : d_(data) {}
  bool U32(uint32_t& v) {
    if (d_.size() < 4) return false;
    auto b = reinterpret_cast<const unsigned char*>(d_.data());
    // Most significant byte first, so 00 00 01 02 reads as 258. The unsigned char view keeps bytes
    // above 0x7f from being sign-extended.
    v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    d_.remove_prefix(4);
    return true;
  }
  bool String(std::string_view& s) {
    uint32_t n;
    // The length is compared with what remains after its own four bytes, so an oversized one is
    // refused before any slicing. On that failure the four bytes are already consumed, and the
    // cursor must be abandoned.
    if (!U32(n) || d_.size() < n) return false;
    s = d_.substr(0, n);
    d_.remove_prefix(n);
    return true;
  }
  // A non-negative multiple-precision integer.
  bool MPInt(std::string_view& s) {
    if (!String(s)) return false;
    // An mpint is two's complement, so a set top bit means a negative number. A positive value
    // with that bit carries a zero byte in front: 0x80 is stored as 00 80. The empty string is
    // zero and passes.
    if (!s.empty() && (static_cast<unsigned char>(s[0]) & 0x80)) return false;
    return true;
  }
  std::string_view Rest() const { return d_; }

 private:
  std::string_view d_;
};

struct BNFree {
  // Clears the memory before freeing it, since private exponents and primes pass through these
  // numbers.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;

BN ToBN(std::string_view s) {
  return BN(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), nullptr));
}

Error Malformed() { return Error::New("ssh: malformed OpenSSH key"); }

// Appends an SSH wire string.
void PutString(std::string& out, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(s);
}

// The public key blob that the fields of the private section give.
std::string PublicBlob(std::string_view type, std::initializer_list<std::string_view> fields) {
  std::string out;
  PutString(out, type);
  // The fields go in as raw bytes, leading zeros included, so the result can be compared byte for
  // byte with the stored blob.
  for (auto f : fields) PutString(out, f);
  return out;
}

std::shared_ptr<evp_pkey_st> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  std::shared_ptr<evp_pkey_st> out;
  // The builder stays the caller's to free, while the parameter array and context are freed here
  // on success and failure alike. An empty pointer reports every failure, so callers add their own
  // message.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr) : nullptr;
  EVP_PKEY* pkey = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1) {
    out.reset(pkey, EVP_PKEY_free);
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return out;
}

Result<std::shared_ptr<evp_pkey_st>> RSAKey(Wire& w, std::string& pub_blob) {
  std::string_view n, e, d, iqmp, p, q;
  if (!w.MPInt(n) || !w.MPInt(e) || !w.MPInt(d) || !w.MPInt(iqmp) || !w.MPInt(p) || !w.MPInt(q)) return Fail(Malformed());
  // The public blob stores e before n, the reverse of the private section's order read above.
  pub_blob = PublicBlob("ssh-rsa", {e, n});
  BN bn = ToBN(n), be = ToBN(e), bd = ToBN(d), biqmp = ToBN(iqmp), bp = ToBN(p), bq = ToBN(q);
  BN dp(BN_new()), dq(BN_new()), p1(BN_new()), q1(BN_new());
  BN_CTX* bctx = BN_CTX_new();
  // The file has no CRT exponents, so they are derived as d mod (p-1) and d mod (q-1): d = 27 and
  // p = 11 give 7. Evaluation stops at the first failure, so no null reaches a later call. A prime
  // field of 1 makes the divisor zero, and BN_mod then fails.
  bool ok = bn && be && bd && biqmp && bp && bq && dp && dq && p1 && q1 && bctx && !BN_is_zero(bp.get()) &&
            !BN_is_zero(bq.get()) && BN_sub(p1.get(), bp.get(), BN_value_one()) &&
            BN_sub(q1.get(), bq.get(), BN_value_one()) && BN_mod(dp.get(), bd.get(), p1.get(), bctx) &&
            BN_mod(dq.get(), bd.get(), q1.get(), bctx);
  BN_CTX_free(bctx);
  if (!ok) return Fail(Malformed());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::shared_ptr<evp_pkey_st> key;
  // The builder refers to these numbers until FromParams converts it, so they must outlive that
  // call.
  if (bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, biqmp.get())) {
    key = FromParams("RSA", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!key) return Fail(Error::New("ssh: invalid RSA key"));
  return key;
}

Result<std::shared_ptr<evp_pkey_st>> ECDSAKey(Wire& w, std::string_view type, std::string& pub_blob) {
  std::string_view curve, pub, priv;
  if (!w.String(curve) || !w.String(pub) || !w.MPInt(priv)) return Fail(Malformed());
  pub_blob = PublicBlob(type, {curve, pub});
  const char* group = nullptr;
  // Key type and curve name must agree: "ecdsa-sha2-nistp256" with curve "nistp384" matches no
  // line here and leaves the group null.
  if (type == "ecdsa-sha2-nistp256" && curve == "nistp256") group = "P-256";
  if (type == "ecdsa-sha2-nistp384" && curve == "nistp384") group = "P-384";
  if (type == "ecdsa-sha2-nistp521" && curve == "nistp521") group = "P-521";
  if (!group) return Fail(Error::New("ssh: unsupported curve"));
  BN d = ToBN(priv);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::shared_ptr<evp_pkey_st> key;
  if (d && bld && OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d.get())) {
    key = FromParams("EC", bld);
  }
  OSSL_PARAM_BLD_free(bld);
  if (!key) return Fail(Error::New("ssh: invalid ECDSA key"));
  return key;
}

Result<std::shared_ptr<evp_pkey_st>> Ed25519Key(Wire& w, std::string& pub_blob) {
  std::string_view pub, priv;
  if (!w.String(pub) || !w.String(priv)) return Fail(Malformed());
  // The private field is the 32-byte seed followed by the public key. The sizes are tested first
  // because substr throws when its start lies past the end.
  if (pub.size() != 32 || priv.size() != 64 || priv.substr(32) != pub) return Fail(Error::New("ssh: invalid Ed25519 key"));
  pub_blob = PublicBlob("ssh-ed25519", {pub});
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(priv.data()), 32);
  if (!k) return Fail(Error::New("ssh: invalid Ed25519 key"));
  std::shared_ptr<evp_pkey_st> key(k, EVP_PKEY_free);
  // The public half is derived from the seed; the file's copy must agree.
  unsigned char derived[32];
  size_t len = sizeof derived;
  if (EVP_PKEY_get_raw_public_key(k, derived, &len) != 1 || len != 32 ||
      std::string_view(reinterpret_cast<const char*>(derived), len) != pub) {
    return Fail(Error::New("ssh: public key does not match private key"));
  }
  return key;
}

}  // namespace

Result<OpenSSHKey> ParseOpenSSHPrivateKey(std::string_view blob) {
  if (!blob.starts_with(kMagic)) return Fail(Error::New("ssh: invalid openssh private key format"));
  Wire w(blob.substr(kMagic.size()));
  std::string_view cipher, kdf, kdf_opts, pub, priv;
  uint32_t nkeys;
  if (!w.String(cipher) || !w.String(kdf) || !w.String(kdf_opts) || !w.U32(nkeys)) return Fail(Malformed());
  // Tested before the private section is touched, because an encrypted one would be unreadable as
  // wire fields.
  if (cipher != "none" || kdf != "none") return Fail(Error::New("ssh: this private key is passphrase protected"));
  if (nkeys != 1) return Fail(Error::New("ssh: multi-key files are not supported"));
  if (!w.String(pub) || !w.String(priv)) return Fail(Malformed());

  Wire p(priv);
  uint32_t check1, check2;
  std::string_view type;
  // The section opens with the same number twice; a mismatch means its contents are damaged.
  if (!p.U32(check1) || !p.U32(check2) || check1 != check2) return Fail(Malformed());
  if (!p.String(type)) return Fail(Malformed());

  OpenSSHKey out;
  out.type = std::string(type);
  std::string implied_pub;  // the public key blob the private section implies
  if (type == "ssh-rsa") {
    auto k = RSAKey(p, implied_pub);
    if (!k) return Fail(k.error());
    out.key = *k;
  } else if (type == "ssh-ed25519") {
    auto k = Ed25519Key(p, implied_pub);
    if (!k) return Fail(k.error());
    out.key = *k;
  } else if (type.starts_with("ecdsa-sha2-")) {
    auto k = ECDSAKey(p, type, implied_pub);
    if (!k) return Fail(k.error());
    out.key = *k;
  } else if (type == "ssh-dss") {
    // The DSA numbers are read to advance the cursor and rebuild the public blob. The key in the
    // result stays empty, which callers must test before use.
    std::string_view dsa_p, dsa_q, dsa_g, dsa_y, dsa_x;
    if (!p.MPInt(dsa_p) || !p.MPInt(dsa_q) || !p.MPInt(dsa_g) || !p.MPInt(dsa_y) || !p.MPInt(dsa_x))
      return Fail(Malformed());
    implied_pub = PublicBlob("ssh-dss", {dsa_p, dsa_q, dsa_g, dsa_y});
  } else {
    return Fail(Error::Format("ssh: unhandled key type {}", type));
  }
  // The file's public key (what its ".pub" holds and verifiers use) must be
  // the public half of the private key that signs.
  if (implied_pub != pub) return Fail(Error::New("ssh: public key does not match private key"));
  std::string_view comment;
  // The comment's text is dropped, but it has to be read so that only padding remains.
  if (!p.String(comment)) return Fail(Malformed());
  std::string_view pad = p.Rest();
  for (size_t i = 0; i < pad.size(); ++i) {
    // Padding counts upwards from 1, so three bytes must be 01 02 03; no padding at all also
    // passes.
    if (static_cast<unsigned char>(pad[i]) != i + 1) return Fail(Error::New("ssh: padding not as expected"));
  }
  return out;
}

}  // namespace nerith::utils
