#include "platform/json/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nerith::json {
namespace {

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"l1\nl2\r\tend", R"("l1\nl2\r\tend")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"trunc\xe2\x82", R"("trunc\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"/", R"("/")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, FormatsFloatsShortest) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {1.234e-100, "1.234e-100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789e15, "1.23456789e+23"},
      {1e300, "1e+300"},
      {3.141592653589793, "3.141592653589793"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    auto s = FormatDouble(c.in);
    ASSERT_TRUE(s) << c.want;
    EXPECT_EQ(*s, c.want);
  }
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FormatDouble(bad));
    Writer w;
    w.BeginArray();
    w.Double(bad);
    w.EndArray();
    EXPECT_FALSE(w.Take()) << "a NaN/Inf must fail the whole text";
  }
}

struct Inner {
  std::string name;
  void WriteJson(Writer& w) const { ObjectWriter(w).Field("name", name); }
};

TEST(JsonWriter, CompactAndIndented) {
  std::map<std::string, int> m{{"b", 2}, {"B", 1}, {"_x", 3}, {"a", 0}};
  std::vector<std::string> empty_list;
  std::map<std::string, std::string> empty_map;
  auto write = [&](Writer::Style style) {
    Writer w(style);
    ObjectWriter(w)
        .Field("map", m)
        .Field("empty", empty_list)
        .Field("emptyMap", empty_map)
        .Field("opt", std::optional<int>())
        .Field("inner", std::vector<Inner>{{"x"}, {"y"}})
        .FieldOmitEmpty("skipText", std::string())
        .FieldOmitEmpty("skipZero", 0)
        .FieldOmitEmpty("skipFalse", false)
        .FieldOmitEmpty("skipOpt", std::optional<std::string>())
        .FieldOmitEmpty("skipList", empty_list)
        .FieldOmitEmpty("skipMap", empty_map)
        .FieldOmitEmpty("skipNull", Value())
        .FieldOmitEmpty("keepOptEmpty", std::optional<std::string>(""))
        .Field("f", 1.5);
    return *w.Take();
  };
  EXPECT_EQ(write(Writer::Style::kCompact),
            R"({"map":{"B":1,"_x":3,"a":0,"b":2},"empty":[],"emptyMap":{},"opt":null,)"
            R"("inner":[{"name":"x"},{"name":"y"}],"keepOptEmpty":"","f":1.5})");
  EXPECT_EQ(write(Writer::Style::kIndented), R"({
  "map": {
    "B": 1,
    "_x": 3,
    "a": 0,
    "b": 2
  },
  "empty": [],
  "emptyMap": {},
  "opt": null,
  "inner": [
    {
      "name": "x"
    },
    {
      "name": "y"
    }
  ],
  "keepOptEmpty": "",
  "f": 1.5
})");
  EXPECT_EQ(*MarshalIndent(std::vector<int>{}), "[]");
  EXPECT_EQ(*Marshal(std::map<std::string, int>{}), "{}");
}

