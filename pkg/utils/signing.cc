/*
 * Loads private keys, signs with them, and writes file hashes and signatures as hex text. A key
 * file passes through DecodePem and a decoder chosen by the block's label, and then the type of
 * the decoded key selects the signer. Signing a file runs from generateSignatureHash through
 * GetSha256Sum and GetContentSignature to a ".sig" file, with the raw digest, not its hex form, as
 * the signed message. Signers and the public keys made from them share one reference-counted
 * OpenSSL key. OpenSSL's per-thread error queue is shared state too, so helpers that turn a
 * failure into a plain result clear it.
 */
#include "pkg/utils/signing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/logging/logger.h"
#include "pkg/utils/file_utils.h"
#include "pkg/utils/openssh_key.h"

namespace nerith::utils {
namespace {

Error OpenSSLError(std::string_view what) {
  // Takes the earliest queued error and discards the rest, so that leftovers cannot appear in a
  // later message. It must run on the thread of the failed call, before other OpenSSL work.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::Format("{}", what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error::Format("{}: {}", what, buf);
}

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Signs or verifies a prehashed digest (RSA with PKCS #1 v1.5 and SHA-256, ECDSA).
Result<std::string> SignDigest(EVP_PKEY* key, std::string_view digest, bool rsa) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return Fail(OpenSSLError("cannot start signing"));
  // Naming SHA-256 makes OpenSSL put the digest's algorithm identifier into the padded block and
  // refuse input that is not 32 bytes long. ECDSA needs neither setting and signs the bytes as
  // given.
  if (rsa && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
              EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)) {
    return Fail(OpenSSLError("cannot set up signing"));
  }
  size_t len = 0;
  // With a null buffer this call only reports the largest possible signature size; the second call
  // writes the signature and sets the real length.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, U(digest), digest.size()) != 1) return Fail(OpenSSLError("signing failed"));
  std::string sig(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, U(digest), digest.size()) != 1) {
    return Fail(OpenSSLError("signing failed"));
  }
  // ECDSA signatures are DER-encoded and vary in length, so the unused tail must be cut off.
  sig.resize(len);
  return sig;
}

bool VerifyDigest(EVP_PKEY* key, std::string_view digest, std::string_view sig, bool rsa) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  // Only 1 means a match: OpenSSL returns 0 for a wrong signature and may return a negative value
  // for other failures, which a plain truth test would accept.
  bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            (!rsa || (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1)) &&
            EVP_PKEY_verify(ctx.get(), U(sig), sig.size(), U(digest), digest.size()) == 1;
  // A mismatch is an ordinary answer here, so its queue entry must not surface in a later
  // OpenSSLError.
  ERR_clear_error();
  return ok;
}

// ---- PEM ----

struct PemBlock {
  std::string type;
  bool encrypted = false;  // a legacy "Proc-Type: 4,ENCRYPTED" header
  std::string bytes;
};

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool B64Decode(std::string_view in, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  size_t count = 0;
  for (char c : in) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;  // data after padding
    int v = B64Value(c);
    if (v < 0) return false;
    ++count;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // A byte is emitted once eight bits are waiting. For "TW", 19 and 22 give 19 * 64 + 22 = 1238
    // in 12 bits; shifting right by 4 yields 77, "M", and 4 bits stay for the next character.
    // Older bits drift upwards in the accumulator and are masked off.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Characters and padding together must fill groups of four: "TWE=" passes, "TWE" does not. On
  // failure the output may already hold bytes, so the caller must discard it.
  if (pad > 2 || (count + pad) % 4 != 0) return false;
  return true;
}

