/*
 * Checks how a count becomes a plural form. NewOperands turns an integer or a decimal text into
 * the operands that plural conditions test; MakeRule compiles conditions into a rule; Rules finds
 * the rule for a language tag, falling back to its parents and base language. The tests follow
 * that order and end with counts run through the shipped rules and with conditions that must not
 * compile.
 */
#include "i18n/plural/plural.h"

#include <gtest/gtest.h>

#include "platform/text/format.h"

namespace nerith::i18n::plural {
namespace {

using text::LanguageTag;
using text::Value;

LanguageTag T(std::string_view s) { return *LanguageTag::Parse(s); }

// The operands stand in the order n, i, v, w, f, t: absolute value, integer part, count of
// fraction digits with and without trailing zeros, then the fraction digits themselves with and
// without those zeros. "0.0250" therefore gives 0.025, 0, 4, 3, 250 and 25, while "1.0" differs
// from 1 only in v.
TEST(Operands, FromIntegersAndTexts) {
  struct Case {
    Value in;
    Operands want;
  } cases[] = {
      {Value(5), {5, 5, 0, 0, 0, 0}},
      {Value(std::int8_t{-5}), {5, 5, 0, 0, 0, 0}},
      {Value(std::int64_t{-1234567890123}), {1234567890123.0, 1234567890123, 0, 0, 0, 0}},
      {Value("1.50"), {1.5, 1, 2, 1, 50, 5}},
      {Value("1.0"), {1, 1, 1, 0, 0, 0}},
      {Value("1.00"), {1, 1, 2, 0, 0, 0}},
      {Value("-3"), {3, 3, 0, 0, 0, 0}},
      {Value("12."), {12, 12, 0, 0, 0, 0}},
      {Value("0.0250"), {0.025, 0, 4, 3, 250, 25}},
  };
  for (const auto& c : cases) {
    auto o = NewOperands(c.in);
    ASSERT_TRUE(o) << text::ToText(c.in) << ": " << o.error().Message();
    EXPECT_EQ(*o, c.want) << text::ToText(c.in);
  }
}

// Signed integers and texts are the only accepted types, so even 3u is refused. INT64_MIN fails
// because its absolute value does not fit in 64 signed bits, and twenty nines after the point
// overflow the fraction operand. ".5" fails on its empty integer part.
TEST(Operands, RefusedCounts) {
  struct Case {
    Value in;
    const char* want;
  } cases[] = {
      {Value(1.5), "floats should be formatted into a string"},
      {Value(1.5f), "floats should be formatted into a string"},
      {Value(3u), "invalid type uint; expected integer or string"},
      {Value(true), "invalid type bool; expected integer or string"},
      {Value(), "invalid type <nil>; expected integer or string"},
      {Value("1e3"), "invalid integer \"1e3\""},
      {Value("abc"), "invalid number \"abc\""},
      {Value(""), "empty number"},
      {Value(".5"), "invalid integer \"\""},
      {Value("1.2.3"), "invalid number \"1.2.3\""},
      {Value("1.99999999999999999999"), "integer \"99999999999999999999\" out of range"},
      {Value(std::int64_t{INT64_MIN}), "integer -9223372036854775808 out of range"},
  };
  for (const auto& c : cases) {
    auto o = NewOperands(c.in);
    ASSERT_FALSE(o) << text::ToText(c.in);
    EXPECT_EQ(o.error().Message(), c.want) << text::ToText(c.in);
  }
}

TEST(Operands, TestsCountOnlyIntegers) {
  auto n = [](const char* s) { return *NewOperands(Value(s)); };
  EXPECT_FALSE(n("1.50").NEqualsAny({1}));
  // Trailing zeros do not make a number fractional: 1.0 still equals 1, but 1.50 matches no
  // integer.
  EXPECT_TRUE(n("1.0").NEqualsAny({1}));
  EXPECT_TRUE(n("23").NModEqualsAny(10, {2, 3, 4}));
  EXPECT_FALSE(n("23.1").NModEqualsAny(10, {2, 3, 4}));
  EXPECT_TRUE(n("14").NInRange(11, 14));
  EXPECT_FALSE(n("15").NInRange(11, 14));
  EXPECT_FALSE(n("14.5").NInRange(11, 15));
  // The range includes both ends: 112 % 100 = 12 lies in 11..14.
  EXPECT_TRUE(n("112").NModInRange(100, 11, 14));
  // A modulus of zero gives false instead of dividing.
  EXPECT_FALSE(n("5").NModEqualsAny(0, {0}));
}

TEST(Rules, LookupFallsBackThroughParentsAndBase) {
  Rules rules;
  rules.Add(T("en"), *MakeRule({{"one", "i = 1 and v = 0"}}));
  rules.Add(T("sr"), *MakeRule({{"one", "v = 0 and i % 10 = 1"}}));
  ASSERT_NE(rules.Rule(T("en-US")), nullptr);
  // Compares pointers: the fallback must return the stored rule itself.
  EXPECT_EQ(rules.Rule(T("en-GB")), rules.Rule(T("en")));  // en-GB, en-001, en
  EXPECT_EQ(rules.Rule(T("sr-Latn-RS")), rules.Rule(T("sr")));  // sr-Latn's parent is the root
  EXPECT_EQ(rules.Rule(T("de-AT")), nullptr);
  EXPECT_EQ(rules.Rule(LanguageTag()), nullptr);
}

TEST(Rules, ShippedLanguages) {
  struct Case {
    const char* tag;
    std::vector<std::pair<const char*, const char*>> counts;  // count text → form
  } cases[] = {
      {"en", {{"1", "one"}, {"1.0", "other"}, {"0", "other"}, {"2", "other"}, {"-1", "one"}}},
      {"en-US", {{"1", "one"}, {"11", "other"}}},
      {"de", {{"1", "one"}, {"1.5", "other"}}},
      {"fr", {{"0", "one"}, {"1.5", "one"}, {"2", "other"}}},
      {"es", {{"1", "one"}, {"1.0", "one"}, {"1.5", "other"}}},
      {"pt", {{"0", "one"}, {"1", "one"}, {"2", "other"}}},
      {"pt-PT", {{"0", "other"}, {"1", "one"}}},
      {"da", {{"1", "one"}, {"0.1", "one"}, {"2", "other"}, {"0", "other"}}},
      {"ru", {{"1", "one"}, {"21", "one"}, {"11", "many"}, {"2", "few"}, {"22", "few"}, {"12", "many"},
              {"5", "many"}, {"100", "many"}, {"1.5", "other"}}},
      {"pl", {{"1", "one"}, {"21", "many"}, {"2", "few"}, {"12", "many"}, {"5", "many"}, {"1.5", "other"}}},
      {"ja", {{"1", "other"}}},
  };
  for (const auto& c : cases) {
    const Rule* rule = DefaultRules().Rule(T(c.tag));
    ASSERT_NE(rule, nullptr) << c.tag;
    // Counts are texts so that 1 and 1.0 can differ: English gives one and other, Spanish one for
    // both. "-1" is one in English because operands drop the sign.
    for (auto [count, form] : c.counts) {
      EXPECT_EQ(rule->PluralFormFunc(*NewOperands(Value(count))), form) << c.tag << " " << count;
    }
  }
  EXPECT_EQ(DefaultRules().Rule(T("ru"))->PluralForms, (std::vector<Form>{"one", "few", "many", "other"}));
  EXPECT_EQ(DefaultRules().Rule(T("xx")), nullptr);
}

TEST(Rules, MalformedConditions) {
  // Errors must surface when the rule is built, including the zero modulus and the descending
  // range 4..2, not when a count is tested.
  for (const char* bad : {"", "i = ", "x = 1", "i % 0 = 1", "i = 4..2", "i == 1", "i = 1 and", "i = 1 xor v = 0"}) {
    EXPECT_FALSE(MakeRule({{"one", bad}})) << bad;
  }
}

}  // namespace
}  // namespace nerith::i18n::plural
