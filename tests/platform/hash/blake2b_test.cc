#include "platform/hash/blake2b.h"

#include <gtest/gtest.h>

#include <string>

namespace nerith::hash {
namespace {

std::string Hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

TEST(Blake2b, PublishedVectorsAndChosenLengths) {
  // RFC 7693, appendix A.
  EXPECT_EQ(Hex(*Blake2b("abc", 64)),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // The 27-byte digest of "abc", one base-36 digit per byte.
  auto d27 = *Blake2b("abc", 27);
  std::string b36;
  for (auto x : d27) b36 += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
  EXPECT_EQ(b36, "mq6rrdo7kg00f5tj8x8q2clm96t");
  // A shorter digest is not a cut longer one.
  EXPECT_NE(Hex(d27), Hex(*Blake2b("abc", 64)).substr(0, 54));
  EXPECT_EQ(Blake2b("", 1)->size(), 1u);
  EXPECT_FALSE(Blake2b("abc", 0));
  EXPECT_FALSE(Blake2b("abc", 65));
}

}  // namespace
}  // namespace nerith::hash