// The first well-formed PEM block of the data, as a PEM decoder finds it.
std::optional<PemBlock> DecodePem(std::string_view data) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = 0;
  while (true) {
    size_t at = data.find(kBegin, pos);
    if (at == std::string_view::npos) return std::nullopt;
    // The position moves past the marker before any check, so each "continue" below resumes behind
    // it. A broken block is skipped and the search still advances.
    pos = at + kBegin.size();
    if (at != 0 && data[at - 1] != '\n') continue;
    size_t eol = data.find('\n', pos);
    std::string_view line = data.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.ends_with("-----") || eol == std::string_view::npos) continue;
    PemBlock b;
    b.type = std::string(line.substr(0, line.size() - 5));
    // The end marker must repeat the same label, so an END line of another type does not close
    // this block.
    std::string end_marker = "-----END " + b.type + "-----";
    size_t body = eol + 1;
    size_t end = data.find(end_marker, body);
    if (end == std::string_view::npos) continue;
    std::string_view content = data.substr(body, end - body);
    // Optional headers: "Key: value" lines ended by a blank line.
    if (size_t first_nl = content.find('\n'); content.substr(0, first_nl).find(':') != std::string_view::npos) {
      size_t blank = content.find("\n\n");
      size_t blank_crlf = content.find("\r\n\r\n");
      // npos is the largest size_t, so the minimum picks whichever blank line exists, or the
      // earlier of two. It is npos only when neither was found, and the block is then skipped.
      size_t cut = std::min(blank, blank_crlf);
      if (cut == std::string_view::npos) continue;
      std::string_view headers = content.substr(0, cut);
      if (headers.find("Proc-Type") != std::string_view::npos && headers.find("ENCRYPTED") != std::string_view::npos) {
        b.encrypted = true;
      }
      // The blank line itself stays in front of the body, which is harmless because B64Decode
      // skips line breaks.
      content.remove_prefix(cut);
    }
    if (!B64Decode(content, b.bytes)) continue;
    return b;
  }
}

std::shared_ptr<evp_pkey_st> Own(EVP_PKEY* k) { return k ? std::shared_ptr<evp_pkey_st>(k, EVP_PKEY_free) : nullptr; }

std::shared_ptr<evp_pkey_st> DecodeTyped(int type, std::string_view der) {
  // The decoder advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = U(der);
  EVP_PKEY* k = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
  ERR_clear_error();
  return Own(k);
}

std::shared_ptr<evp_pkey_st> DecodePKCS8(std::string_view der) {
  const unsigned char* p = U(der);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* k = info ? EVP_PKCS82PKEY(info) : nullptr;
  // The decoded key does not depend on this structure, so it is released at once; freeing null is
  // allowed.
  PKCS8_PRIV_KEY_INFO_free(info);
  ERR_clear_error();
  return Own(k);
}

bool NistCurve(EVP_PKEY* k) {
  char name[64] = {};
  size_t len = 0;
  // Keys without a named group fail here. The comparison below lists two spellings of each curve,
  // such as "P-256" and "prime256v1", because the name reported may be either.
  if (EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) return false;
  std::string_view n(name, len);
  return n == "P-224" || n == "P-256" || n == "P-384" || n == "P-521" || n == "prime256v1" || n == "secp224r1" ||
         n == "secp384r1" || n == "secp521r1";
}

