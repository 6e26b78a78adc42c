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

}  // namespace
}  // namespace nerith::utils
