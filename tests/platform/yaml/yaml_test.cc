/*
 * Checks the two YAML readers and the writer. YAMLToJSON converts a document to JSON text, Decode
 * fills a described record, and Encode writes the record back. The readers share the rules for
 * aliases, repeated keys and optional merge keys, so those tests run on both, but they differ on
 * scalars, since Decode knows the type of the member it fills. An Error converts to true when it
 * holds a failure, so ASSERT_FALSE around Decode means that it succeeded.
 */
#include "platform/yaml/yaml.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace nerith::yaml {
namespace {

// The optional members let a test tell an absent key from one with an empty text.
struct Inner {
  std::optional<std::string> A;
  std::optional<std::string> B;
  bool operator==(const Inner&) const = default;
};
const record::Type& Describe(const Inner*) {
  using Self = Inner;
  static const record::Type t = record::MakeRecord<Self>("test.Inner", {}, {
      NERITH_FIELD(A, "a"),
      NERITH_FIELD(B, "b"),
  });
  return t;
}

struct Doc {
  std::string Text;
  bool Flag = false;
  std::optional<bool> Opt;
  int64_t Num = 0;
  int32_t Small = 0;
  uint64_t Size = 0;
  std::vector<std::string> List;
  std::map<std::string, std::string> Map;
  Inner Embedded;  // its keys stand directly in Doc
  std::optional<Inner> Nested;
  std::string Always;
  std::string Hidden;  // never serialised
  std::map<std::string, record::Any> Any;
  bool operator==(const Doc&) const = default;
};
// The order of this table is the order in which Encode writes the keys. Always keeps a key in the
// output even when its value is empty, the embedded record contributes a and b at the top level,
// and the hidden member is not written.
const record::Type& Describe(const Doc*) {
  using Self = Doc;
  static const record::Type t = record::MakeRecord<Self>("test.Doc", {}, {
      NERITH_FIELD(Text, "text"),
      NERITH_FIELD(Flag, "flag"),
      NERITH_FIELD(Opt, "opt"),
      NERITH_FIELD(Num, "num"),
      NERITH_FIELD(Small, "small"),
      NERITH_FIELD(Size, "size"),
      NERITH_FIELD(List, "list"),
      NERITH_FIELD(Map, "map"),
      NERITH_FIELD(Embedded, "").Embedded(),
      NERITH_FIELD(Nested, "nested"),
      NERITH_FIELD(Always, "always").Always(),
      NERITH_FIELD(Hidden, "").NotSerialised(),
      NERITH_FIELD(Any, "any"),
  });
  return t;
}

TEST(YAMLToJSON, CoreScalarsAndStructure) {
  // Without a target type, only spellings of true and false are flags, so yes, on and y stay text,
  // as do tRue and 1_000. A leading zero means octal: 017 is 1 * 8 + 7 = 15. An integer too large
  // for 64 bits comes out as a rounded floating-point number. Object keys are sorted, and <, & and
  // > are escaped. Only the first document is read, so the broken third one in the stream does no
  // harm, and input without content gives null.
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: yes\nb: on\nc: y", R"({"a":"yes","b":"on","c":"y"})"},
      {"[true, True, TRUE, false, FALSE, tRue]", R"([true,true,true,false,false,"tRue"])"},
      {"[~, null, NULL, '', \"null\"]", R"([null,null,null,"","null"])"},
      {"[12, -3, 0x1F, 0o17, 017, 1_000, +5]", R"([12,-3,31,15,17,"1_000",5])"},
      {"[1.5, .5, 1e3, 99999999999999999999]", R"([1.5,0.5,1000,100000000000000000000])"},
      {"a: !!str 12\nb: '7'\nc: |\n  lit\n", R"({"a":"12","b":"7","c":"lit\n"})"},
      {"z: 1\na: {c: [x], b: <&>}", R"({"a":{"b":"\u003c\u0026\u003e","c":["x"]},"z":1})"},
      {"a: 1\na: 2", R"({"a":2})"},
      {"x: &r 1\ny: *r", R"({"x":1,"y":1})"},
      {"first: 1\n---\nsecond: 2\n---\n[", R"({"first":1})"},
      {"", "null"},
      {"#cloud-config\n", "null"},
  };
  for (const auto& c : cases) {
    auto j = YAMLToJSON(c.yaml);
    ASSERT_TRUE(j.has_value()) << c.yaml << ": " << j.error().Message();
    EXPECT_EQ(*j, c.json) << c.yaml;
  }
}

