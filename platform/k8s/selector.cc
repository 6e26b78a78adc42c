/*
 * Checks a label selector against the syntax rules for label keys, values and operators, and
 * reports the first problem found. The two public text checks return an empty string for valid
 * input and otherwise the bare reason; CheckLabelSelector turns such a reason into an error that
 * also says where the value stood and what it was. No state is kept, so the order of the checks
 * alone decides which of several problems a caller sees.
 */
#include "platform/k8s/selector.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace nerith::k8s {

namespace {

bool Alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// [A-Za-z0-9]([-A-Za-z0-9_.]*[A-Za-z0-9])?
bool NamePart(std::string_view s) {
  // The empty test must come first, as front() and back() on an empty view are undefined. For a
  // single character both ends are the same one, so "a" passes.
  if (s.empty() || !Alnum(s.front()) || !Alnum(s.back())) return false;
  for (char c : s) {
    if (!Alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// A lower-case DNS subdomain of at most 253 characters.
bool Subdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view label = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A trailing dot is caught here: for "a." the second round starts at 2, the size of the text,
    // where substr still yields an empty label rather than throwing.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

constexpr const char* kNameRule =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for validation is "
    "'([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";

}  // namespace

std::string LabelKeyProblem(std::string_view key) {
  std::string_view name = key;
  // The first slash alone splits the key, so in "a/b/c" the name is "b/c", which NamePart then
  // rejects for its slash.
  std::size_t slash = key.find('/');
  if (slash != std::string_view::npos) {
    std::string_view prefix = key.substr(0, slash);
    name = key.substr(slash + 1);
    if (prefix.empty()) return "prefix part must be non-empty";
    if (!Subdomain(prefix)) {
      return "prefix part a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
             "or '.', and must start and end with an alphanumeric character";
    }
  }
  if (name.empty()) return "name part must be non-empty";
  if (name.size() > 63) return "name part must be no more than 63 characters";
  if (!NamePart(name)) return kNameRule;
  return {};
}

std::string LabelValueProblem(std::string_view value) {
  if (value.empty()) return {};
  if (value.size() > 63) return "must be no more than 63 characters";
  if (!NamePart(value)) {
    return "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and "
           "must start and end with an alphanumeric character";
  }
  return {};
}

Error CheckLabelSelector(const LabelSelector& s) {
  for (const auto& [k, v] : s.matchLabels) {
    if (auto p = LabelKeyProblem(k); !p.empty()) return Error::Format("key: Invalid value: {:?}: {}", k, p);
    // A matchLabels entry has exactly one value, hence the fixed index 0 in the path.
    if (auto p = LabelValueProblem(v); !p.empty()) return Error::Format("values[0][{}]: Invalid value: {:?}: {}", k, v, p);
  }
  for (const LabelSelectorRequirement& r : s.matchExpressions) {
    if (auto p = LabelKeyProblem(r.key); !p.empty()) return Error::Format("key: Invalid value: {:?}: {}", r.key, p);
    const std::string& op = r.operator_;
    // Operators are matched exactly, case included: "in" falls through to the last branch as an
    // unknown operator.
    if (op == "In" || op == "NotIn") {
      if (r.values.empty()) {
        return Error::Format("values: Invalid value: []: for 'in', 'notin' operators, values set can't be empty");
      }
    } else if (op == "Exists" || op == "DoesNotExist") {
      if (!r.values.empty()) {
        return Error::Format("values: Invalid value: [{}]: values set must be empty for exists and does not exist",
                             fmt::join(r.values, " "));
      }
    } else {
      return Error::Format("{:?} is not a valid label selector operator", op);
    }
    // For Exists and DoesNotExist the list is known to be empty here, so this loop only does work
    // for In and NotIn.
    for (std::size_t i = 0; i < r.values.size(); ++i) {
      if (auto p = LabelValueProblem(r.values[i]); !p.empty()) {
        return Error::Format("values[{}][{}]: Invalid value: {:?}: {}", i, r.key, r.values[i], p);
      }
    }
  }
  return {};
}

}  // namespace nerith::k8s
