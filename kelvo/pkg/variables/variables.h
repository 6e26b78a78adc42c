// Profile variables: format validators and placeholder resolution in pack
// values, manifests and secrets.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/record/record.h"

namespace nerith::variables {

// A text type; one of the formats below.
using VariableFormat = std::string;
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kNumber = "number";
inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kIpv4 = "ipv4";
inline constexpr std::string_view kIpv4Cidr = "ipv4cidr";
inline constexpr std::string_view kIpv6 = "ipv6";
inline constexpr std::string_view kVersion = "version";

// The seven formats `ResolveVariable` accepts.
const std::set<std::string, std::less<>>& Formats();

struct Variable {
  std::string Name;
  std::string Value;
  VariableFormat Format;
  std::string Regex;
  bool Required = false;
  bool operator==(const Variable&) const = default;
};
const record::Type& Describe(const Variable*);

// Replaces the placeholders of every variable in turn. On an error the text
// as it stood before the failing variable comes back with the error.
Result<std::string> Resolve(const std::string& text, const std::vector<Variable>& vars);
// One variable: an unknown format is an error, and so is a name that does not
// form a valid pattern.
Result<std::string> ResolveVariable(const std::string& text, const Variable& v);
Result<std::string> replaceVariablePlaceHolders(const std::string& text, const Variable& v);

// An empty value matches every pattern; otherwise an unanchored search. A
// pattern that does not compile is an error.
Result<bool> isRegexMatch(std::string_view value, std::string_view pattern);

Error validateCustomRegex(const Variable& v);
Error validateStandardRegexPattern(const Variable& v);
Error validateIP(const Variable& v);
Error validateIPV4Cidr(const Variable& v);
Error validateVersion(const Variable& v);

using Validator = std::function<Error(const Variable&)>;
// Format name to its validator.
const std::map<std::string, Validator, std::less<>>& Validators();

}  // namespace nerith::variables
