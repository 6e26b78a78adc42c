/*
 * Checks copying and reading to the end with short reads, an exhausted source and a failing one.
 */
#include "platform/io/io.h"

#include <gtest/gtest.h>

namespace nerith::io {
namespace {

TEST(Io, ReadAllAndCopyInPieces) {
  std::string big(100000, 'a');
  big[99999] = 'z';
  int calls = 0;
  StringReader src(big);
  // Hands out at most 7 bytes at a time.
  FuncReader slow([&](char* b, size_t n) {
    ++calls;
    return src.Read(b, std::min<size_t>(n, 7));
  });
  StringWriter out;
  auto n = Copy(out, slow);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(out.str(), big);
  // At 7 bytes a call, 100000 bytes take at least 14286 calls, so a low count would mean the small
  // reads were not used.
  EXPECT_GT(calls, 1000);

  StringReader again("xyz");
  EXPECT_EQ(*ReadAll(again), "xyz");
  EXPECT_EQ(*ReadAll(again), "");

  FuncReader broken([](char*, size_t) -> Result<size_t> { return Fail(Error::New("gone")); });
  EXPECT_EQ(ReadAll(broken).error().Message(), "gone");
}

}  // namespace
}  // namespace nerith::io