// Two kinds of failure are kept apart: kSyntax for text that is not YAML, and kConvert for valid
// YAML that JSON cannot express, such as a key that is not text or an infinite number.
TEST(YAMLToJSON, Failures) {
  struct Case {
    const char* yaml;
    std::string_view kind;
  } cases[] = {
      {"{", kSyntax},
      {"a: [1, 2", kSyntax},
      {"1: one", kConvert},
      {"true: x", kConvert},
      {"? [a]\n: x", kConvert},
      {"a: .inf", kConvert},
  };
  for (const auto& c : cases) {
    auto j = YAMLToJSON(c.yaml);
    ASSERT_FALSE(j.has_value()) << c.yaml;
    EXPECT_TRUE(j.error().Is(c.kind)) << c.yaml << ": " << j.error().Message();
  }
  EXPECT_EQ(YAMLToJSON("{").error().Message(), "yaml: line 1, column 1: end of map flow not found");
}

// Merge keys on both readers when asked; without asking, "<<" is a text key.
TEST(MergeKeys, ExpandedWhenAskedByBothReaders) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string json;  // what the conversion gives, or its failure
  } cases[] = {
      {"one mapping", "base: &b {text: t, num: 1}\ndoc:\n  <<: *b\n  flag: yes\n",
       R"({"base":{"num":1,"text":"t"},"doc":{"flag":"yes","num":1,"text":"t"}})"},
      {"a list, the earlier mapping wins", "x: &x {text: x, num: 1}\ny: &y {text: y, small: 2}\ndoc: {<<: [*x, *y]}\n",
       R"({"doc":{"num":1,"small":2,"text":"x"},"x":{"num":1,"text":"x"},"y":{"small":2,"text":"y"}})"},
      {"an explicit key wins wherever it stands",
       "b: &b {text: t, num: 1, nested: {a: x}}\ndoc:\n  num: 5\n  <<: *b\n  nested: {b: y}\n",
       R"({"b":{"nested":{"a":"x"},"num":1,"text":"t"},"doc":{"nested":{"b":"y"},"num":5,"text":"t"}})"},
      {"merged mappings merge in turn", "a: &a {text: a}\nb: &b {<<: *a, num: 2}\ndoc: {<<: *b}\n",
       R"({"a":{"text":"a"},"b":{"num":2,"text":"a"},"doc":{"num":2,"text":"a"}})"},
      {"an inline mapping", "doc: {<<: {text: i}}\n", R"({"doc":{"text":"i"}})"},
      {"a quoted key is text", "doc: {'<<': {text: q}}\n", R"({"doc":{"\u003c\u003c":{"text":"q"}}})"},
      {"a text refused", "doc:\n  <<: text\n",
       "yaml: line 2, column 7: map merge requires map or sequence of maps as the value"},
      {"a list with a text refused", "a: &a {text: a}\ndoc: {<<: [*a, 7]}\n",
       "yaml: line 2, column 16: map merge requires map or sequence of maps as the value"},
  };
  for (const auto& c : cases) {
    // Each case is first converted without the option and must succeed, also those refused later,
    // because "<<" is then an ordinary key whose value may be anything.
    auto plain = YAMLToJSON(c.yaml);
    ASSERT_TRUE(plain) << c.name;
    EXPECT_NE(plain->find(R"("\u003c\u003c":)"), std::string::npos) << c.name;  // "<<", escaped
    auto j = YAMLToJSON(c.yaml, ConvertOptions{.merge_keys = true});
    EXPECT_EQ(j ? *j : j.error().Message(), c.json) << c.name;
    if (!j) EXPECT_TRUE(j.error().Is(kSyntax)) << c.name;
  }

  // The typed binder: members of the merged mapping, explicit keys winning.
  Doc d;
  // The explicit num wins over the merged 1, while text and list come from the anchor. The key
  // base matches no member and is skipped. The merge inside map shows that plain string maps take
  // part as well.
  ASSERT_FALSE(Decode("base: &b {text: t, num: 1, list: [a]}\n<<: *b\nnum: 3\nmap: {<<: {k: v}}\n", d,
                      DecodeOptions{.merge_keys = true}));
  EXPECT_EQ(d.Text, "t");
  EXPECT_EQ(d.Num, 3);
  EXPECT_EQ(d.List, std::vector<std::string>{"a"});
  EXPECT_EQ(d.Map, (std::map<std::string, std::string>{{"k", "v"}}));
  Doc nested;
  // The explicit b: z beats the merged y, and the merge also works inside untyped values.
  ASSERT_FALSE(Decode("nested: {<<: {a: x, b: y}, b: z}\nany: {k: {<<: {m: 1}}}\n", nested,
                      DecodeOptions{.merge_keys = true}));
  EXPECT_EQ(nested.Nested, (Inner{"x", "z"}));
  EXPECT_EQ(nested.Any.at("k").map.at("m").i, 1);
  Doc refused;
  // Decode reports a bad merge value as one of its collected errors, so text, which was read
  // before it, keeps its value. YAMLToJSON stops with a syntax error on the same mistake.
  Error err = Decode("text: a\nnested:\n  <<: [x]\n", refused, DecodeOptions{.merge_keys = true});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: unmarshal errors:\n  line 3: map merge requires map or sequence of maps as the value");
  EXPECT_EQ(refused.Text, "a");
  Doc off;
  // Without the option "<<" is just a key that Doc does not know, so the text inside it never
  // reaches the member.
  ASSERT_FALSE(Decode("<<: {text: t}\n", off));
  EXPECT_EQ(off.Text, "");
}

