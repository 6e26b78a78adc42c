/*
 * Checks the template engine in its two stages: Parse turns the source into a template or reports
 * a syntax error, and Execute renders it against a Value or reports an evaluation error. The
 * shared Funcs and Data helpers supply the functions and the data tree for most cases. Error texts
 * are compared in full, including the positions in them. Separate tests cover custom delimiters
 * and the limit on nested parentheses.
 */
#include "platform/text/template.h"

#include "platform/text/format.h"

#include <memory>

#include <gtest/gtest.h>

namespace nerith::text {
namespace {

struct Pair final : Object {
  std::string TypeName() const override { return "test.Pair"; }
  std::string Text() const override { return "{left right}"; }
  // Shows the three outcomes a field lookup can have: a value, a null value that prints as <nil>,
  // and nullopt, which makes execution fail with "can't evaluate field".
  std::optional<Value> Field(std::string_view name) const override {
    if (name == "Left") return Value("left");
    if (name == "Right") return Value();
    return std::nullopt;
  }
};

FuncMap Funcs() {
  FuncMap f;
  // join(a, b, ...) glues its arguments' texts with "+".
  f["join"] = [](std::span<const Value> args) -> Result<Value> {
    std::string out;
    // The separator depends on the text gathered so far, not on the argument's position, so a
    // leading empty argument leaves no "+".
    for (const auto& a : args) out += (out.empty() ? "" : "+") + ToText(a);
    return Value(out);
  };
  f["fail"] = [](std::span<const Value>) -> Result<Value> { return std::unexpected(Error::New("Code:boom")); };
  // Reports the type in which the first argument arrives, which lets a case tell 2 (int) from 2.5
  // (float64) and see that a missing key is passed as null.
  f["kind"] = [](std::span<const Value> args) -> Result<Value> {
    return Value(args.empty() ? std::string("none") : args[0].TypeName());
  };
  return f;
}

Value Data() {
  return Value(Table{
      {"Name", Value("Ada")},
      {"Count", Value(3)},
      {"Nil", Value()},
      {"Nested", Value(Table{{"Inner", Value("deep")}})},
      {"Any", Value(AnyTable{{Value(1), Value("one")}, {Value("key"), Value("by text")}})},
      {"Pair", Value(std::make_shared<Pair>())},
  });
}

TEST(Template, RendersActions) {
  const FuncMap funcs = Funcs();
  // A missing key prints <no value>, also when a path continues below it, while a key that holds
  // null prints <nil>. A pipe hands its value on as the last argument: .Name | join "x" gives
  // x+Ada, and join "y" turns that into y+x+Ada. print puts a space only between neighbours that
  // are both not strings, hence "Ada3 1 2". A dash inside a delimiter removes the white space on
  // that side, comments included.
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"no actions }} here", "no actions }} here"},
      {"Hi {{.Name}}, {{ .Count }} new", "Hi Ada, 3 new"},
      {"{{.Missing}}|{{.Missing.Below}}|{{.Nil}}|{{.Nil.Below}}", "<no value>|<no value>|<nil>|<no value>"},
      {"{{.Nested.Inner}} {{$.Nested.Inner}} {{.Any.key}}", "deep deep by text"},
      {"{{.Pair}} {{.Pair.Left}} {{.Pair.Right}}", "{left right} left <nil>"},
      {"{{.}}", "map[Any:map[1:one key:by text] Count:3 Name:Ada Nested:map[Inner:deep] Nil:<nil> Pair:{left right}]"},
      {"{{\"a\\tb\\\"\\u00e9\"}}|{{`raw\\n`}}|{{42}}|{{-1.5}}|{{0x1f}}|{{true}}|{{nil}}", "a\tb\"\u00e9|raw\\n|42|-1.5|31|true|<nil>"},
      {"{{join .Name \"x\" 7}}", "Ada+x+7"},
      {"{{.Name | join \"x\" | join \"y\"}}", "y+x+Ada"},
      {"{{join (join .Name .Count) \"z\"}}", "Ada+3+z"},
      {"{{kind .Missing}} {{kind}} {{kind 2.5}} {{kind 2}}", "<nil> none float64 int"},
      {"{{print .Name .Count 1 2}}|{{printf \"%s has %d\" .Name .Count}}", "Ada3 1 2|Ada has 3"},
      {"a  {{- .Name -}}  b {{/* a comment */}}c {{- /* trimmed */ -}} d", "aAdab cd"},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.src, &funcs);
    ASSERT_TRUE(t) << c.src << ": " << t.error().Message();
    auto out = t->Execute(Data());
    ASSERT_TRUE(out) << c.src << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.src;
  }
}