// A modulus of millions of bits makes one signature take minutes, and a
// public exponent of 0 or 1 gives signatures no verifier accepts.
Error CheckRSAKey(EVP_PKEY* k) {
  int bits = EVP_PKEY_get_bits(k);
  if (bits > kMaxRSABits) return Error::Format("RSA key of {} bits is too large (at most {})", bits, kMaxRSABits);
  BIGNUM* e = nullptr;
  // The getter allocates the number because the pointer starts null, so it is freed here on both
  // outcomes.
  bool ok = EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && e && !BN_is_zero(e) && !BN_is_one(e) &&
            !BN_is_negative(e);
  BN_free(e);
  ERR_clear_error();
  if (!ok) return Error::New("RSA key has an invalid public exponent");
  return {};
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative table index. 0x4f becomes
  // "4" and "f".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// ---- signers and public keys ----

std::unique_ptr<PublicKey> RSAPrivateKeySigner::PublicKey() const { return std::make_unique<RSAPublicKey>(key_); }
// The public key object holds the same OpenSSL key, private half included, so it stays valid after
// the signer is gone.
std::unique_ptr<PublicKey> ECDSAPrivateKeySigner::PublicKey() const { return std::make_unique<ECDSAPublicKey>(key_); }
std::unique_ptr<PublicKey> ED25519PrivateKeySigner::PublicKey() const {
  return std::make_unique<ED25519PublicKey>(key_);
}

namespace {

// A private key whose halves disagree (a damaged file) signs without
// complaint, but nothing verifies what it signed: each signature is checked
// with the key's public half before it is handed out.
Error Inconsistent() {
  return Error::Wrap("failed to sign data",
                     Error::New("the private key is inconsistent: its signature does not verify with its public key"));
}

}  // namespace

// The data must already be a 32-byte SHA-256 digest; nothing is hashed here.
Result<Signature> RSAPrivateKeySigner::Sign(std::string_view data) const {
  auto sig = SignDigest(key_.get(), data, true);
  if (!sig) return Fail(Error::Wrap("failed to sign data", sig.error()));
  if (!VerifyDigest(key_.get(), data, *sig, true)) return Fail(Inconsistent());
  return Signature{"", std::move(*sig), ""};
}

// The data is taken as a finished digest, and the signature returned is DER-encoded.
Result<Signature> ECDSAPrivateKeySigner::Sign(std::string_view data) const {
  auto sig = SignDigest(key_.get(), data, false);
  if (!sig) return Fail(Error::Wrap("failed to sign data", sig.error()));
  if (!VerifyDigest(key_.get(), data, *sig, false)) return Fail(Inconsistent());
  return Signature{"", std::move(*sig), ""};
}

Result<Signature> ED25519PrivateKeySigner::Sign(std::string_view data) const {
  EVP_MD_CTX* m = EVP_MD_CTX_new();
  // Ed25519 signatures are 64 bytes long, so no size query is needed.
  std::string sig(64, '\0');
  size_t len = sig.size();
  // No digest may be named for Ed25519, since the algorithm hashes the message itself. It also
  // needs the one-shot call, not separate updates. When a file is signed, the message is that
  // file's 32-byte digest.
  bool ok = m && EVP_DigestSignInit(m, nullptr, nullptr, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(m, reinterpret_cast<unsigned char*>(sig.data()), &len, U(data), data.size()) == 1;
  EVP_MD_CTX_free(m);
  if (!ok) return Fail(OpenSSLError("ed25519 signing failed"));
  sig.resize(len);
  Signature out{"", std::move(sig), ""};
  // Verify returns an error, so a true condition here means the signature did not verify.
  if (ED25519PublicKey(key_).Verify(data, out)) return Fail(Inconsistent());
  return out;
}

Error RSAPublicKey::Verify(std::string_view data, const Signature& sig) const {
  if (!key_ || !VerifyDigest(key_.get(), data, sig.Blob, true)) {
    return Error::Wrap("failed to verify signature", Error::New("crypto/rsa: verification error"));
  }
  return {};
}

Error ECDSAPublicKey::Verify(std::string_view data, const Signature& sig) const {
  if (!key_ || !VerifyDigest(key_.get(), data, sig.Blob, false)) return Error::New("failed to verify signature");
  return {};
}

Error ED25519PublicKey::Verify(std::string_view data, const Signature& sig) const {
  bool ok = false;
  if (key_) {
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    // The result stays false if the key or context is missing, so those cases count as a failed
    // verification.
    ok = m && EVP_DigestVerifyInit(m, nullptr, nullptr, nullptr, key_.get()) == 1 &&
         EVP_DigestVerify(m, U(sig.Blob), sig.Blob.size(), U(data), data.size()) == 1;
    EVP_MD_CTX_free(m);
    ERR_clear_error();
  }
  return ok ? Error() : Error::New("failed to verify signature");
}

// ---- key files ----

Result<std::unique_ptr<Signer>> ParsePrivateKeyBytes(std::string_view data, const std::string& path) {
  auto block = DecodePem(data);
  if (!block) return Fail(Error::Format("failed to decode private key {}", path));
  // The path only serves the messages. The decoder's own reason is dropped, so damaged, encrypted
  // and unknown blocks report the same text.
  auto parse_error = [&] { return Fail(Error::Format("failed to parse private key {}", path)); };
  auto unsupported = [] { return Fail(Error::New("unsupported key type")); };
  if (block->encrypted) return parse_error();

  std::shared_ptr<evp_pkey_st> key;
  // The label selects the decoder, while the switch below looks at the decoded key, because a
  // "PRIVATE KEY" block (PKCS #8) can hold RSA, EC or Ed25519 alike.
  if (block->type == "RSA PRIVATE KEY") {
    key = DecodeTyped(EVP_PKEY_RSA, block->bytes);
  } else if (block->type == "PRIVATE KEY") {
    key = DecodePKCS8(block->bytes);
  } else if (block->type == "EC PRIVATE KEY") {
    key = DecodeTyped(EVP_PKEY_EC, block->bytes);
    if (key && !NistCurve(key.get())) return parse_error();
  } else if (block->type == "DSA PRIVATE KEY") {
    // Decoded only to tell a damaged DSA key, which is a parse error, from an intact one, which is
    // an unsupported type.
    if (!DecodeTyped(EVP_PKEY_DSA, block->bytes)) return parse_error();
    return unsupported();
  } else if (block->type == "OPENSSH PRIVATE KEY") {
    auto k = ParseOpenSSHPrivateKey(block->bytes);
    if (!k) return parse_error();
    if (!k->key) return unsupported();  // DSA
    key = k->key;
  } else {
    return parse_error();
  }
  if (!key) return parse_error();

  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
      if (auto err = CheckRSAKey(key.get())) return Fail(err);
      return std::unique_ptr<Signer>(new RSAPrivateKeySigner(key));
    case EVP_PKEY_EC:
      // Keys from PKCS #8 and OpenSSH blocks have not passed this function's curve test yet; those
      // from "EC PRIVATE KEY" blocks have.
      if (!NistCurve(key.get())) return parse_error();
      return std::unique_ptr<Signer>(new ECDSAPrivateKeySigner(key));
    case EVP_PKEY_ED25519:
      return std::unique_ptr<Signer>(new ED25519PrivateKeySigner(key));
    case EVP_PKEY_DSA:
    case EVP_PKEY_X25519:
      return unsupported();
    default:
      return parse_error();
  }
}

Result<std::unique_ptr<Signer>> ParsePrivateKey(fs::Fs& fsys, const std::string& path) {
  if (path.empty()) return Fail(Error::New("private key file is empty"));
  if (!FileExists(fsys, path)) return Fail(Error::Format("private key file not found {}", path));
  auto data = fsys.ReadFile(path);
  if (!data) return Fail(Error::Wrap("failed to read private key file", data.error()));
  return ParsePrivateKeyBytes(*data, path);
}

// ---- digests ----

namespace {

// Owns one digest context, initialised on construction. Sum finalises it, so it may be called
// once, after the last Update. The result is raw bytes, 32 for SHA-256 and 16 for MD5.
class EvpHasher final : public Hasher {
 public:
  explicit EvpHasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
  ~EvpHasher() override { EVP_MD_CTX_free(ctx_); }
  void Update(std::string_view b) override { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
  std::string Sum() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Feeds a whole file through the hasher with a 1 MiB buffer.
Error HashFile(fs::File& f, Hasher& h) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = f.Read(buf.data(), buf.size());
    if (!n) return n.error();
    // A read of zero bytes marks the end of the file. Reads may be short, so only the bytes
    // received are hashed.
    if (*n == 0) return {};
    h.Update(std::string_view(buf.data(), *n));
  }
}

}  // namespace

std::unique_ptr<Hasher> NewSha256() { return std::make_unique<EvpHasher>(EVP_sha256()); }
std::unique_ptr<Hasher> NewMd5() { return std::make_unique<EvpHasher>(EVP_md5()); }

Result<std::string> GetSha256Sum(fs::Fs& fsys, const std::string& path) {
  // The Stat call comes first so that a missing path gets its own message, apart from a file that
  // exists but cannot be opened.
  if (auto st = fsys.Stat(path); !st) return Fail(Error::Wrap(fmt::format("file not found {}", path), st.error()));
  auto f = fsys.Open(path);
  if (!f) return Fail(Error::Wrap(fmt::format("failed to read file content {}", path), f.error()));
  auto h = NewSha256();
  if (auto e = HashFile(**f, *h)) return Fail(e);
  return h->Sum();
}

Result<std::string> GetContentSignature(fs::Fs& fsys, std::string_view digest, const std::string& key_path) {
  auto signer = ParsePrivateKey(fsys, key_path);
  if (!signer) return Fail(Error::Wrap("failed to read private key", signer.error()));
  auto sig = (*signer)->Sign(digest);
  if (!sig) return Fail(sig.error());
  // Hex doubles the length: a 256-byte signature from a 2048-bit RSA key becomes 512 characters.
  return HexEncode(sig->Blob);
}

Error CreateHashFile(fs::Fs& fsys, const std::string& path, std::unique_ptr<Hasher> hasher, const std::string& suffix) {
  // The hasher is taken over and used up by this call, so it must arrive without earlier updates.
  // Null selects SHA-256.
  if (!hasher) hasher = NewSha256();
  const std::string ext = suffix.empty() ? ".hash" : suffix;
  auto f = fsys.Open(path);
  if (!f) return Error::Wrap("failed to open file for hashing", f.error());
  if (auto e = HashFile(**f, *hasher)) return Error::Wrap("failed to calculate file hash", e);
  (*f)->Close();
  // The suffix is added to the full base name, so "/out/a.iso" with the default suffix gives
  // "a.iso.hash" in "/out".
  if (auto e = CreateFile(fsys, fs::Dir(path), fs::Base(path) + ext, HexEncode(hasher->Sum()))) {
    return Error::Wrap("failed to create hash file", e);
  }
  return {};
}

// ---- signing files ----

std::string getSignatureFileName(const std::string& path) {
  std::string base = fs::Base(path);
  std::string ext = fs::Ext(base);
  // The extension is replaced, not extended: "/out/content.iso" gives "content.sig".
  return base.substr(0, base.size() - ext.size()) + ".sig";
}

Error RemoveStaleSignature(const std::string& file, const std::string& sig_dir) {
  // Directory and name must be chosen as in generateSignatureHash, or the file removed would not
  // be the one a signing run writes.
  const std::string sig = fs::Join(sig_dir.empty() ? fs::Dir(file) : sig_dir, getSignatureFileName(file));
  auto err = fs::OSFS().Remove(sig);
  // A signature that does not exist counts as removed.
  if (!err || err.Is(fs::kNotExist)) return {};
  return Error::Wrap(fmt::format("cannot remove the signature {} of an earlier archive", sig), err);
}

Error generateSignatureHash(const std::string& file, const std::string& key_path, const std::string& sig_dir) {
  auto& fsys = fs::OSFS();
  logging::Infof("signing content {} with private key {}", file, key_path);
  // Hashing and signing both finish before anything is written, so a failure in either creates no
  // signature file.
  auto digest = GetSha256Sum(fsys, file);
  if (!digest) return Error::Wrap("failed to get sha256 sum of content", digest.error());
  auto sig = GetContentSignature(fsys, *digest, key_path);
  if (!sig) return Error::Wrap("failed to get signature for content", sig.error());
  const std::string name = getSignatureFileName(file);
  if (auto e = CreateWholeFile(fsys, sig_dir.empty() ? fs::Dir(file) : sig_dir, name, *sig)) {
    return Error::Wrap("failed to write signature to file", e);
  }
  logging::Infof("successfully signed content for sha {} with private key {} and saved at {}", HexEncode(*digest),
                 key_path, name);
  return {};
}

std::string ClusterDefinitionFile(const std::string& outfile, const std::string& name) {
  // An explicit output file is used unchanged. Otherwise the name "edge" gives "edge.tgz", and an
  // empty name gives "cluster-definition.tgz".
  if (!outfile.empty()) return outfile;
  return (name.empty() ? std::string("cluster-definition") : name) + ".tgz";
}

Error signClusterContent(const SigningOptions& ctx) {
  // The source archive and the cluster definition are signed independently, but a failure of the
  // first returns before the second is tried. Without a private key nothing is signed and the
  // result is success.
  if (!ctx.PrivateKey.empty() && (!ctx.ClusterProfileIds.empty() || !ctx.SourceArchiveFile.empty())) {
    // If the ISO step has already signed the content, its recorded outcome is taken over and the
    // archive is not signed again.
    Error e = ctx.ContentSignedByIsoStep ? ctx.IsoStepOutcome : generateSignatureHash(ctx.SourceArchiveFile, ctx.PrivateKey);
    // A detail already on the error is kept, since it may name a different file than the source
    // archive.
    if (e && !e.Detail<UnsignedFile>()) e = e.WithDetail(UnsignedFile{ctx.SourceArchiveFile});
    if (e) return Error::Wrap("failed to sign content", e);
  }
  if (!ctx.PrivateKey.empty() && !ctx.ClusterDefinitionProfilesIDs.empty()) {
    const std::string file = ClusterDefinitionFile(ctx.ClusterDefinitionOutfile, ctx.ClusterDefinitionName);
    if (auto e = generateSignatureHash(file, ctx.PrivateKey))
      return Error::Wrap("failed to sign cluster definition", e.WithDetail(UnsignedFile{file}));
  }
  return {};
}

}  // namespace nerith::utils
