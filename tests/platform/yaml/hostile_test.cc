// Documents made to crash or exhaust the reader: cycles through aliases,
// alias bombs and deep nesting are refused with a clear error.
#include <gtest/gtest.h>

#include <string>

#include "platform/yaml/yaml.h"
#include "tests/support/small_stack.h"

namespace nerith::yaml {
namespace {

struct Values {
  std::map<std::string, record::Any> Values;
  std::vector<std::vector<record::Any>> Lists;
};
const record::Type& Describe(const Values*) {
  using Self = Values;
  static const record::Type t = record::MakeRecord<Self>("test.Values", {}, {
      NERITH_FIELD(Values, "values"),
      NERITH_FIELD(Lists, "lists"),
  });
  return t;
}

// n levels of "[" ... "]" around `inner`.
std::string Nested(size_t n, const std::string& inner = "1") {
  return std::string(n, '[') + inner + std::string(n, ']');
}

// A billion-laughs document: each level names ten aliases of the one below.
std::string Bomb(int levels) {
  std::string doc = "a0: &a0 [x]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) doc += (k ? ", " : "") + prev;
    doc += "]\n";
  }
  return doc;
}

// One node aliased `count` times in a list.
std::string AliasesOf(const std::string& node, size_t count) {
  std::string doc = "values: {big: &s " + node + "}\nlists: [[";
  for (size_t i = 0; i < count; ++i) doc += (i ? ", *s" : "*s");
  return doc + "]]\n";
}

// One scalar of `size` bytes aliased `count` times in a list.
std::string WideAliases(size_t size, size_t count) { return AliasesOf(std::string(size, 'x'), count); }

// An anchor nested 400 levels deep, aliased inside another 400 levels: each
// part alone is within the limit.
std::string DeepThroughAlias() {
  return "a: &deep " + Nested(400) + "\nb: " + Nested(400, "*deep") + "\n";
}

TEST(YAMLHostile, RefusedWithExactErrorsByBothReaders) {
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"alias inside its sequence", "values:\n  x: &a [*a]\n", "yaml: line 2, column 10: alias *a lies inside the node it names"},
      {"alias inside its mapping", "values: &m\n  self: *m\n", "yaml: line 2, column 9: alias *m lies inside the node it names"},
      {"alias deep inside", "values:\n  x: &a {k: [1, {j: *a}]}\n",
       "yaml: line 2, column 21: alias *a lies inside the node it names"},
      {"typed value", "lists: &l [[*l]]\n", "yaml: line 1, column 13: alias *l lies inside the node it names"},
      {"alias bomb", Bomb(6), "yaml: line 6, column 25: aliases expand to more than 100000 nodes"},
      {"deep nesting", "values: " + Nested(600), "yaml: line 1, column 1210: exceeded max depth of 500"},
      {"deep nesting with an anchor", "values: &v " + Nested(600), "yaml: line 1, column 1213: exceeded max depth of 500"},
      {"deep through an alias", DeepThroughAlias(), "yaml: line 2, column 404: exceeded max depth of 500"},
      {"aliases of a long scalar", WideAliases(10'000, 1'001),
       "yaml: line 2, column 4010: aliases expand to more than 10000000 bytes"},
      // An alias of a mapping or a list copies the scalars within it, keys
      // included: here the 1,000th alias of the mapping is one too many.
      {"aliases of a mapping holding a long scalar", AliasesOf("{k: " + std::string(10'000, 'x') + "}", 1'001),
       "yaml: line 2, column 4006: aliases expand to more than 10000000 bytes"},
      {"aliases of a list holding a long scalar", AliasesOf("[" + std::string(10'000, 'x') + "]", 1'001),
       "yaml: line 2, column 4010: aliases expand to more than 10000000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = YAMLToJSON(c.text);
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(j.error().Message(), c.error);
    EXPECT_TRUE(j.error().Is(kSyntax));
    Values v;
    Error err = Decode(c.text, v);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    err = Decode(c.text, v, {.require_document = true});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
  }
}

TEST(YAMLHostile, AStrayCommaEndsTheStreamOfDocuments) {
  // The parser would report empty documents at the comma for ever.
  struct Case {
    std::string text, error;
  } cases[] = {
      {",", "yaml: line 1, column 1: did not find expected node content"},
      {"- [a]\n,", "yaml: line 2, column 1: did not find expected node content"},
      {"values: {}\n---\n- x\n,\n", "yaml: line 4, column 1: did not find expected node content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Values v;
    Error err = Decode(c.text, v, {.require_document = true});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
  }
  Values v;
  EXPECT_FALSE(Decode("values: {a: 1}\n---\nsecond: 2\n", v, {.require_document = true}));
  EXPECT_EQ(v.Values.size(), 1u);
  EXPECT_TRUE(Decode("", v, {.require_document = true}).Is(kEOF));
}

TEST(YAMLHostile, SharedAnchorsWithinTheBudgetStillRead) {
  // Aliases are expanded as before, also repeated ones.
  auto j = YAMLToJSON(Bomb(3));
  ASSERT_TRUE(j.has_value()) << j.error().Message();
  size_t xs = 0;
  for (size_t at = j->find("\"x\""); at != std::string::npos; at = j->find("\"x\"", at + 1)) ++xs;
  EXPECT_EQ(xs, 1u + 10 + 100 + 1000);
  // An anchor sign in a comment of an empty document.
  auto empty = YAMLToJSON("# a & b\n");
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(*empty, "null");
  // Aliases expanding to just the byte limit: the scalar 1001 times, quoted,
  // with the punctuation.
  auto wide = YAMLToJSON(WideAliases(10'000, 1'000));
  ASSERT_TRUE(wide.has_value()) << wide.error().Message();
  EXPECT_EQ(wide->size(), 10'013'033u);
  // The same through a list that holds the scalar: the list's aliases copy
  // just the limit.
  auto wide_list = YAMLToJSON(AliasesOf("[" + std::string(10'000, 'x') + "]", 1'000));
  ASSERT_TRUE(wide_list.has_value()) << wide_list.error().Message();
  EXPECT_EQ(wide_list->size(), 10'015'035u);
  auto k = YAMLToJSON("base: &b {a: 1}\nx: *b\ny: [*b, *b]\n");
  ASSERT_TRUE(k.has_value()) << k.error().Message();
  EXPECT_EQ(*k, R"({"base":{"a":1},"x":{"a":1},"y":[{"a":1},{"a":1}]})");
}

TEST(YAMLHostile, NestingUpToTheLimitFitsASmallStack) {
  // Two mappings, 496 sequences and the scalar: a path of 499 nodes.
  testing_support::RunOnStack(1 << 20, [] {
    for (const std::string& text : {"values:\n  x: " + Nested(496), "values:\n  x: &a " + Nested(496) + "\n  y: *a"}) {
      auto j = YAMLToJSON(text);
      ASSERT_TRUE(j.has_value()) << j.error().Message();
      Values v;
      EXPECT_FALSE(Decode(text, v));
      EXPECT_EQ(v.Values.size(), text.find('*') == std::string::npos ? 1u : 2u);
    }
  });
}

}  // namespace
}  // namespace nerith::yaml