TEST(Template, OwnDelimiters) {
  // With other delimiters set, the usual braces are ordinary text and are copied through.
  auto t = Template::Parse("t", "[[.Name]] keeps {{.Name}}", nullptr, "[[", "]]");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->Execute(Data()), "Ada keeps {{.Name}}");
  // Null as the root data prints <no value>, unlike a null field, which prints <nil>.
  auto nil_data = Template::Parse("t", "{{.}} {{.A}}");
  EXPECT_EQ(*nil_data->Execute(Value()), "<no value> <no value>");
}

TEST(Template, ParseErrors) {
  const FuncMap funcs = Funcs();
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"a\n{{nope .X}}", "template: t:2: function \"nope\" not defined"},
      {"{{.Name", "template: t:1: unclosed action"},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{.Name .Count}}", "template: t:1: can't give argument to non-function"},
      {"{{if .Name}}x{{end}}", "template: t:1: action \"if\" is not supported"},
      {"{{\"open}}", "template: t:1: unterminated quoted string"},
      {"{{join (.Name}}", "template: t:1: unclosed left paren"},
      {"{{/* never closed }}", "template: t:1: unclosed comment"},
      {"{{12ab}}", "template: t:1: bad number syntax: \"12ab\""},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.src, &funcs);
    ASSERT_FALSE(t) << c.src;
    EXPECT_EQ(t.error().Message(), c.want) << c.src;
  }
  // Far beyond the limit, parsing has to stop with an error and not follow the nesting down the
  // call stack. The 50 levels below are within it and still evaluate.
  const std::string deep = "{{" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}}";
  auto t = Template::Parse("t", deep, &funcs);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "template: t:1: max expression depth exceeded");
  const std::string nested = "{{" + std::string(50, '(') + "join 1" + std::string(50, ')') + "}}";
  EXPECT_EQ(*Template::Parse("t", nested, &funcs)->Execute(Value()), "1");
}

// The limit of 100 levels counts parentheses inside one another, not how
// many stand side by side.
TEST(Template, ExpressionDepthCountsNestingOnly) {
  const FuncMap funcs = Funcs();
  auto nested = [](int n) { return "{{" + std::string(n, '(') + "1" + std::string(n, ')') + "}}"; };
  // Builds a call with 101 arguments, each in its own parentheses, so the depth stays at one. The
  // expected text is "1" followed by 100 times "+1".
  std::string side_by_side = "{{join";
  for (int i = 0; i < 101; ++i) side_by_side += " (1)";
  side_by_side += "}}";
  std::string ones = "1";
  for (int i = 1; i < 101; ++i) ones += "+1";
  // The last row borrows the characters of ones, so that string must stay alive and unchanged
  // while the table is in use.
  struct Case {
    const char* name;
    std::string src;
    const char* want;  // null: refused
  } cases[] = {
      {"100 nested", nested(100), "1"},
      {"101 nested", nested(101), nullptr},
      {"101 side by side", side_by_side, ones.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Template::Parse("t", c.src, &funcs);
    if (!c.want) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t) << t.error().Message();
    auto out = t->Execute(Value());
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, c.want);
  }
}

// Positions are line and zero-based column: in "ab {{fail .Name}}" three characters and two braces
// precede fail, giving 1:5. In the piped case the failing .Count stands at column 10.
TEST(Template, ExecutionErrors) {
  const FuncMap funcs = Funcs();
  struct Case {
    const char* src;
    const char* want;
  } cases[] = {
      {"ab {{fail .Name}}", "template: t:1:5: executing \"t\" at <fail>: error calling fail: Code:boom"},
      {"{{.Name.Length}}", "template: t:1:2: executing \"t\" at <.Name.Length>: can't evaluate field Length in type string"},
      {"{{.Pair.Other}}", "template: t:1:2: executing \"t\" at <.Pair.Other>: can't evaluate field Other in type test.Pair"},
      {"{{.Name | .Count}}", "template: t:1:10: executing \"t\" at <.Count>: can't give argument to non-function"},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.src, &funcs);
    // Parsing has to succeed, which proves that the failure belongs to execution.
    ASSERT_TRUE(t) << c.src << ": " << t.error().Message();
    auto out = t->Execute(Data());
    ASSERT_FALSE(out) << c.src;
    EXPECT_EQ(out.error().Message(), c.want) << c.src;
  }
}

}  // namespace
}  // namespace nerith::text
