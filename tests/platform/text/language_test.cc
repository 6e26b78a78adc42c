/*
 * Checks language tags from parsing to choice. Parse accepts or refuses a tag and brings it to
 * canonical form, Parent steps towards the root "und", ParseAcceptLanguage orders the tags of a
 * header, and LanguageMatcher picks a supported language for a list of preferences. The matcher's
 * results rest on the parent chains, so a change to those can shift its choices too.
 */
#include "platform/text/language.h"

#include <gtest/gtest.h>

namespace nerith::text {
namespace {

// Only for tags known to be well formed, as the result is dereferenced unchecked.
LanguageTag T(std::string_view s) { return *LanguageTag::Parse(s); }

TEST(LanguageTag, ParsesAndCanonicalises) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: ill-formed
  } cases[] = {
      {"en", "en"},          {"EN-us", "en-US"},         {"zh_hant_tw", "zh-Hant-TW"}, {"es-419", "es-419"},
      {"und", "und"},        {"iw-IL", "he-IL"},         {"de-CH-1996", "de-CH-1996"}, {"en-US-u-ca-gregory", "en-US-u-ca-gregory"},
      {"x-private", "x-private"}, {"sr-Latn-x-a-b", "sr-Latn-x-a-b"},
      {"", nullptr},         {"e", nullptr},             {"en-", nullptr},             {"en-US-!", nullptr},
      {"1234", nullptr},     {"en-u", nullptr},          {"toolonglang", nullptr},
  };
  for (const auto& c : cases) {
    auto t = LanguageTag::Parse(c.in);
    if (c.want) {
      ASSERT_TRUE(t) << c.in;
      EXPECT_EQ(t->String(), c.want) << c.in;
    } else {
      EXPECT_FALSE(t) << c.in << " gave " << t->String();
    }
  }
  // Lenient keeps the leading part that parses and falls back to the root when nothing does.
  EXPECT_EQ(LanguageTag::Lenient("en-US-!").String(), "en-US");
  EXPECT_EQ(LanguageTag::Lenient("!!").String(), "und");
  EXPECT_EQ(LanguageTag::Lenient("").String(), "und");
  EXPECT_EQ(T("en-GB").Base(), T("en"));
  EXPECT_EQ(T("en-GB").Language(), "en");
  EXPECT_TRUE(LanguageTag().IsRoot());
}

TEST(LanguageTag, ParentChains) {
  struct Case {
    const char* tag;
    std::vector<std::string> chain;  // parents up to the root
  } cases[] = {
      {"en-US", {"en", "und"}},
      {"en-GB", {"en-001", "en", "und"}},
      {"es-MX", {"es-419", "es", "und"}},
      {"de-CH-1996", {"de-CH", "de", "und"}},
      {"sr-Latn-RS", {"sr-Latn", "und"}},
      {"sr-Cyrl", {"sr", "und"}},
      {"zh-Hant-TW", {"zh-Hant", "und"}},
      {"und", {"und"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    LanguageTag t = T(c.tag);
    // The loop steps before it tests, because the root is its own parent and its chain must still
    // hold one "und". Chains are not plain truncation: en-GB passes through en-001, and sr-Latn
    // goes straight to the root because sr implies another script.
    do {
      t = t.Parent();
      got.push_back(t.String());
    } while (!t.IsRoot());
    EXPECT_EQ(got, c.chain) << c.tag;
  }
}

TEST(AcceptLanguage, OrdersByWeight) {
  // A tag without a weight counts as 1, a weight of 0 drops the tag, and "*" becomes the root.
  // en-GB and de tie at 0.8 and keep their header order.
  auto tags = ParseAcceptLanguage(" da, en-GB;q=0.8, fr;q=0, en;q=0.9 ,*;q=0.1, de;q=0.8");
  ASSERT_TRUE(tags);
  std::vector<std::string> got;
  for (const auto& t : *tags) got.push_back(t.String());
  EXPECT_EQ(got, (std::vector<std::string>{"da", "en", "en-GB", "de", "und"}));
  // One bad element refuses the whole header, as "de, 12" shows. An empty header is valid and
  // gives an empty list.
  for (const char* bad : {"en;q=2", "en;x=1", "en;q=", "en-!", "de, 12"}) {
    EXPECT_FALSE(ParseAcceptLanguage(bad)) << bad;
  }
  EXPECT_TRUE(ParseAcceptLanguage("")->empty());
}

TEST(LanguageMatcher, PicksTheBestServedPreference) {
  // Match returns an index into this list. Index 0 is also the fallback when no preference is
  // served, so the order matters.
  LanguageMatcher m({T("en"), T("de"), T("en-GB"), T("es-419"), T("sr")});
  struct Case {
    std::vector<const char*> prefs;
    std::size_t want;
  } cases[] = {
      {{"de"}, 1},
      {{"de-AT"}, 1},
      {{"en-GB"}, 2},
      {{"en-AU"}, 2},       // through en-001 to the closest of en-GB and en
      {{"en-US"}, 0},
      {{"es-AR"}, 3},
      {{"es"}, 3},          // a regional form serves its base language
      {{"fr", "de"}, 1},    // the first served preference wins
      {{"sr-Latn"}, 0},     // another script does not serve
      {{"fr"}, 0},
      {{}, 0},
      {{"und"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<LanguageTag> prefs;
    for (const char* p : c.prefs) prefs.push_back(T(p));
    EXPECT_EQ(m.Match(prefs), c.want) << (c.prefs.empty() ? "(none)" : c.prefs[0]);
  }
}

}  // namespace
}  // namespace nerith::text
