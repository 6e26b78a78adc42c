// Content signing and digest companion files.
//
// A signature is made over a file's 32-byte SHA-256 digest with an RSA
// (RSASSA-PKCS1-v1_5, SHA-256 DigestInfo), ECDSA (ASN.1 DER) or Ed25519 key,
// and kept as lowercase hexadecimal in a ".sig" file. Private keys are read
// from PEM (PKCS #1, PKCS #8, SEC 1) and from unencrypted OpenSSH key files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/fs/fs.h"
#include "platform/errors/error.h"

struct evp_pkey_st;

namespace nerith::utils {

// A signature record: the bytes, and a format name and trailing data that
// stay empty.
struct Signature {
  std::string Format;
  std::string Blob;
  std::string Rest;
};

class PublicKey {
 public:
  virtual ~PublicKey() = default;
  virtual std::string Type() const = 0;  // "rsa", "ecdsa", "ed25519"
  virtual std::string Marshal() const { return {}; }
  virtual Error Verify(std::string_view data, const Signature& sig) const = 0;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual std::unique_ptr<utils::PublicKey> PublicKey() const = 0;
  // Signs `data` (for RSA and ECDSA an already computed SHA-256 digest; for
  // Ed25519 the message itself). Randomness comes from the system's secure
  // random source.
  virtual Result<Signature> Sign(std::string_view data) const = 0;
};

using Key = std::shared_ptr<evp_pkey_st>;

class RSAPrivateKeySigner final : public Signer {
 public:
  explicit RSAPrivateKeySigner(Key key) : key_(std::move(key)) {}
  std::unique_ptr<utils::PublicKey> PublicKey() const override;
  Result<Signature> Sign(std::string_view data) const override;

 private:
  Key key_;
};

class ECDSAPrivateKeySigner final : public Signer {
 public:
  explicit ECDSAPrivateKeySigner(Key key) : key_(std::move(key)) {}
  std::unique_ptr<utils::PublicKey> PublicKey() const override;
  Result<Signature> Sign(std::string_view data) const override;

 private:
  Key key_;
};

class ED25519PrivateKeySigner final : public Signer {
 public:
  explicit ED25519PrivateKeySigner(Key key) : key_(std::move(key)) {}
  std::unique_ptr<utils::PublicKey> PublicKey() const override;
  Result<Signature> Sign(std::string_view data) const override;

 private:
  Key key_;
};

// Public keys of the three kinds. A key made without a key object (as the
// signers' PublicKey gives) verifies nothing.
class RSAPublicKey final : public PublicKey {
 public:
  explicit RSAPublicKey(Key key = {}) : key_(std::move(key)) {}
  std::string Type() const override { return "rsa"; }
  Error Verify(std::string_view data, const Signature& sig) const override;

 private:
  Key key_;
};

class ECDSAPublicKey final : public PublicKey {
 public:
  explicit ECDSAPublicKey(Key key = {}) : key_(std::move(key)) {}
  std::string Type() const override { return "ecdsa"; }
  Error Verify(std::string_view data, const Signature& sig) const override;

 private:
  Key key_;
};

class ED25519PublicKey final : public PublicKey {
 public:
  explicit ED25519PublicKey(Key key = {}) : key_(std::move(key)) {}
  std::string Type() const override { return "ed25519"; }
  Error Verify(std::string_view data, const Signature& sig) const override;

 private:
  Key key_;
};

// The largest RSA modulus a key may have.
inline constexpr int kMaxRSABits = 16384;

// Reads a private key file and gives the signer of its kind.
// Errors: "private key file is empty", "private key file not found <path>",
// "failed to read private key file: ...", "failed to decode private key <path>"
// (no PEM block), "failed to parse private key <path>" (encrypted, malformed or
// of another block type), "unsupported key type" (DSA and other kinds), and for
// RSA "RSA key of <n> bits is too large (at most 16384)" and "RSA key has an
// invalid public exponent" (0 or 1). A signer refuses to hand out a signature
// that its key's public half does not verify (a damaged key).
Result<std::unique_ptr<Signer>> ParsePrivateKey(fs::Fs& fsys, const std::string& path);

// Parses key file contents (as ParsePrivateKey after reading the file).
Result<std::unique_ptr<Signer>> ParsePrivateKeyBytes(std::string_view data, const std::string& path);

// The 32-byte SHA-256 digest of a file, read in one pass with a 1 MiB buffer.
Result<std::string> GetSha256Sum(fs::Fs& fsys, const std::string& path);

// Signs a digest with the key in key_path; the signature as lowercase hex.
Result<std::string> GetContentSignature(fs::Fs& fsys, std::string_view digest, const std::string& key_path);

// An incremental hash function for CreateHashFile.
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void Update(std::string_view bytes) = 0;
  virtual std::string Sum() = 0;  // raw digest bytes
};
std::unique_ptr<Hasher> NewSha256();
std::unique_ptr<Hasher> NewMd5();

// Writes the lowercase hex digest of path (SHA-256 when hasher is null) to the
// file path + suffix (".hash" when suffix is empty), with no line end.
Error CreateHashFile(fs::Fs& fsys, const std::string& path, std::unique_ptr<Hasher> hasher = nullptr,
                     const std::string& suffix = "");

// Lowercase hexadecimal of raw bytes.
std::string HexEncode(std::string_view bytes);

// The ".sig" name of a signed file: its base name with the last extension
// replaced (core-x.tar and core-x.zst both give core-x.sig).
std::string getSignatureFileName(const std::string& path);

// Removes the signature file that `file` gets in sig_dir (the file's own
// directory when empty), left there by an earlier archive of that name: it
// does not vouch for the archive about to take the name. A missing one is no
// error.
Error RemoveStaleSignature(const std::string& file, const std::string& sig_dir = "");
// Signs file with key_path into getSignatureFileName(file) in sig_dir (the
// file's own directory when sig_dir is empty), through the second handle.
Error generateSignatureHash(const std::string& file, const std::string& key_path, const std::string& sig_dir = "");

// What signing needs of the build context.
struct SigningOptions {
  std::string PrivateKey;
  std::string ClusterProfileIds;
  // The content archive this run built; empty when it built none.
  std::string SourceArchiveFile;
  std::string ClusterDefinitionProfilesIDs;
  std::string ClusterDefinitionOutfile;
  std::string ClusterDefinitionName;
  // The content archive was signed by the ISO step already (see
  // createIsoFiles), with this outcome; only the cluster definition is left
  // to sign here.
  bool ContentSignedByIsoStep = false;
  Error IsoStepOutcome;
};

// The cluster definition a build writes and signs: the definition's output
// file when one is named, else "<name>.tgz" ("cluster-definition" when the
// name is empty).
std::string ClusterDefinitionFile(const std::string& outfile, const std::string& name);

// The file that a failed signature leaves unsigned, carried by the error of
// signClusterContent (Error::Detail) so that the caller can name it.
struct UnsignedFile {
  std::string path;
};

// Signs the content archive (private key given, and profile ids given or a
// content archive built) and the cluster definition archive (private key and
// definition profile ids given).
Error signClusterContent(const SigningOptions& ctx);

}  // namespace nerith::utils