// A repeated key gives its later value and changes no other node: aliases of
// the earlier value still see it. A merged mapping contributes what it holds
// when read directly.
TEST(RepeatedKeys, LaterValueWinsAndAliasesKeepTheirs) {
  // In the first case the later a names y, and y holds an alias of the earlier a. If the later
  // value overwrote the earlier node in place, x would contain y and y would contain x, a cycle.
  // Keeping both nodes gives {"k":{}} for each. In the merged list, x supplies b: 1 first, and y
  // then adds only its own last a, which is 3.
  struct Case {
    std::string name, yaml;
    bool merge;
    std::string json;
  } cases[] = {
      {"the later value made a cycle", "#cloud-config\na: &x {}\nb: &y {k: *x}\na: *y\n", false,
       R"({"a":{"k":{}},"b":{"k":{}}})"},
      {"an alias of the earlier scalar", "a: &x 1\nb: *x\na: 2\n", false, R"({"a":2,"b":1})"},
      {"an alias of the earlier mapping", "a: &x {bogus: 1}\nzorvik: *x\na: {}\n", false,
       R"({"a":{},"zorvik":{"bogus":1}})"},
      {"inside a mapping", "s: {k: &one 1, k: 2}\nt: *one\n", false, R"({"s":{"k":2},"t":1})"},
      {"a merged mapping with a repeated key", "s: &s {a: 1, a: 2}\nm: {<<: *s}\n", true,
       R"({"m":{"a":2},"s":{"a":2}})"},
      {"the second of a merged list", "x: &x {b: 1}\ny: &y {a: 1, b: 2, a: 3}\nm: {<<: [*x, *y]}\n", true,
       R"({"m":{"a":3,"b":1},"x":{"b":1},"y":{"a":3,"b":2}})"},
      {"an explicit key still wins", "s: &s {a: 1, a: 2}\nm: {a: 5, <<: *s}\n", true,
       R"({"m":{"a":5},"s":{"a":2}})"},
  };
  for (const auto& c : cases) {
    auto j = YAMLToJSON(c.yaml, ConvertOptions{.merge_keys = c.merge});
    EXPECT_EQ(j ? *j : j.error().Message(), c.json) << c.name;
  }
}

