/*
 * Checks Quote with a table of inputs and their quoted forms: printable text, valid UTF-8
 * included, passes through, while control characters, invisible separators and invalid bytes are
 * escaped.
 */
#include "platform/text/quote.h"

#include <gtest/gtest.h>

namespace nerith::text {
namespace {

TEST(Quote, EscapesLikeTheMessageFormat) {
  // The NUL row passes its length, since a plain literal would end at the zero byte.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"<&>", R"("<&>")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nerith::text
