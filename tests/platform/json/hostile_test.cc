// Texts made to crash or exhaust the reader: deep nesting is refused at a
// depth that the parser and the walks over its result survive on a small
// stack; malformed input fails with the usual errors.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "tests/support/small_stack.h"

namespace nerith::json {
namespace {

std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// n levels of arrays or objects around a number.
std::string Arrays(size_t n) { return Repeat("[", n) + "1" + Repeat("]", n); }
std::string Objects(size_t n) { return Repeat("{\"k\":", n) + "1" + Repeat("}", n); }

TEST(JsonHostile, RefusedWithExactErrors) {
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"arrays past the limit", Arrays(1001), "exceeded max depth"},
      {"objects past the limit", Objects(1001), "exceeded max depth"},
      {"a million open brackets", std::string(1 << 20, '['), "exceeded max depth"},
      {"mixed nesting past the limit", Repeat("[{\"a\":", 501) + "1" + Repeat("}]", 501), "exceeded max depth"},
      {"deep but cut", Repeat("[", 900), "unexpected end of JSON input"},
      {"raw control character", std::string("[\"a\0b\"]", 7), "invalid character '\\x00' in string literal"},
      {"cut escape", "\"\\u00", "unexpected end of JSON input"},
      {"cut after a key", "{\"a\"", "unexpected end of JSON input"},
      {"trailing garbage", "{} x", "invalid character 'x' after top-level value"},
      {"number cut in the exponent", "[1e+]", "invalid character ']' in exponent of numeric literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Parse(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().Message(), c.error);
  }
}

// The reader that steps into a text counts the levels it opened itself
// towards the same limit when it reads a whole value below them.
TEST(JsonHostile, ReaderCountsTheLevelsItOpenedTowardsTheLimit) {
  struct Case {
    const char* name;
    bool objects;
    size_t opened, inside;  // levels the steps open, levels of the value read below them
    bool accepted;
  } cases[] = {
      {"arrays at the limit", false, 600, 400, true},
      {"arrays past the limit", false, 600, 401, false},
      {"objects past the limit", true, 999, 2, false},
      {"every level opened, a number read", false, 1000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.objects ? Objects(c.opened + c.inside) : Arrays(c.opened + c.inside);
    Reader r(text);
    for (size_t i = 0; i < c.opened; ++i) {
      if (c.objects) {
        ASSERT_FALSE(r.BeginObject());
        auto key = r.NextMember();
        ASSERT_TRUE(key && *key);
      } else {
        ASSERT_FALSE(r.BeginArray());
        auto more = r.NextItem();
        ASSERT_TRUE(more && *more);
      }
    }
    Value v;
    Error e = r.ReadValue(v);
    if (c.accepted) {
      EXPECT_FALSE(e) << e.Message();
    } else {
      EXPECT_EQ(e.Message(), "exceeded max depth");
    }
  }
}

TEST(JsonHostile, NestingAtTheLimitFitsASmallStack) {
  testing_support::RunOnStack(1 << 20, [] {
    for (const std::string& text : {Arrays(1000), Objects(1000)}) {
      auto v = Parse(text);
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      Value canonical = Canonical(*v);
      EXPECT_TRUE(canonical == *v);
      Writer w;
      w.WriteValue(canonical);
      auto out = w.Take();
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, text);
    }
  });
}

}  // namespace
}  // namespace nerith::json