TEST(RepeatedKeys, DecodeTakesTheLaterValueAndMergesWhatIsReadDirectly) {
  struct Case {
    // Comparing the encoded record checks the whole content at once. The always line appears even
    // where the input does not set it, because that key is written regardless.
    std::string name, yaml, encoded;  // the record written back
  } cases[] = {
      {"the later value made a cycle", "any:\n  a: &x {}\n  b: &y {k: *x}\n  a: *y\n",
       "always: \"\"\nany:\n  a:\n    k: {}\n  b:\n    k: {}\n"},
      {"an alias of the earlier scalar", "text: &x one\nlist: [*x]\ntext: two\n",
       "text: two\nlist:\n  - one\nalways: \"\"\n"},
      {"a merged mapping with a repeated key", "any: {s: &s {a: 1, a: 2}, m: {<<: *s}}\n",
       "always: \"\"\nany:\n  m:\n    a: 2\n  s:\n    a: 2\n"},
      {"a merged record with a repeated key", "nested: {<<: {a: p, a: q}}\n<<: {num: 1, num: 2}\n",
       "num: 2\nnested:\n  a: q\nalways: \"\"\n"},
  };
  for (const auto& c : cases) {
    Doc d;
    ASSERT_FALSE(Decode(c.yaml, d, DecodeOptions{.merge_keys = true})) << c.name;
    auto text = Encode(d);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.encoded) << c.name;
  }
}

// Merges only go as far as the alias limits let aliases go.
TEST(MergeKeys, BoundedByTheAliasLimits) {
  std::string yaml = "a0: &a0 {k: v}\n";
  // Each level merges the one below twice, so the work doubles per level. Twenty levels would copy
  // the first mapping 2^20 = 1,048,576 times, well past the limit of 100,000 nodes, although the
  // document itself is only 21 lines long.
  for (int i = 1; i <= 20; ++i) yaml += fmt::format("a{0}: &a{0} {{<<: [*a{1}, *a{1}], k{0}: x}}\n", i, i - 1);
  auto j = YAMLToJSON(yaml, ConvertOptions{.merge_keys = true});
  ASSERT_FALSE(j);
  EXPECT_NE(j.error().Message().find("aliases expand to more than 100000 nodes"), std::string::npos)
      << j.error().Message();
}

