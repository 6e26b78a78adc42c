/*
 * Tests the filling of variable placeholders in a text and the validation of variable values.
 * Resolve replaces the placeholders of each variable in turn according to its format and gives
 * either the whole new text or an error. Validators() maps a format name to a check of the value,
 * to which a variable may add its own pattern. The last test covers the helpers that choose
 * between built-in and custom patterns.
 */
#include "kelvo/pkg/variables/variables.h"

#include <gtest/gtest.h>

#include "kelvo/pkg/regex/regex.h"

namespace nerith::variables {
namespace {

TEST(ResolveTest, Placeholders) {
  struct Case {
    std::string name, text;
    std::vector<Variable> vars;
    std::string want, want_error;
  };
  const Variable host{"host", "edge.local", "string"};
  const Variable port{"port", "8080", "number"};
  // The variable name is used as part of a pattern, which is why other characters match in place
  // of the dots and "a(b" is an error. Number and boolean placeholders also take in the quotes
  // around them, or a blank in front, but no line end: "port: " plus 8080 becomes "port:8080". An
  // invalid format gives an error even after host was already replaced, but goes unnoticed if the
  // name or the text is empty.
  const Case cases[] = {
      {"both spellings of one placeholder", "a: {{ .tarvo.var.host }}\nb: {{.tarvo.var.host}}", {host},
       "a: edge.local\nb: edge.local", ""},
      {"quoted number placeholder loses its quotes", "port: \"{{ .tarvo.var.port }}\"", {port}, "port: 8080", ""},
      {"unquoted number placeholder takes the blank before it", "port: {{ .tarvo.var.port }}", {port},
       "port:8080", ""},
      {"an unquoted number never takes in a line end", "a:\n{{ .tarvo.var.port }}\nname: x", {port},
       "a:\n8080\nname: x", ""},
      {"single quotes around a boolean", "on: '{{.tarvo.var.flag}}'", {{"flag", "true", "boolean"}}, "on: true", ""},
      {"another variable's placeholder stays", "x: {{ .tarvo.var.other }}", {host}, "x: {{ .tarvo.var.other }}", ""},
      {"dots of the reference match any character", "x: {{ XtarvoYvarZhost }}", {host}, "x: edge.local", ""},
      {"value taken literally", "x: {{ .tarvo.var.p }}", {{"p", R"($1 \1 & \\)", "string"}}, R"(x: $1 \1 & \\)", ""},
      {"empty name skipped even with a bad format", "x", {{"", "v", "bogus"}}, "x", ""},
      {"bad format stops the loop, earlier changes dropped", "{{.tarvo.var.host}}", {host, {"n", "v", "text"}},
       "", "variable format 'text' is invalid"},
      {"empty text unchanged", "", {{"n", "v", "text"}}, "", ""},
      {"name that is no pattern is an error", "x", {{"a(b", "v", "string"}}, "",
       "variable name 'a(b' does not form a valid pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Resolve(c.text, c.vars);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got);
      // Only the start is compared; what follows in the message is left open.
      EXPECT_TRUE(got.error().Message().starts_with(c.want_error)) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(ValidatorsTest, Formats) {
  struct Case {
    Variable v;
    std::string want_error;  // "" = valid
  };
  // Empty values pass as number and boolean but not as ipv4. The ipv4 and ipv4cidr formats accept
  // IPv6 too. The boolean check looks for a whole lower-case word inside the value, so "is true"
  // passes and "truex" does not. A variable's own pattern applies on top of its format: 12 is a
  // number but fails a pattern for a single digit.
  const Case cases[] = {
      {{"n", "", "number"}, ""},
      {{"n", "", "ipv4"}, "default value '' is invalid 'ipv4' format"},  // not a pattern check
      {{"n", "", "boolean"}, ""},
      {{"n", "-1.5", "number"}, ""},
      {{"n", ".5", "number"}, ""},
      {{"n", "1.", "number"}, "default value '1.' is invalid 'number' format"},
      {{"n", "1e3", "number"}, "default value '1e3' is invalid 'number' format"},
      {{"n", "is true", "boolean"}, ""},
      {{"n", "truex", "boolean"}, "default value 'truex' is invalid 'boolean' format"},
      {{"n", "TRUE", "boolean"}, "default value 'TRUE' is invalid 'boolean' format"},
      {{"n", "anything", "string"}, ""},
      {{"n", "abc", "string", "^[a-z]+$"}, ""},
      {{"n", "ab1", "string", "^[a-z]+$"}, "default value 'ab1' does not match regex pattern '^[a-z]+$'"},
      {{"n", "12", "number", "^[0-9]$"}, "default value '12' does not match regex pattern '^[0-9]$'"},
      {{"n", "x", "string", "(unclosed"}, "invalid regex pattern '(unclosed'"},
      {{"n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
        "string", "^(a+)+$"},
       "does not match"},  // linear time, no catastrophic backtracking
      {{"n", "10.0.0.1", "ipv4"}, ""},
      {{"n", "fd00::1", "ipv4"}, ""},
      {{"n", "10.0.0.256", "ipv6"}, "default value '10.0.0.256' is invalid 'ipv6' format"},
      {{"n", "10.0.0.0/8", "ipv4cidr"}, ""},
      {{"n", "fd00::/64", "ipv4cidr"}, ""},
      {{"n", "10.0.0.0/33", "ipv4cidr"}, "default value '10.0.0.0/33' is invalid 'ipv4cidr' format"},
      {{"n", "10.0.0.0", "ipv4cidr"}, "default value '10.0.0.0' is invalid 'ipv4cidr' format"},
      {{"n", "v1.2.3-rc.1+build.5", "version"}, ""},
      {{"n", "1", "version"}, ""},
      {{"n", "1.2", "version"}, ""},
      {{"n", "1.2.3.4", "version"}, "default value '1.2.3.4' is invalid 'version' format"},
      {{"n", "latest", "version"}, "default value 'latest' is invalid 'version' format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.Format + " " + c.v.Value + " " + c.v.Regex);
    // at() throws for a format without a validator, so each case must use a registered one.
    Error err = Validators().at(c.v.Format)(c.v);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_NE(err.Message().find(c.want_error), std::string::npos) << err.Message();
    }
  }
}

TEST(RegexTableTest, CustomExpressions) {
  EXPECT_EQ(regex::trimRegex("  /^a+$/ "), "^a+$");
  EXPECT_EQ(regex::toStringRegex(), "");
  EXPECT_EQ(regex::toStringRegex({" /x/ "}), "x");
  // A number expression without slashes leaves the built-in pattern in force; between slashes it
  // replaces it, as the next line shows. An empty string is a third case and gives an empty
  // pattern, not the built-in one.
  EXPECT_EQ(regex::toNumberRegex({"[0-9]"}), regex::kNumberPattern);
  EXPECT_EQ(regex::toNumberRegex({"/^1$/"}), "^1$");
  EXPECT_EQ(regex::toNumberRegex({""}), "");
  EXPECT_EQ(regex::toBooleanRegex({"x"}), regex::kBooleanPattern);
  EXPECT_EQ(regex::toIpv4cidrRegex({"x"}), regex::kIpv4CidrPattern);
  EXPECT_TRUE(regex::Match("10.1.2.3/24", regex::kIpv4CidrPattern).value_or(false));
  // The fallback is true here and false above, so an error from Match itself fails either check.
  // /40 is over the IPv4 limit of 32.
  EXPECT_FALSE(regex::Match("10.1.2.3/40", regex::kIpv4CidrPattern).value_or(true));
}

}  // namespace
}  // namespace nerith::variables
