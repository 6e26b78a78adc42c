/*
 * Fills variable placeholders in text and checks variable values against their formats. Resolve
 * feeds the text through ResolveVariable once per variable, and replaceVariablePlaceHolders does
 * the substitution with an RE2 pattern built from the variable's name. Validation is a separate
 * path: a caller looks up the format in Validators() and runs the function found there. Resolving
 * does not validate the value, so a caller that needs both has to run both.
 */
#include "kelvo/pkg/variables/variables.h"

#include <arpa/inet.h>

#include <charconv>

#include <re2/re2.h>

#include "kelvo/pkg/regex/regex.h"

namespace nerith::variables {

// Names are compared exactly, including case. Validators() has an entry for each of these seven,
// so a new format has to be added in both places.
const std::set<std::string, std::less<>>& Formats() {
  static const std::set<std::string, std::less<>> s = {std::string(kString), std::string(kNumber),
                                                       std::string(kBoolean), std::string(kIpv4),
                                                       std::string(kIpv4Cidr), std::string(kIpv6),
                                                       std::string(kVersion)};
  return s;
}

const record::Type& Describe(const Variable*) {
  using Self = Variable;
  static const record::Type t = record::MakeRecord<Self>("variables.Variable", {}, {
      NERITH_FIELD(Name, "name").Always(),
      NERITH_FIELD(Value, "value").Always(),
      NERITH_FIELD(Format, "format").Always(),
      NERITH_FIELD(Regex, "regex").Always(),
      NERITH_FIELD(Required, "required").Always(),
  });
  return t;
}

// Each variable works on the previous one's output, so order matters: a value that contains the
// placeholder of a later variable is itself filled in, but one naming an earlier variable stays as
// it is.
Result<std::string> Resolve(const std::string& text, const std::vector<Variable>& vars) {
  if (text.empty()) return text;
  std::string cur = text;
  for (const auto& v : vars) {
    auto next = ResolveVariable(cur, v);
    if (!next) return Fail(next.error());
    cur = std::move(*next);
  }
  return cur;
}

Result<std::string> ResolveVariable(const std::string& text, const Variable& v) {
  // Checked before the format, so a variable without a name is skipped even when its format is
  // unknown.
  if (text.empty() || v.Name.empty()) return text;
  if (!Formats().contains(v.Format)) return Fail(Error::Format("variable format '{}' is invalid", v.Format));
  return replaceVariablePlaceHolders(text, v);
}

Result<std::string> replaceVariablePlaceHolders(const std::string& text, const Variable& v) {
  // The reference is used as pattern text, so its dots match any character.
  const std::string ref = ".tarvo.var." + v.Name;
  std::string pattern;
  // For a number 80, the text "{{ .tarvo.var.port }}" in quotes becomes a bare 80, so it is no
  // longer a quoted string. The other formats leave surrounding quotes in place.
  if (v.Format == kNumber || v.Format == kBoolean) {
    // The quote and the blanks around the braces go with the value, but never
    // a line end: taking one in would join two lines of the pack values.
    pattern = R"((['"]?[ \t]*)(\{\{)\s*)" + ref + R"(\s*(\}\})([ \t]*['"]?))";
  } else {
    pattern = R"(([{][{])\s*)" + ref + R"(\s*([}][}]))";
  }
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) return Fail(Error::Format("variable name '{}' does not form a valid pattern: {}", v.Name, re.error()));
  // The value is taken literally: a backslash is the rewrite's escape.
  std::string rewrite;
  // Doubling keeps RE2 from reading a value such as a\1 as a reference to a capture group of the
  // pattern.
  for (char c : v.Value) {
    if (c == '\\') rewrite.push_back('\\');
    rewrite.push_back(c);
  }
  std::string out = text;
  // Replaces each occurrence; text without the placeholder comes back unchanged, and an empty
  // value removes the placeholder.
  RE2::GlobalReplace(&out, re, rewrite);
  return out;
}

Result<bool> isRegexMatch(std::string_view value, std::string_view pattern) { return regex::Match(value, pattern); }

namespace {
Error invalidFormat(const Variable& v) {
  return Error::Format("default value '{}' is invalid '{}' format", v.Value, v.Format);
}

bool parseIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}
}  // namespace

// The variable's own pattern is an extra condition, not a substitute: a number must satisfy it and
// the standard number pattern too.
Error validateCustomRegex(const Variable& v) {
  if (!v.Regex.empty()) {
    auto m = isRegexMatch(v.Value, v.Regex);
    if (!m) return m.error();
    if (!*m) return Error::Format("default value '{}' does not match regex pattern '{}'", v.Value, v.Regex);
  }
  return validateStandardRegexPattern(v);
}

Error validateStandardRegexPattern(const Variable& v) {
  std::string pattern;
  const auto& table = regex::Patterns();
  // A format without a table entry leaves the pattern empty, and an empty pattern matches any
  // value. The string format gets the same result, as its function returns an empty pattern when
  // given no custom one.
  if (auto it = table.find(v.Format); it != table.end()) pattern = it->second({});
  auto m = isRegexMatch(v.Value, pattern);
  if (!m) return m.error();
  if (!*m) return invalidFormat(v);
  return {};
}

// Accepts an address of either family, whichever of the two IP formats the variable names.
Error validateIP(const Variable& v) { return parseIP(v.Value) ? Error{} : invalidFormat(v); }

Error validateIPV4Cidr(const Variable& v) {
  auto slash = v.Value.find('/');
  if (slash == std::string::npos) return invalidFormat(v);
  const std::string addr = v.Value.substr(0, slash);
  const std::string bits = v.Value.substr(slash + 1);
  unsigned char buf[16];
  int max = -1;
  if (inet_pton(AF_INET, addr.c_str(), buf) == 1) max = 32;
  else if (inet_pton(AF_INET6, addr.c_str(), buf) == 1) max = 128;
  if (max < 0 || bits.empty() || bits.size() > 3) return invalidFormat(v);
  int n = 0;
  auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
  // The end pointer must reach the last character, which rejects "8x" and the "8/8" left over from
  // a second slash.
  if (ec != std::errc() || p != bits.data() + bits.size() || n < 0 || n > max) return invalidFormat(v);
  return {};
}

// For "v1.2.3-rc.1" the captures are "1", ".2" and ".3"; the dot is stripped before parsing.
// Missing parts are empty and skipped, so "1" alone is valid.
Error validateVersion(const Variable& v) {
  static const RE2 re(
      R"(^v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?)"
      R"((-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)"
      R"((\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?$)");
  std::string major, minor, patch;
  if (!RE2::FullMatch(v.Value, re, &major, &minor, &patch)) return invalidFormat(v);
  // Each number must fit 64 bits.
  for (std::string_view part : {std::string_view(major), std::string_view(minor), std::string_view(patch)}) {
    if (part.starts_with('.')) part.remove_prefix(1);
    if (part.empty()) continue;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // The captures hold only digits, so the error left to catch is overflow, as with
    // 18446744073709551616.
    if (ec != std::errc()) return invalidFormat(v);
  }
  return {};
}

// An empty value passes the string, number and boolean validators, because regex matching accepts
// it, but fails the IP, CIDR and version ones.
const std::map<std::string, Validator, std::less<>>& Validators() {
  static const std::map<std::string, Validator, std::less<>> table = {
      {"string", validateCustomRegex},        {"number", validateCustomRegex},
      {"ipv4", validateIP},                   {"ipv6", validateIP},
      {"ipv4cidr", validateIPV4Cidr},         {"version", validateVersion},
      {"boolean", validateStandardRegexPattern},
  };
  return table;
}

}  // namespace nerith::variables
