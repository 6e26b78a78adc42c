/*
 * Checks the functions that templates call on their values, Format, Required and Readonly, and the
 * patterns that find field placeholders. Data wraps plain values as template data and Outcome
 * turns a result into one string, so a table can hold successes and failures side by side; Check
 * joins the two for Format. The functions are first called directly with spans of arguments, then
 * by name from parsed templates, where the same failures come back inside an execution error. The
 * tests share no state.
 */
#include "nerith/pkg/utils/template/template.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/text/format.h"

namespace nerith::utils::tmpl {
namespace {

using text::Value;

// The first part is the value under check and the second its source, which Readonly compares with
// it. Leaving out `src` gives an empty Value, so Format and Required cases need to name only the
// input.
Value Data(Value input, Value src = {}) { return MakeTemplateData({std::move(input), std::move(src)}); }

// "ok" or the failure's text.
std::string Outcome(const Result<Value>& r) { return r ? "ok" : r.error().Message(); }

// Format takes the schema first and the wrapped input second. On success it must hand back the
// bare input, not the wrapper. That is an EXPECT, so a wrong value is recorded and the outcome is
// still returned for the caller's own comparison.
std::string Check(std::string_view schema, std::string_view input) {
  const std::array<Value, 2> args{Value(schema), Data(Value(input))};
  auto r = Format(args);
  if (r) EXPECT_EQ(r->AsString(), input) << schema;
  return Outcome(r);
}

TEST(TemplateValues, FormatChecksEachSchema) {
  const std::string bad = "ErrValueFormatInValid:invalid value ";
  // `want` is the whole message, not a part of it. The "abc" row therefore also pins that its
  // failure ends after the value and names no schema, unlike the rows around it.
  struct Case {
    std::string schema, input, want;
  };
  // The wanted texts of the repeated placeholders follow from replacing them one after another.
  // For "1-12-3" the first number passes and `${number:[1-5]}` becomes the number pattern in both
  // places it stands; then 12 fails `[1-9]`, whose own text is still there. For "1-2-7" the middle
  // number has passed as well, so all three show as patterns when 7 fails.
  const std::vector<Case> cases = {
      // Ranges: the number each placeholder matched, signed decimal bounds.
      {"${number:[1-10]}", "5", "ok"},
      {"${number:[1-10]}", "3.5", "ok"},
      {"${number:[1-10]}", "0", bad + "'0', schema defined as '${number:[1-10]}'"},
      {"${number:[1-10]}", "11", bad + "'11', schema defined as '${number:[1-10]}'"},
      {"${number:[1-10]}", "abc", bad + "'abc'"},
      {"${number:[-5--1]}", "-3", "ok"},
      {"${number:[-5--1]}", "3", bad + "'3', schema defined as '${number:[-5--1]}'"},
      {"${number:[0.5-2]}", "1.5", "ok"},
      {"${number:[0.5-2]}", "0.2", bad + "'0.2', schema defined as '${number:[0.5-2]}'"},
      {"${ipv4}:${number:[1-65535]}", "10.0.0.1:8080", "ok"},
      {"${ipv4}:${number:[1-65535]}", "10.0.0.1:70000",
       bad + "'10.0.0.1:70000', schema defined as '" +
           "(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?):${number:[1-65535]}'"},
      // No whole match: the number at the placeholder's position decides;
      // in range, the pattern mismatch is reported.
      {"${ipv4}:${number:[1-65535]}", "10.0.0.1",
       bad + "'10.0.0.1', schema defined as '" +
           "(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?):${number:[1-65535]}'"},
      {"${number:[1-10]}", "5x", bad + "'5x', schema defined as '${number:[1-10]}'"},
      {"${number:[1-10]}x", "50y", bad + "'50y', schema defined as '${number:[1-10]}x'"},
      {"${number:[1-5]}-${number:[1-5]}", "1-3x", bad + "'1-3x', schema defined as '${number:[1-5]}-${number:[1-5]}'"},
      // A repeated placeholder is replaced everywhere in the text shown.
      {"${number:[1-5]}-${number:[1-5]}", "1-9",
       bad + "'1-9', schema defined as '[+-]?([0-9]*[.])?[0-9]+-[+-]?([0-9]*[.])?[0-9]+'"},
      {"${number:[1-5]}-${number:[1-9]}-${number:[1-5]}", "1-2-7",
       bad + "'1-2-7', schema defined as '[+-]?([0-9]*[.])?[0-9]+-[+-]?([0-9]*[.])?[0-9]+-[+-]?([0-9]*[.])?[0-9]+'"},
      {"${number:[1-5]}-${number:[1-9]}-${number:[1-5]}", "1-12-3",
       bad + "'1-12-3', schema defined as '[+-]?([0-9]*[.])?[0-9]+-${number:[1-9]}-[+-]?([0-9]*[.])?[0-9]+'"},
      // A placeholder that text before it quotes or takes into a class.
      {"\\Q${number:[1-5]}", "3",
       "ErrValueFormatInValid:invalid schema '\\Q${number:[1-5]}', placeholder '${number:[1-5]}' is not a pattern of "
       "its own"},
      {"([${number:[1-5]}", "3",
       "ErrValueFormatInValid:invalid schema '([${number:[1-5]}', placeholder '${number:[1-5]}' is not a pattern of "
       "its own"},
      // A malformed range is a failure.
      {"${number:[1-}", "1", "ErrValueFormatInValid:invalid range '[1-', schema defined as '${number:[1-}'"},
      {"${number:[10-1]}", "5", "ErrValueFormatInValid:invalid range '[10-1]', schema defined as '${number:[10-1]}'"},
      {"${number:[a-b]}", "5", "ErrValueFormatInValid:invalid range '[a-b]', schema defined as '${number:[a-b]}'"},
      {"${number}", "+.5", "ok"},
      {"${number}", "1e5", bad + "'1e5', schema defined as '${number}'"},
      {"${number:/^[0-9]{3}$/}", "123", "ok"},
      // Texts, lists, booleans, addresses and versions.
      {"${string:/^[a-z]+$/}", "abc", "ok"},
      {"${string:/^[a-z]+$/}", "Abc", bad + "'Abc', schema defined as '${string:/^[a-z]+$/}'"},
      {"${string}", "", "ok"},
      {"${string}", "any thing", "ok"},
      {"${string:/^a:b$/}", "a:b", bad + "'a:b', schema defined as '${string:/^a:b$/}'"},  // cut at ":"
      {"${nosuch}", "x", "ok"},
      {"${list:[small,large]}", "large", "ok"},
      {"${list:[small,large]}", "medium", bad + "'medium', schema defined as '${list:[small,large]}'"},
      {"${list:[small, large]}", "large", bad + "'large', schema defined as '${list:[small, large]}'"},
      {"${boolean}", "false", "ok"},
      {"${boolean}", "True", bad + "'True', schema defined as '${boolean}'"},
      {"${ipv4}", "192.168.1.254", "ok"},
      {"${ipv4}", "256.1.1.1", bad + "'256.1.1.1', schema defined as '${ipv4}'"},
      {"${version}", "1.2.3-rc.1+b5", "ok"},
      {"${version}", "1.2", bad + "'1.2', schema defined as '${version}'"},
      {"v${version}", "v1.2.3", "ok"},
      // A password is never shown; its mask passes.
      {"${password:/^.{8,}$/}", "short", bad + "'********', schema defined as '${password:/^.{8,}$/}'"},
      {"${password:/^.{8,}$/}", "********", "ok"},
      {"${password}-${number:[1-5]}", "secret-9", bad + "'********', schema defined as '.*-${number:[1-5]}'"},
      // A pattern that does not compile.
      {"${string:/(/}", "x", "error parsing regexp: missing ): ^($"},
  };
  // Rows do not depend on each other, and EXPECT lets the rest run after one fails. Schema and
  // input are printed because a row has no name.
  for (const auto& c : cases) EXPECT_EQ(Check(c.schema, c.input), c.want) << c.schema << " / " << c.input;
}

TEST(TemplateValues, RequiredReadonlyAndArguments) {
  struct Case {
    // Required and Readonly have the same signature, so a plain function pointer lets one table
    // drive both.
    Result<Value> (*fn)(std::span<const Value>);
    Value arg;
    std::string want;
  };
  const std::string required = "ErrValueRequired:value is required";
  // An empty string counts as missing for Required, but the number 0 is a value. Readonly accepts
  // the number 5 against the source text "5", so a difference of type alone is no change, and an
  // empty input passes whatever the source holds. Only 5 against 6, two values that differ, is
  // refused.
  const std::vector<Case> cases = {
      {Required, Value(), required},
      {Required, Data(Value("")), required},
      {Required, Data(Value()), required},
      {Required, Data(Value(0)), "ok"},
      {Required, Value("x"), "required: the value is a string, not a template.TemplateData"},
      {Readonly, Value(), "ok"},
      {Readonly, Data(Value(5), Value("5")), "ok"},
      {Readonly, Data(Value(), Value(6)), "ok"},
      {Readonly, Data(Value(5), Value(6)), "ErrValueReadOnly:value is read only"},
      {Readonly, Value(3), "readonly: the value is a int, not a template.TemplateData"},
  };
  for (const auto& c : cases) {
    // The single argument is viewed in place as a span of length one, without building an array.
    auto r = c.fn(std::span<const Value>(&c.arg, 1));
    EXPECT_EQ(Outcome(r), c.want) << text::ToText(c.arg);
    // Unlike Format, both functions return their argument as it came, wrapper included.
    if (r) EXPECT_EQ(*r, c.arg);
  }
  // format with fewer than two values hands back its arguments.
  const std::array<Value, 1> one{Value("${number}")};
  // With no second value there is nothing to check, so the lone schema comes back as a list of
  // one, which prints in brackets.
  auto r = Format(one);
  ASSERT_TRUE(r);
  EXPECT_EQ(text::ToText(*r), "[${number}]");
  const std::array<Value, 2> two{Value("${number}"), Value(8)};
  EXPECT_EQ(Outcome(Format(two)), "format: the value is a int, not a template.TemplateData");
  // An empty span has no argument to look at, so the count must be checked before the first
  // element is read.
  EXPECT_EQ(Outcome(Required({})), "wrong number of args for required: want 1 got 0");
}

TEST(TemplateValues, TemplatesCallTheChecks) {
  // The function table goes to Parse as well as the text, since the template calls `required` and
  // `format` by name.
  auto t = text::Template::Parse("t", R"({{ required .host }}:{{ format "${number:[1-65535]}" .port }})", &Funcs());
  ASSERT_TRUE(t) << t.error().Message();
  text::Table data{{"host", Data(Value("h"))}, {"port", Data(Value(8080))}};
  auto out = t->Execute(Value(data));
  ASSERT_TRUE(out) << out.error().Message();
  // The two halves print differently because of what the functions return: `required` gives back
  // the whole wrapper, shown as its input and empty source, while `format` gives back the bare
  // 8080.
  EXPECT_EQ(*out, "{h <nil>}:8080");

  // The same parsed template runs again on a Value built anew from the changed table. 0 lies just
  // below the lower bound of 1.
  data.insert_or_assign("port", Data(Value(0)));
  out = t->Execute(Value(data));
  ASSERT_FALSE(out);
  // The engine puts its own words around the function's failure, so only the inner part is
  // searched for.
  EXPECT_NE(out.error().Message().find(
                "error calling format: ErrValueFormatInValid:invalid value '0', schema defined as '${number:[1-65535]}'"),
            std::string::npos)
      << out.error().Message();

  // A hostile schema inside a template is an error of the call.
  auto hostile = text::Template::Parse("h", R"({{ format "\\Q${number:[1-5]}" .port }})", &Funcs());
  // The raw literal keeps both backslashes and the template's quoted string reduces them to one,
  // so Format sees `\Q` before the placeholder.
  ASSERT_TRUE(hostile) << hostile.error().Message();
  out = hostile->Execute(Value(data));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Message().find("error calling format: ErrValueFormatInValid:invalid schema"), std::string::npos)
      << out.error().Message();

