/*
 * Supplies the regular expression for a variable format and tests values against it. Patterns()
 * maps a format name to a function that takes optional custom patterns and returns pattern text,
 * which Match() compiles with RE2 on each call. The boolean and ipv4cidr functions ignore custom
 * input.
 */
#include "kelvo/pkg/regex/regex.h"

#include <re2/re2.h>

namespace nerith::regex {

namespace {
std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}
}  // namespace

// At most one slash goes at each end: " /ab/ " gives "ab", "//a//" gives "/a/", and a lone "/"
// gives an empty pattern.
std::string trimRegex(std::string_view s) {
  s = trimSpace(s);
  if (s.starts_with('/')) s.remove_prefix(1);
  if (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

std::string toStringRegex(const std::vector<std::string>& custom) {
  return custom.empty() ? std::string() : trimRegex(custom.front());
}

std::string toBooleanRegex(const std::vector<std::string>&) { return std::string(kBooleanPattern); }

// A custom pattern that begins with "[" is passed over for the standard number pattern.
std::string toNumberRegex(const std::vector<std::string>& custom) {
  if (custom.empty() || custom.front().starts_with('[')) return std::string(kNumberPattern);
  return trimRegex(custom.front());
}

std::string toIpv4cidrRegex(const std::vector<std::string>&) { return std::string(kIpv4CidrPattern); }

const std::map<std::string, PatternFunc, std::less<>>& Patterns() {
  static const std::map<std::string, PatternFunc, std::less<>> table = {
      {"string", toStringRegex},
      {"boolean", toBooleanRegex},
      {"number", toNumberRegex},
      {"ipv4cidr", toIpv4cidrRegex},
  };
  return table;
}

Result<bool> Match(std::string_view value, std::string_view pattern) {
  // Returns before compiling, so an invalid pattern goes unreported for an empty value.
  if (value.empty()) return true;
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(pattern, opts);
  if (!re.ok()) return Fail(Error::Format("invalid regex pattern '{}': {}", pattern, re.error()));
  return RE2::PartialMatch(value, re);
}

}  // namespace nerith::regex