TEST(Decode, Yaml11ScalarsIntoMembers) {
  // A bool member accepts the older YAML words for flags, which YAMLToJSON leaves as text.
  for (const char* word : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"}) {
    Doc d;
    ASSERT_FALSE(Decode(std::string("flag: ") + word, d)) << word;
    EXPECT_TRUE(d.Flag) << word;
  }
  for (const char* word : {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"}) {
    Doc d;
    // Starts from true, since a word that was ignored would otherwise look like a successful
    // false.
    d.Flag = true;
    ASSERT_FALSE(Decode(std::string("flag: ") + word, d)) << word;
    EXPECT_FALSE(d.Flag) << word;
  }
  Doc d;
  // The member type decides how a scalar is read: 0x10 is 16 for num but stays "0x10" for text,
  // 0b101 is 5, and 010 is octal 8. In a list of strings yes and 1 stay text. Unknown keys are
  // skipped without an error.
  ASSERT_FALSE(Decode("text: 0x10\nnum: 0x10\nsize: 0b101\nsmall: 010\nlist: [yes, 1]\nunknown: {x: 1}\n", d));
  EXPECT_EQ(d.Text, "0x10");  // a text member keeps the scalar as written
  EXPECT_EQ(d.Num, 16);
  EXPECT_EQ(d.Size, 5u);
  EXPECT_EQ(d.Small, 8);
  EXPECT_EQ(d.List, (std::vector<std::string>{"yes", "1"}));
}

TEST(Decode, AbsentEmptyAndNullDiffer) {
  Doc d;
  d.Text = "kept";
  d.Num = 7;
  // Decoding into a filled record changes only the members that the document names. An empty
  // mapping still sets the optional nested record.
  ASSERT_FALSE(Decode("opt: false\na: ''\nnested: {}\n", d));
  EXPECT_EQ(d.Text, "kept");  // not named: unchanged
  EXPECT_EQ(d.Num, 7);
  EXPECT_EQ(d.Opt, std::optional<bool>(false));
  EXPECT_EQ(d.Embedded.A, std::optional<std::string>(""));  // embedded key read at the top level
  EXPECT_FALSE(d.Embedded.B.has_value());
  EXPECT_TRUE(d.Nested.has_value());

  // The same record is reused on purpose: a null, written as nothing, ~ or null, must clear what
  // the first document set.
  ASSERT_FALSE(Decode("opt:\ntext: ~\nnested: null\n", d));
  EXPECT_FALSE(d.Opt.has_value());
  EXPECT_EQ(d.Text, "");
  EXPECT_FALSE(d.Nested.has_value());
}

TEST(Decode, TypeErrorsAreCollectedAndTheRestIsRead) {
  Doc d;
  // A type error does not stop the reading. Each bad member adds a line to one kType error, in
  // document order, and always at the end is still filled. Quoting makes 'true' a text and so no
  // flag, and 3000000000 is above the int32 maximum of 2147483647.
  Error err = Decode(
      "flag: 'true'\nnum: abc\nsize: -1\nsmall: 3000000000\ntext: [a]\nlist: x\nnested: 5\nalways: fine\n", d);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(kType));
  EXPECT_EQ(err.Message(),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `true` into bool\n"
            "  line 2: cannot unmarshal !!str `abc` into int64\n"
            "  line 3: cannot unmarshal !!int `-1` into uint64\n"
            "  line 4: cannot unmarshal !!int `3000000000` into int32\n"
            "  line 5: cannot unmarshal !!seq into string\n"
            "  line 6: cannot unmarshal !!str `x` into []string\n"
            "  line 7: cannot unmarshal !!int `5` into test.Inner");
  EXPECT_EQ(d.Always, "fine");
}

TEST(Decode, EmptyInput) {
  Doc d;
  // Input without a document counts as success by default. With require_document it gives kEOF,
  // which lets a caller tell the end of input from broken text, reported as kSyntax.
  EXPECT_FALSE(Decode("", d));
  Error err = Decode("# only a comment\n", d, DecodeOptions{.require_document = true});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(kEOF));
  EXPECT_EQ(err.Message(), "EOF");
  EXPECT_TRUE(Decode("a: [", d).Is(kSyntax));
}

TEST(Encode, WritesSetKeysInTableOrderAndReadsBack) {
  Doc empty;
  // Members at their zero value are left out, except the one marked Always.
  EXPECT_EQ(*Encode(empty), "always: \"\"\n");

  Doc d;
  d.Text = "yes";  // would read as a flag unquoted
  d.Num = 3;
  d.Opt = false;
  // The second entry has to be quoted in the output, or it would read back as a number elsewhere.
  d.List = {"a", "8050"};
  // An optional that holds an empty text is set, so it is written, unlike an empty plain string.
  // In the same way the empty Inner below becomes {} and the empty untyped list becomes [].
  d.Embedded.B = "";
  d.Nested = Inner{};
  d.Hidden = "runtime";
  d.Any["k"].kind = record::Any::Kind::List;
  auto text = Encode(d);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "text: \"yes\"\nopt: false\nnum: 3\nlist:\n  - a\n  - \"8050\"\nb: \"\"\nnested: {}\nalways: \"\"\n"
            "any:\n  k: []\n");
  Doc back;
  ASSERT_FALSE(Decode(*text, back));
  // The hidden member never reaches the text, so it has to be cleared before the two records can
  // compare equal.
  d.Hidden.clear();
  EXPECT_EQ(back, d);
}

}  // namespace
}  // namespace nerith::yaml
