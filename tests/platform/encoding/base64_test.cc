/*
 * Checks encoding and decoding against a table of pairs in both directions, and that malformed
 * text gives no value.
 */
#include "platform/encoding/base64.h"

#include <gtest/gtest.h>

namespace nerith::encoding {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedInput) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:p@ss", "dXNlcjpwQHNz"},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain), coded);
    auto back = Base64Decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain);
  }
  // A length that is no multiple of four, a foreign character, three pads, and data after padding.
  for (std::string bad : {"Zg=", "Zm9v!A==", "Z===", "Zg==Zg=="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace nerith::encoding