  auto ro = text::Template::Parse("r", "{{ readonly .name }}", &Funcs());
  ASSERT_TRUE(ro);
  // Input "a" differs from source "b", which is the one case Readonly refuses.
  out = ro->Execute(Value(text::Table{{"name", Data(Value("a"), Value("b"))}}));
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Message().find("error calling readonly: ErrValueReadOnly:value is read only"), std::string::npos);
}

TEST(TemplateValues, FieldPlaceholderPatterns) {
  std::string path;
  EXPECT_TRUE(RE2::PartialMatch(R"(a \" b)", EscapedQuotePattern()));
  EXPECT_TRUE(RE2::PartialMatch("x {{ .a.b | quote }}", FieldStartPattern()));
  EXPECT_TRUE(RE2::PartialMatch("{{.a}}", FieldActionPattern()));
  // Without the leading dot, `a` is not a field.
  EXPECT_FALSE(RE2::PartialMatch("{{ a }}", FieldActionPattern()));
  EXPECT_TRUE(RE2::PartialMatch("{{ .tarvo.cluster }}", TarvoActionPattern()));
  // The path is the fourth capture group. RE2 skips a group whose argument is null, so adding or
  // removing a group before it would break this call.
  EXPECT_TRUE(RE2::PartialMatch("{{  .tarvo.cluster.name }}", TarvoPathPattern(), nullptr, nullptr, nullptr, &path));
  EXPECT_EQ(path, "tarvo.cluster.name");
  EXPECT_TRUE(RE2::PartialMatch("{{.tarvo.app.x}}", TarvoAppPathPattern()));
  // The app pattern must not take other paths under the same root.
  EXPECT_FALSE(RE2::PartialMatch("{{.tarvo.cluster}}", TarvoAppPathPattern()));
}

}  // namespace
}  // namespace nerith::utils::tmpl
