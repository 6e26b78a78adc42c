/*
 * Tests the opening of AES-GCM texts marked with "{cipher}", one at a time and throughout a
 * manifest record. Encipher produces the input with OpenSSL directly, so decryption is checked
 * against an independent writer of the format and not against its own counterpart. A new nonce
 * each time makes the ciphertext differ between runs; the tests therefore compare decrypted text,
 * error wording and captured log output.
 */
#include "kelvo/pkg/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include "kelvo/pkg/logger/logger.h"
#include "ostapi/models/models.h"
#include "tests/support/support.h"

namespace nerith::crypto {
namespace {

std::string B64(const std::string& in) {
  // Base64 needs four characters for every three bytes begun, and EVP_EncodeBlock also writes a
  // closing NUL. For 5 bytes that is 4 * (7 / 3) + 1 = 9; the returned length, 8, leaves out the
  // NUL, which the resize then cuts off.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          int(in.size()));
  out.resize(size_t(n));
  return out;
}

// Enciphers like the platform does: "{cipher}" + base64(nonce || ciphertext || tag).
std::string Encipher(const std::string& key, const std::string& plain) {
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  // A key that is not 16 or 24 bytes long is used as a 256-bit key, so it must then hold 32 bytes.
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce);
  std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
  // GCM adds no padding: the ciphertext is as long as the plain text.
  std::string ct(plain.size(), '\0');
  int len = 0, fin = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
  // Yields no more bytes in GCM but completes the tag, so it must run before the tag is fetched.
  EVP_EncryptFinal_ex(ctx, nullptr, &fin);
  unsigned char tag[16];
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  out += ct + std::string(reinterpret_cast<char*>(tag), 16);
  return "{cipher}" + B64(out);
}

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetOutputForTesting(log_); }
  std::shared_ptr<testsupport::StringWriter> log_ = std::make_shared<testsupport::StringWriter>();
};

const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST_F(CryptoTest, DecryptWithKey) {
  const std::string good = Encipher(kKey, "s3cret pass");
  std::string tampered = good;
  {
    auto raw = DecodeBase64(std::string_view(good).substr(8)).value();
    // Flips one bit in the last byte, which belongs to the tag; nonce and ciphertext stay intact.
    // The 8 skipped above is the length of "{cipher}".
    raw.back() ^= 1;
    tampered = "{cipher}" + B64(raw);
  }
  struct Case {
    std::string name, key, text, want, want_error, want_log;
  };
  // Text without the marker comes back unchanged, and a marker in the middle still starts
  // decryption, here ending in a base64 error. "short" decodes to 5 bytes, fewer than the 12 of
  // the nonce. An empty want_error means success, and then nothing may be logged.
  const Case cases[] = {
      {"no marker", kKey, "plain cipher text", "plain cipher text", "", ""},
      {"valid message, 256-bit key", kKey, good, "s3cret pass", "", ""},
      {"valid message, 128-bit key", "0123456789abcdef", Encipher("0123456789abcdef", "x"), "x", "", ""},
      {"marker anywhere", kKey, "a" + good.substr(0, 8) + "b" + good.substr(8, 3) + "c", "", "illegal base64",
       "Unable to convert to base64"},
      {"tag changed", kKey, tampered, "", "message authentication failed", "Not able to decrypt the password"},
      {"too short", kKey, "{cipher}" + B64("short"), "", "shorter than the nonce",
       "Size of Ciphertext is lesser then NonceSize"},
      {"key of 20 bytes", "01234567890123456789", good, "", "invalid key size 20", "Error while creating new Cipher"},
      {"no key", "", good, "", "please initialize the Crypto first using NewCrypto", "NewCrypto"},
      {"not base64", kKey, "{cipher}@@@@", "", "illegal base64 data at input byte 0", "not a base64 string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->Clear();
    auto got = DecryptWithKey(c.key, c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(log_->text(), "");
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want_error), std::string::npos) << got.error().Message();
      EXPECT_NE(log_->text().find(c.want_log), std::string::npos) << log_->text();
      EXPECT_NE(log_->text().find("level=error"), std::string::npos) << log_->text();
    }
  }
}

TEST_F(CryptoTest, DecodeWalksTheWholeRecord) {
  models::V1ServiceManifest m;
  const std::string json = fmt::format(
      R"({{"kind":"{}","metadata":{{"annotations":{{"a":"{}","b":"plain"}}}},)"
      R"("spec":{{"manifests":[{{"content":"{}"}},{{"content":"as is"}}]}}}})",
      Encipher(kKey, "Kind"), Encipher(kKey, "annotation"), Encipher(kKey, "manifest body"));
  ASSERT_FALSE(m.UnmarshalBinary(json));
  // A copy to show that the empty key is refused before any field is changed.
  const models::V1ServiceManifest before = m;

  EXPECT_EQ(Decode(m, "").Message(), "key is empty");
  EXPECT_EQ(m, before);

  ASSERT_FALSE(Decode(m, kKey));
  EXPECT_EQ(m.kind, "Kind");
  EXPECT_EQ(m.metadata->annotations.at("a"), "annotation");
  EXPECT_EQ(m.metadata->annotations.at("b"), "plain");
  EXPECT_EQ(m.spec->manifests[0]->content, "manifest body");
  EXPECT_EQ(m.spec->manifests[1]->content, "as is");
}

TEST_F(CryptoTest, UndecipherableTextIsAnError) {
  models::V1ServiceManifest m;
  // Enciphered under a different, 16-byte key, so the tag check fails under kKey. The error has to
  // name the field by its path, with the list index 0.
  ASSERT_FALSE(m.UnmarshalBinary(
      fmt::format(R"({{"spec":{{"manifests":[{{"content":"{}"}}]}}}})", Encipher("another key 16 b", "x"))));
  Error err = Decode(m, kKey);
  EXPECT_EQ(err.Message(), "failed to decrypt spec.manifests.0.content: cipher: message authentication failed");
  EXPECT_NE(m.spec->manifests[0]->content, "");  // left as it came
  // AAAA decodes to three bytes, too few for a nonce. Decode takes a bare string as well as a
  // record.
  std::string text = "{cipher}AAAA";
  EXPECT_TRUE(Decode(text, kKey));
}

}  // namespace
}  // namespace nerith::crypto
