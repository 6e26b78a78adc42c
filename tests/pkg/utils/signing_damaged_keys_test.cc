// Damaged and hostile private keys: signing fails with its own error and
// leaves no ".sig", instead of writing a signature nothing verifies or
// spending minutes on a giant modulus.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/encoding/base64.h"
#include "pkg/utils/signing.h"
#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

std::string Der(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else {
    std::string len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  return out + content;
}

// A DER INTEGER of the big-endian magnitude bytes (the top bit clear).
std::string Int(const std::string& magnitude) { return Der(0x02, magnitude); }

std::string Pem(const std::string& type, const std::string& der) {
  std::string b64 = encoding::Base64Encode(der), out = "-----BEGIN " + type + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + type + "-----\n";
}

// The DER body of the first PEM block of a file.
std::string PemBody(const std::string& pem) {
  std::string b64;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("-----")) b64 += line;
  auto der = encoding::Base64Decode(b64);
  return der ? *der : std::string();
}

// A PKCS #1 RSA key with the given modulus and public exponent; the private
// numbers are small placeholders, refused before they are used.
std::string RSAKeyPem(const std::string& n, const std::string& e) {
  std::string one("\x01", 1);
  return Pem("RSA PRIVATE KEY", Der(0x30, Int(std::string(1, '\0')) + Int(n) + Int(e) + Int("\x03") + Int("\x05") +
                                              Int("\x07") + Int(one) + Int(one) + Int(one)));
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos);
  s.replace(at, from.size(), to);
}

class DamagedKeyTest : public testing_support::ScratchTest {
 protected:
  // Signs a small archive with the key text; returns the failure.
  std::string SignWith(const std::string& key_text) {
    Write("key", key_text, 0600);
    Write("out/core-x.tar", "content");
    SigningOptions ctx;
    ctx.PrivateKey = P("key");
    ctx.ClusterProfileIds = "p1";
    ctx.SourceArchiveFile = P("out/core-x.tar");
    Error e = signClusterContent(ctx);
    bool signed_file = Exists("out/core-x.sig");
    (void)fs::OSFS().Remove(P("out/core-x.sig"));
    if (e) return signed_file ? "a .sig despite: " + e.Message() : e.Message();
    return signed_file ? "signed" : "no .sig";
  }

  std::string Made(const std::string& cmd, const std::string& name) {
    auto r = Tool(cmd + " " + P(name) + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    return Read(name);
  }

  // The binary body of an OpenSSH key file, edited, written back as a file.
  std::string EditedOpenSSH(const std::string& text, const std::function<void(std::string&)>& edit) {
    std::string body = PemBody(text);
    edit(body);
    return Pem("OPENSSH PRIVATE KEY", body);
  }
};

TEST_F(DamagedKeyTest, SigningFailsAndWritesNoSignature) {
  const std::string prefix = "failed to sign content: failed to get signature for content: ";
  const std::string inconsistent =
      prefix + "failed to sign data: the private key is inconsistent: its signature does not verify with its public key";
  const std::string unparsable = prefix + "failed to read private key: failed to parse private key " + P("key");

  // RSA (PKCS #1) whose public exponent 65537 became 65539.
  std::string rsa = Made("openssl genrsa -traditional -out", "rsa.pem");
  std::string rsa_der = PemBody(rsa);
  Replace(rsa_der, std::string("\x02\x03\x01\x00\x01", 5), std::string("\x02\x03\x01\x00\x03", 5));

  // P-256 (SEC 1) whose private scalar lost a bit: it no longer matches the
  // public point stored beside it.
  std::string ec = Made("openssl ecparam -name prime256v1 -genkey -noout -out", "ec.pem");
  std::string ec_der = PemBody(ec);
  ASSERT_EQ(ec_der.substr(5, 2), std::string("\x04\x20", 2));
  ec_der[20] ^= 0x01;

  // Ed25519 in OpenSSH form whose public key is another key's: in the header
  // only, or in every copy (the seed still derives its own).
  std::string a = Made("ssh-keygen -q -t ed25519 -N '' -f", "a"), b = Made("ssh-keygen -q -t ed25519 -N '' -f", "b");
  std::string a_pub = PemBody(a).substr(PemBody(a).find("ssh-ed25519") + 15, 32);
  std::string b_pub = PemBody(b).substr(PemBody(b).find("ssh-ed25519") + 15, 32);
  std::string header_only = EditedOpenSSH(a, [&](std::string& body) { Replace(body, a_pub, b_pub); });
  std::string every_copy = EditedOpenSSH(a, [&](std::string& body) {
    for (size_t at; (at = body.find(a_pub)) != std::string::npos;) body.replace(at, 32, b_pub);
  });

  std::string modulus = "\x7f" + std::string(20000 / 8 - 1, '\xff');
  struct Case {
    std::string name, key, error;
  } cases[] = {
      {"RSA exponent changed", Pem("RSA PRIVATE KEY", rsa_der), inconsistent},
      {"EC scalar changed", Pem("EC PRIVATE KEY", ec_der), inconsistent},
      {"OpenSSH header key of another", header_only, unparsable},
      {"OpenSSH public halves of another", every_copy, unparsable},
      {"RSA exponent 1", RSAKeyPem(std::string(256, '\x7f'), "\x01"),
       prefix + "failed to read private key: RSA key has an invalid public exponent"},
      {"RSA exponent 0", RSAKeyPem(std::string(256, '\x7f'), std::string(1, '\0')),
       prefix + "failed to read private key: RSA key has an invalid public exponent"},
      {"RSA of 20000 bits", RSAKeyPem(modulus, "\x01\x00\x01"),
       prefix + "failed to read private key: RSA key of 19999 bits is too large (at most 16384)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignWith(c.key), c.error);
  }
  // The undamaged keys sign.
  for (const std::string& good : {rsa, ec, a}) EXPECT_EQ(SignWith(good), "signed");
}

}  // namespace
}  // namespace nerith::utils
