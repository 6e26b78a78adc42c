// OpenSSH private key bodies forged or damaged field by field: each is
// refused with its own error, and an intact one is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pkg/utils/openssh_key.h"

namespace nerith::utils {
namespace {

// Most significant byte first, as the SSH wire format wants. The character list keeps zero bytes,
// which a C string would end at.
std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// An SSH string: a four-byte length, then the bytes, so zero bytes in a key survive.
std::string Str(std::string_view s) { return U32(static_cast<uint32_t>(s.size())) + std::string(s); }

// Two digits make one byte; an odd digit at the end is ignored.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// An Ed25519 key pair (a published test vector) and a second public key.
const std::string kSeed = Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string kPub = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kOtherPub = Unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");

// The defaults describe an intact Ed25519 key, so a case changes only the fields it is about.
struct Fields {
  // The explicit length keeps the closing zero byte, which belongs to the magic.
  std::string magic = std::string("openssh-key-v1\0", 15);
  std::string cipher = "none";
  uint32_t nkeys = 1;
  std::string header_pub = kPub;
  uint32_t check1 = 0x01020304, check2 = 0x01020304;
  std::string type = "ssh-ed25519";
  std::string body;  // the key fields of the private section; empty: Ed25519 from the vector
  bool bad_padding = false;
};

// Puts the sections in file order. The public key then stands in three places: the header, its own
// private field and the second half of the private value.
std::string Body(const Fields& f) {
  std::string priv = U32(f.check1) + U32(f.check2) + Str(f.type);
  priv += f.body.empty() ? Str(kPub) + Str(kSeed + kPub) : f.body;
  priv += Str("comment");
  // Padding counts 1, 2, 3 up to a multiple of 8. The default private section has 138 bytes, so it
  // gets 1 to 6 and ends at 144.
  for (char pad = 1; priv.size() % 8 != 0; ++pad) priv.push_back(f.bad_padding ? 'x' : pad);
  // For other types header_pub goes in as the whole public blob, without a type name or length of
  // its own.
  std::string pub = f.type == "ssh-ed25519" ? Str("ssh-ed25519") + Str(f.header_pub) : f.header_pub;
  return f.magic + Str(f.cipher) + Str("none") + Str("") + U32(f.nkeys) + Str(pub) + Str(priv);
}

TEST(OpenSSHKeyHostile, RefusedWithExactErrors) {
  auto with = [](auto edit) {
    Fields f;
    edit(f);
    return Body(f);
  };
  const std::string valid = Body({});
  std::string huge_length = valid;
  // Offset 15 is just past the magic, where the length of the cipher name stands; the new value
  // reaches far beyond the body.
  huge_length.replace(15, 4, U32(0xffffffff));
  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"other magic", with([](Fields& f) { f.magic = "openssh-key-v2"; }), "ssh: invalid openssh private key format"},
      {"encrypted", with([](Fields& f) { f.cipher = "aes256-ctr"; }), "ssh: this private key is passphrase protected"},
      {"two keys", with([](Fields& f) { f.nkeys = 2; }), "ssh: multi-key files are not supported"},
      {"length past the end", huge_length, "ssh: malformed OpenSSH key"},
      {"cut short", valid.substr(0, valid.size() - 20), "ssh: malformed OpenSSH key"},
      {"check words differ", with([](Fields& f) { f.check2 = 7; }), "ssh: malformed OpenSSH key"},
      {"padding", with([](Fields& f) { f.bad_padding = true; }), "ssh: padding not as expected"},
      {"unknown type", with([](Fields& f) { f.type = "ssh-foo"; }), "ssh: unhandled key type ssh-foo"},
      {"short public key", with([](Fields& f) { f.body = Str(kPub.substr(1)) + Str(kSeed + kPub.substr(1)); }),
       "ssh: invalid Ed25519 key"},
      {"header key of another", with([](Fields& f) { f.header_pub = kOtherPub; }),
       "ssh: public key does not match private key"},
      {"seed of another key", with([](Fields& f) {
         // All public copies agree here, so only deriving the public key from the seed can reveal
         // the mismatch.
         f.header_pub = kOtherPub;
         f.body = Str(kOtherPub) + Str(kSeed + kOtherPub);
       }),
       "ssh: public key does not match private key"},
      {"curve of another type", with([](Fields& f) {
         f.type = "ecdsa-sha2-nistp256";
         // The curve named inside contradicts the one in the key type.
         f.body = Str("nistp384") + Str(std::string(65, '\x04')) + Str("\x01");
       }),
       "ssh: unsupported curve"},
      {"negative RSA number", with([](Fields& f) {
         f.type = "ssh-rsa";
         // The top bit of the first byte is the sign of an SSH number, so 0x80 makes it negative.
         f.body = Str("\x80\x01");
       }),
       "ssh: malformed OpenSSH key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = ParseOpenSSHPrivateKey(c.body);
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().Message(), c.error);
  }
  // The unedited body must parse; otherwise the refusals above could come from a mistake in the
  // builder.
  auto k = ParseOpenSSHPrivateKey(valid);
  ASSERT_TRUE(k.has_value()) << k.error().Message();
  EXPECT_EQ(k->type, "ssh-ed25519");
  EXPECT_TRUE(k->key);
}

}  // namespace
}  // namespace nerith::utils
