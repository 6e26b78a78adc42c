#include "pkg/utils/signing.h"

#include <gtest/gtest.h>

#include "tests/pkg/utils/archive_fixture.h"

namespace nerith::utils {
namespace {

using testing_support::Tool;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string B64Decode(const std::string& s) {
  auto r = Tool("printf '%s' '" + s + "' | base64 -d");
  return r.out;
}

class SigningTest : public testing_support::ScratchTest {
 protected:
  // Makes a key with the given tool line ({k} is the key path) and a public
  // key in PEM or DER form for openssl.
  struct MadeKey {
    std::string key, pub, pub_form;
  };
  MadeKey Make(const std::string& name, const std::string& line, bool openssh, bool ed25519) {
    MadeKey m{P(name), P(name + ".pub.pem"), "PEM"};
    std::string l = line;
    for (size_t at; (at = l.find("{k}")) != std::string::npos;) l.replace(at, 3, m.key);
    auto r = Tool(l);
    EXPECT_EQ(r.status, 0) << l << "\n" << r.out;
    if (!openssh) {
      auto p = Tool("openssl pkey -in " + m.key + " -pubout -out " + m.pub);
      EXPECT_EQ(p.status, 0) << p.out;
    } else if (!ed25519) {
      auto p = Tool("ssh-keygen -e -m PKCS8 -f " + m.key + ".pub > " + m.pub);
      EXPECT_EQ(p.status, 0) << p.out;
    } else {
      // ssh-keygen cannot export Ed25519 to PEM: wrap the raw key in a
      // SubjectPublicKeyInfo by hand.
      std::string line_pub = Read(name + ".pub");
      std::string b64 = line_pub.substr(line_pub.find(' ') + 1);
      b64 = b64.substr(0, b64.find(' '));
      std::string blob = B64Decode(b64);
      std::string der = Unhex("302a300506032b6570032100") + blob.substr(blob.size() - 32);
      Write(name + ".pub.der", der);
      m.pub = P(name + ".pub.der");
      m.pub_form = "DER";
    }
    return m;
  }
};

TEST_F(SigningTest, SignaturesVerifyWithOpenSSLForEveryKeyKindAndForm) {
  struct Case {
    const char* name;
    const char* line;
    bool openssh, ed25519, deterministic;
  };
  const Case cases[] = {
      {"rsa-pkcs1", "openssl genrsa -traditional -out {k} 2048", false, false, true},
      {"rsa-pkcs8", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out {k}", false, false, true},
      {"p256-sec1", "openssl ecparam -name prime256v1 -genkey -noout -out {k}", false, false, false},
      {"p384-sec1", "openssl ecparam -name secp384r1 -genkey -noout -out {k}", false, false, false},
      {"p521-pkcs8", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out {k}", false, false, false},
      {"ed25519-pkcs8", "openssl genpkey -algorithm ed25519 -out {k}", false, true, true},
      {"rsa-openssh", "ssh-keygen -q -t rsa -b 2048 -N '' -f {k} </dev/null", true, false, true},
      {"p256-openssh", "ssh-keygen -q -t ecdsa -b 256 -N '' -f {k} </dev/null", true, false, false},
      {"p384-openssh", "ssh-keygen -q -t ecdsa -b 384 -N '' -f {k} </dev/null", true, false, false},
      {"p521-openssh", "ssh-keygen -q -t ecdsa -b 521 -N '' -f {k} </dev/null", true, false, false},
      {"ed25519-openssh", "ssh-keygen -q -t ed25519 -N '' -f {k} </dev/null", true, true, true},
  };
  Write("content/core-x-abcdefgh.zst", std::string(300000, 'c') + "end");
  const std::string file = P("content/core-x-abcdefgh.zst");
  ASSERT_EQ(Tool("openssl dgst -sha256 -binary " + file + " > " + P("digest.bin")).status, 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = Make(c.name, c.line, c.openssh, c.ed25519);
    ASSERT_FALSE(generateSignatureHash(file, key.key));
    std::string hex = Read("content/core-x-abcdefgh.sig");
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    Write("sig.bin", Unhex(hex));

    std::string verify =
        c.ed25519 ? "openssl pkeyutl -verify -pubin -keyform " + key.pub_form + " -inkey " + key.pub +
                        " -rawin -in " + P("digest.bin") + " -sigfile " + P("sig.bin")
                  : "openssl dgst -sha256 -verify " + key.pub + " -signature " + P("sig.bin") + " " + file;
    auto v = Tool(verify);
    EXPECT_EQ(v.status, 0) << verify << "\n" << v.out;

    // Our own public key agrees; a changed digest does not verify.
    auto signer = ParsePrivateKey(fs::OSFS(), key.key);
    ASSERT_TRUE(signer) << signer.error();
    auto digest = GetSha256Sum(fs::OSFS(), file);
    ASSERT_TRUE(digest);
    Signature sig{"", Unhex(hex), ""};
    EXPECT_FALSE((*signer)->PublicKey()->Verify(*digest, sig));
    std::string other = *digest;
    other[0] ^= 1;
    EXPECT_TRUE((*signer)->PublicKey()->Verify(other, sig));

    // Signing again: the same text for RSA and Ed25519, a fresh one for ECDSA.
    ASSERT_FALSE(generateSignatureHash(file, key.key));
    EXPECT_EQ(Read("content/core-x-abcdefgh.sig") == hex, c.deterministic);
  }
}

TEST_F(SigningTest, KeyFilesRefusedWithDistinctMessages) {
  ASSERT_EQ(Tool("openssl genpkey -algorithm ed25519 -aes256 -pass pass:secret -out " + P("enc-pkcs8")).status, 0);
  ASSERT_EQ(Tool("openssl genrsa -traditional -aes128 -passout pass:secret -out " + P("enc-pkcs1") + " 1024").status, 0);
  ASSERT_EQ(Tool("ssh-keygen -q -t ed25519 -N secret -f " + P("enc-openssh") + " </dev/null").status, 0);
  ASSERT_EQ(Tool("openssl dsaparam -genkey -noout -out " + P("dsa-pkcs8") + " 1024").status, 0);
  ASSERT_EQ(Tool("openssl pkey -traditional -in " + P("dsa-pkcs8") + " -out " + P("dsa-legacy")).status, 0);
  ASSERT_EQ(Tool("openssl genpkey -algorithm X25519 -out " + P("x25519")).status, 0);
  bool have_dsa_ssh = Tool("ssh-keygen -q -t dsa -N '' -f " + P("dsa-openssh") + " </dev/null").status == 0;
  Write("empty", "");
  Write("nopem", "just some text\n");
  Write("cert", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  Write("bad-body", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  ASSERT_FALSE(fs::OSFS().MkdirAll(P("adir"), 0755));

  struct Case {
    std::string path, message;
  };
  std::vector<Case> cases = {
      {"", "private key file is empty"},
      {P("adir"), "private key file not found " + P("adir")},
      {P("missing"), "private key file not found " + P("missing")},
      {P("empty"), "failed to decode private key " + P("empty")},
      {P("nopem"), "failed to decode private key " + P("nopem")},
      {P("enc-pkcs8"), "failed to parse private key " + P("enc-pkcs8")},
      {P("enc-pkcs1"), "failed to parse private key " + P("enc-pkcs1")},
      {P("enc-openssh"), "failed to parse private key " + P("enc-openssh")},
      {P("cert"), "failed to parse private key " + P("cert")},
      {P("bad-body"), "failed to parse private key " + P("bad-body")},
      {P("dsa-pkcs8"), "unsupported key type"},
      {P("dsa-legacy"), "unsupported key type"},
      {P("x25519"), "unsupported key type"},
  };
  if (have_dsa_ssh) cases.push_back({P("dsa-openssh"), "unsupported key type"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ParsePrivateKey(fs::OSFS(), c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST_F(SigningTest, SigningFailuresAreWrappedAndWriteNoSignature) {
  Write("a/core-x.tar", "x");
  SigningOptions ctx;
  ctx.PrivateKey = P("missing.pem");
  ctx.ClusterProfileIds = "p1";
  ctx.SourceArchiveFile = P("a/core-x.tar");
  Error e = signClusterContent(ctx);
  EXPECT_EQ(e.Message(), "failed to sign content: failed to get signature for content: failed to read private key: "
                         "private key file not found " + P("missing.pem"));
  EXPECT_FALSE(Exists("a/core-x.sig"));

  // No archive path recorded: the lookup of the empty path fails.
  ctx.SourceArchiveFile = "";
  e = signClusterContent(ctx);
  EXPECT_TRUE(e.Message().starts_with("failed to sign content: failed to get sha256 sum of content: file not found : "))
      << e;

  // Without profile ids nothing is signed; the ISO step may have signed already.
  ctx.ClusterProfileIds = "";
  EXPECT_FALSE(signClusterContent(ctx));
  ctx.ClusterProfileIds = "p1";
  ctx.ContentSignedByIsoStep = true;
  EXPECT_FALSE(signClusterContent(ctx));

  // The cluster definition archive, default name.
  ctx.ClusterDefinitionProfilesIDs = "d1";
  ctx.ClusterDefinitionName = P("cluster-definition");
  e = signClusterContent(ctx);
  EXPECT_TRUE(e.Message().starts_with("failed to sign cluster definition: failed to get sha256 sum of content: file not found " +
                                      P("cluster-definition.tgz")))
      << e;
}

TEST_F(SigningTest, HashFilesAndSignatureNames) {
  Write("img/agent-v1.tar", "some image bytes");
  Write("img/agent-v1.tar.sha256sum", "stale");
  ASSERT_FALSE(CreateHashFile(fs::FS(), P("img/agent-v1.tar"), nullptr, ".sha256sum"));
  auto want = Tool("sha256sum " + P("img/agent-v1.tar") + " | cut -c1-64 | tr -d '\\n'");
  EXPECT_EQ(Read("img/agent-v1.tar.sha256sum"), want.out);
  EXPECT_EQ(want.out.size(), 64u);

  ASSERT_FALSE(CreateHashFile(fs::FS(), P("img/agent-v1.tar"), NewMd5()));
  auto md5 = Tool("md5sum " + P("img/agent-v1.tar") + " | cut -c1-32 | tr -d '\\n'");
  EXPECT_EQ(Read("img/agent-v1.tar.hash"), md5.out);

  EXPECT_TRUE(CreateHashFile(fs::FS(), P("img/none"), nullptr, "").Message().starts_with("failed to open file for hashing: "));

  EXPECT_EQ(getSignatureFileName("/o/content-S/core-b-S.tar"), "core-b-S.sig");
  EXPECT_EQ(getSignatureFileName("core-b-S.zst"), "core-b-S.sig");
  EXPECT_EQ(getSignatureFileName("cluster-definition.tgz"), "cluster-definition.sig");
  EXPECT_EQ(getSignatureFileName("/a.b/noext"), "noext.sig");
}

}  // namespace
}  // namespace nerith::utils
