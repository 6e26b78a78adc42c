// Patterns of the profile-variable formats.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::regex {

inline constexpr std::string_view kBooleanPattern = R"((?-i)(\btrue\b|\bfalse\b))";
inline constexpr std::string_view kNumberPattern = R"(^-?\d*\.?\d+$)";
inline constexpr std::string_view kIpv4CidrPattern =
    R"(^(25[0-5]|2[0-4][0-9]|[0-1]?[0-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|[0-1]?[0-9]?[0-9])){3}/(3[0-2]|[1-2]?[0-9])$)";

// Surrounding white space, then one leading and one trailing "/", removed.
std::string trimRegex(std::string_view s);

std::string toStringRegex(const std::vector<std::string>& custom = {});
std::string toBooleanRegex(const std::vector<std::string>& custom = {});
std::string toNumberRegex(const std::vector<std::string>& custom = {});
std::string toIpv4cidrRegex(const std::vector<std::string>& custom = {});

using PatternFunc = std::function<std::string(const std::vector<std::string>&)>;
// Format name to its pattern function.
const std::map<std::string, PatternFunc, std::less<>>& Patterns();

// Whether `pattern` finds a match anywhere in `value`; an empty value matches
// every pattern. A pattern that does not compile is an error.
Result<bool> Match(std::string_view value, std::string_view pattern);

}  // namespace nerith::regex
