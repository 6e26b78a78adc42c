/*
 * Checks the formatter that renders dynamically typed values through printf-like verbs, together
 * with the float printing and the Value type under it. Sprintf takes a list of Values, while
 * Format converts plain C++ arguments to Values first. Mistakes in a format never fail the call;
 * they appear as markers inside the text. The last test fixes what counts as equal between Values.
 */
#include "platform/text/format.h"

#include <memory>

#include <gtest/gtest.h>

namespace nerith::text {
namespace {

// Stands for a user-defined object: %T prints TypeName, %v and %s print Text, and %#v wraps the
// text in the type name.
struct Point final : Object {
  std::string TypeName() const override { return "geo.Point"; }
  std::string Text() const override { return "{1 2}"; }
};

struct Case {
  const char* format;
  std::vector<Value> args;
  const char* want;
};

TEST(Sprintf, VerbsOverEveryType) {
  const Value list = List{Value(1), Value("a"), Value()};
  const Value table = Table{{"b", Value(2)}, {"a", Value("x")}};
  const Value any_table = AnyTable{{Value(2), Value("two")}, {Value(1), Value(true)}};
  const Value point = Value(std::make_shared<Point>());
  // A float switches to exponent form by its decimal exponent: 123456 (5) and 0.0001 (-4) stay
  // plain, 1e6 (6) and 0.00001 (-5) do not. A verb given a list is applied to the elements, so %s
  // marks the int inside it as a mismatch. Tables print in key order. A missing argument, a
  // surplus one, a verb that does not fit and a lone % each have their own marker.
  const Case cases[] = {
      {"%v %v %v", {Value(), Value(true), Value(-7)}, "<nil> true -7"},
      {"%v|%v|%v|%v", {Value(1.5), Value(1.0), Value(1e6), Value(123456.0)}, "1.5|1|1e+06|123456"},
      {"%v|%v|%v", {Value(0.0001), Value(0.00001), Value(-2.5e-7)}, "0.0001|1e-05|-2.5e-07"},
      {"%v|%#v", {Value(0.1f), Value(0.1f)}, "0.1|0.1"},
      {"%v %s", {list, list}, "[1 a <nil>] [%!s(int=1) a %!s(<nil>)]"},
      {"%v", {table}, "map[a:x b:2]"},
      {"%v", {any_table}, "map[1:true 2:two]"},
      {"%#v", {list}, "[]any{1, \"a\", any(nil)}"},
      {"%#v", {table}, "map[string]any{\"a\":\"x\", \"b\":2}"},
      {"%#v", {any_table}, "map[any]any{1:true, 2:\"two\"}"},
      {"%#v %#v %#v %#v", {Value("a\"b"), Value(3u), Value(), Value(false)}, "\"a\\\"b\" 0x3 <nil> false"},
      {"%T %T %T %T %T", {Value(), Value(std::uint8_t{1}), Value(std::int64_t{1}), Value(2.0f), list},
       "<nil> uint8 int64 float32 []any"},
      {"%T %T %T", {table, any_table, point}, "map[string]any map[any]any geo.Point"},
      {"%v %s %#v", {point, point, point}, "{1 2} {1 2} geo.Point{{1 2}}"},
      {"%q", {Value("tab\there")}, "\"tab\\there\""},
      {"%d %d", {Value(42), Value(std::uint64_t{18446744073709551615u})}, "42 18446744073709551615"},
      {"%d %s", {Value("x"), Value(5)}, "%!d(string=x) %!s(int=5)"},
      {"100%% %s", {Value("done")}, "100% done"},
      {"%s and %s", {Value("one")}, "one and %!s(MISSING)"},
      {"%s", {Value("a"), Value(1), Value("b")}, "a%!(EXTRA int=1, string=b)"},
      {"%x", {Value(3)}, "%!x(int=3)"},
      {"end %", {}, "end %!(NOVERB)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
  }
}

TEST(Sprintf, FormatConvertsItsArguments) {
  EXPECT_EQ(Format("message %q not found in language %q", "a.b", std::string("de")),
            "message \"a.b\" not found in language \"de\"");
  EXPECT_EQ(Format("no values"), "no values");
}

TEST(FloatText, ShortestFormThatReadsBack) {
  EXPECT_EQ(FloatText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FloatText(-0.0), "-0");
  EXPECT_EQ(FloatText(1e21), "1e+21");
  EXPECT_EQ(FloatText(1.2345678e-300), "1.2345678e-300");
  // The second argument asks for the shortest digits that identify the number as a float, not as a
  // double.
  EXPECT_EQ(FloatText(16777216.0f, true), "1.6777216e+07");
}

TEST(Value, EqualityIsDeepAndTypeAware) {
  EXPECT_EQ(Value(List{Value(1), Value("a")}), Value(List{Value(1), Value("a")}));
  // The integer type is part of the value, so equal numbers of different types are unequal.
  EXPECT_NE(Value(1), Value(std::int64_t{1}));
  EXPECT_NE(Value(1), Value(1u));
  EXPECT_EQ(Value::SignedOf(Type::Int32, 4).TypeName(), "int32");
  // Asking for the list of a value that holds a table gives an empty list.
  EXPECT_EQ(Value(Table{}).AsList().size(), 0u);
  const Value record = std::make_shared<Point>();
  EXPECT_EQ(record.TypeName(), "geo.Point");
  EXPECT_EQ(record, record);
  // Objects compare by identity: two Points with the same text are still different values.
  EXPECT_NE(record, Value(std::make_shared<Point>()));
  // A null pointer becomes the null value, not an object without content.
  EXPECT_TRUE(Value(std::shared_ptr<Point>()).IsNull());
}

}  // namespace
}  // namespace nerith::text
