// Signing keys on elliptic curves other than the NIST ones are refused, in
// either PEM form.
#include "pkg/utils/signing.h"

#include <gtest/gtest.h>

#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

class SigningGuardsTest : public testing_support::ScratchTest {};

TEST_F(SigningGuardsTest, RefusesEcKeysOffTheNistCurves) {
  struct Case {
    std::string curve;
    bool traditional;  // "EC PRIVATE KEY" rather than "PRIVATE KEY"
    bool accepted;
  } cases[] = {
      {"secp256k1", false, false}, {"secp256k1", true, false},
      {"brainpoolP256r1", false, false}, {"brainpoolP384r1", true, false},
      {"P-384", false, true}, {"P-521", true, true},
  };
  for (const auto& c : cases) {
    std::string name = c.curve + (c.traditional ? "-sec1" : "-pkcs8");
    SCOPED_TRACE(name);
    std::string line = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + c.curve + " -out " + P(name);
    ASSERT_EQ(Tool(line).status, 0) << line;
    if (c.traditional) {
      ASSERT_EQ(Tool("openssl pkey -traditional -in " + P(name) + " -out " + P(name) + ".sec1 && mv " + P(name) +
                     ".sec1 " + P(name))
                    .status,
                0);
    }
    ASSERT_NE(Read(name).find(c.traditional ? "BEGIN EC PRIVATE KEY" : "BEGIN PRIVATE KEY"), std::string::npos);
    auto r = ParsePrivateKey(fs::OSFS(), P(name));
    if (c.accepted) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), "failed to parse private key " + P(name));
    }
  }
}

// A signature the verifier cannot even read (the library's error, not its
// "no") is a failed check, for every kind of key.
TEST_F(SigningGuardsTest, MalformedSignaturesNeverVerify) {
  const struct {
    const char* name;
    const char* line;
  } keys[] = {
      {"rsa", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "},
      {"p256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "},
      {"ed25519", "openssl genpkey -algorithm ed25519 -out "},
  };
  const std::string digest(32, '\x5a');
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(Tool(k.line + P(k.name)).status, 0);
    auto signer = ParsePrivateKey(fs::OSFS(), P(k.name));
    ASSERT_TRUE(signer) << signer.error();
    auto good = (*signer)->Sign(digest);
    ASSERT_TRUE(good) << good.error();
    auto pub = (*signer)->PublicKey();
    ASSERT_FALSE(pub->Verify(digest, *good));
    const std::string& blob = good->Blob;
    for (const std::string& bad : {std::string(), std::string("\x30\x03\x02\x01"), std::string(blob.size(), '\xff'),
                                   blob.substr(0, blob.size() / 2), blob + '\0', std::string(1000, '\x30')}) {
      Signature sig = *good;
      sig.Blob = bad;
      EXPECT_TRUE(pub->Verify(digest, sig)) << "a malformed signature of " << bad.size() << " bytes verified";
    }
  }
}

}  // namespace
}  // namespace nerith::utils