TEST(JsonParse, AcceptsAndRoundTrips) {
  struct Case {
    std::string in;
    std::string compact;
  } cases[] = {
      {" {\"a\" : [1, -0.5e+3, true,false,null] ,\"b\":{}} \n", R"({"a":[1,-0.5e+3,true,false,null],"b":{}})"},
      {R"("\u00e9\ud83d\ude00\/\b")", "\"\u00e9\U0001F600/\\u0008\""},
      {R"("\ud800x")", "\"\ufffdx\""},
      {R"("\udc00\ud800\u0041")", "\"\ufffd\ufffdA\""},
      {"\"bad\xff\"", "\"bad\ufffd\""},  // decoded U+FFFD is a valid character
      {R"({"k":1,"k":2})", R"({"k":1,"k":2})"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().Message();
    Writer w;
    w.WriteValue(*v);
    EXPECT_EQ(*w.Take(), c.compact) << c.in;
  }
}

TEST(JsonParse, RejectsMalformed) {
  const char* bad[] = {"",        "  ",      "{",        "[1,]",     "{\"a\":1,}", "{a:1}",  "01",
                       "1.",      "-",       "1e",       "tru",      "nul",        "\"abc",  "\"a\nb\"",
                       "\"\\x\"", "\"\\u12\"", "[1] [2]", "{\"a\" 1}", "+1",         ".5",     "NaN"};
  for (const char* in : bad) {
    EXPECT_FALSE(Parse(in)) << in;
  }
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  EXPECT_FALSE(Parse(deep)) << "nesting is bounded";
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(Parse(ok));
}

TEST(JsonRead, FindExactThenFoldedLastWins) {
  auto v = *Parse(R"({"Name":"a","name":"b","NAME":"c","kelvin":1,"other":2,"other":3})");
  EXPECT_EQ(v.Find("name")->Text(), "c");      // every spelling feeds the field; the last wins
  EXPECT_EQ(v.Find("nAmE")->Text(), "c");
  EXPECT_EQ(v.Find("\u212Aelvin")->Text(), "1");  // Kelvin sign folds onto k
  EXPECT_EQ(v.Find("other")->Text(), "3");
  EXPECT_EQ(v.Find("missing"), nullptr);
  EXPECT_TRUE(FoldEqual("\u017Fecret", "SECRET"));
  EXPECT_FALSE(FoldEqual("abc", "abcd"));
  EXPECT_FALSE(FoldEqual("\u00e9", "\u00c9")) << "only the ASCII folds count";
}

TEST(JsonRead, IntegerRanges) {
  struct Case {
    const char* in;
    int bits;
    bool ok;
  } cases[] = {
      {"127", 8, true},   {"128", 8, false},  {"-128", 8, true},        {"-129", 8, false},
      {"2147483647", 32, true}, {"2147483648", 32, false}, {"9223372036854775807", 64, true},
      {"9223372036854775808", 64, false}, {"1.0", 32, false}, {"1e2", 32, false}, {"\"1\"", 32, false},
  };
  for (const auto& c : cases) {
    auto v = *Parse(c.in);
    EXPECT_EQ(ToInt(v, c.bits).has_value(), c.ok) << c.in << " int" << c.bits;
  }
  EXPECT_FALSE(ToUint(*Parse("-1"), 64));
  EXPECT_FALSE(ToUint(*Parse("256"), 8));
  EXPECT_EQ(*ToDouble(*Parse("1e-400")), 0.0);
  EXPECT_FALSE(ToDouble(*Parse("1e400")));
  EXPECT_EQ(*ToDouble(*Parse("-2.5E1")), -25.0);
}

TEST(JsonRead, ObjectReaderNullAndTypes) {
  struct Rec {
    std::string name = "keep";
    std::optional<std::string> note = "old";
    std::int32_t count = 7;
    bool flag = true;
    std::vector<std::string> tags{"t"};
    std::map<std::string, std::string> labels{{"x", "y"}};
    double ratio = 0;
  };
  auto v = *Parse(R"({"NAME":null,"note":null,"count":null,"flag":false,"tags":null,"labels":{"a":"b"},"Ratio":0.25})");
  auto r = *ObjectReader::Of(v, "Rec");
  Rec rec;
  EXPECT_FALSE(r.Read("name", rec.name));
  EXPECT_FALSE(r.Read("note", rec.note));
  EXPECT_FALSE(r.Read("count", rec.count));
  EXPECT_FALSE(r.Read("flag", rec.flag));
  EXPECT_FALSE(r.Read("tags", rec.tags));
  EXPECT_FALSE(r.Read("labels", rec.labels));
  EXPECT_FALSE(r.Read("ratio", rec.ratio));
  EXPECT_FALSE(r.Read("absent", rec.name));
  EXPECT_EQ(rec.name, "keep");                 // null leaves a direct value
  EXPECT_FALSE(rec.note.has_value());          // null resets an optional
  EXPECT_EQ(rec.count, 7);
  EXPECT_FALSE(rec.flag);
  EXPECT_TRUE(rec.tags.empty());               // null resets a list
  EXPECT_EQ(rec.labels, (std::map<std::string, std::string>{{"a", "b"}, {"x", "y"}}));  // maps merge, as Go does
  EXPECT_EQ(rec.ratio, 0.25);

  auto bad = *Parse(R"({"count":"3","big":300})");
  auto rb = *ObjectReader::Of(bad, "Rec");
  Error e = rb.Read("count", rec.count);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "json: cannot unmarshal string into field Rec.count of type int32");
  std::int8_t small = 0;
  EXPECT_TRUE(rb.Read("big", small));
  EXPECT_FALSE(ObjectReader::Of(*Parse("[]")));
}

TEST(JsonRead, UnmarshalKeepsTargetOnFailure) {
  std::vector<int> xs{1, 2};
  EXPECT_TRUE(Unmarshal("[1, \"x\"]", xs));
  EXPECT_EQ(xs, (std::vector<int>{1, 2}));
  EXPECT_FALSE(Unmarshal("[3]", xs));
  EXPECT_EQ(xs, (std::vector<int>{3}));
}

TEST(JsonValue, CanonicalAndEquality) {
  auto v = *Parse(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  Writer w;
  w.WriteValue(Canonical(v));
  EXPECT_EQ(*w.Take(), R"({"a":{"x":2,"y":1},"b":3})");
  EXPECT_EQ(v, *Parse(R"({"a":{"x":2,"y":1},"b":3})"));
  EXPECT_NE(v, *Parse(R"({"a":{"x":2,"y":1},"b":1})"));
  EXPECT_NE(*Parse("[1]"), *Parse("[1,2]"));
}

}  // namespace
}  // namespace nerith::json
