// The plural operands of a count and the plural rules over them. Input: a
// count as text on the first line, then optional "form: condition" lines for
// a rule of the input's own. Every rule answers one of its own forms.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/plural/plural.h"

namespace {

namespace plural = nerith::i18n::plural;
using nerith::text::Value;

// The rule's function chooses the form and the rule's own list is the yardstick, so no expected
// form has to be known here.
void CheckRule(const plural::Rule& rule, const plural::Operands& o) {
  const plural::Form form = rule.PluralFormFunc(o);
  if (std::find(rule.PluralForms.begin(), rule.PluralForms.end(), form) == rule.PluralForms.end()) std::abort();
}

// Regional tags such as "de-AT" must also find a rule, so a null result aborts just as a wrong
// form does.
void CheckShipped(const plural::Operands& o) {
  static const char* const kTags[] = {"en", "de-AT", "da", "es", "fr-CA", "pt", "pt-PT", "ru", "uk", "pl", "ja", "zh-Hant"};
  for (const char* tag : kTags) {
    const plural::Rule* rule = plural::DefaultRules().Rule(*nerith::text::LanguageTag::Parse(tag));
    if (!rule) std::abort();
    CheckRule(*rule, o);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = in.find('\n');
  const std::string count(in.substr(0, eol));
  // The npos test is needed because npos + 1 wraps to 0, which would hand the count itself over as
  // rule text.
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);

  std::vector<plural::Operands> operands;
  if (auto o = plural::NewOperands(Value(count))) {
    // V counts the visible fraction digits and W leaves out trailing zeros, so "1.50" gives 2 and
    // 1, and V can't be the smaller.
    if (o->V < o->W || o->I < 0 || o->N < 0) std::abort();
    operands.push_back(*o);
  }
  // The first eight bytes serve a second time as a raw integer, line end or not, which reaches
  // negative and huge counts.
  if (size >= 8) {
    std::int64_t n = 0;
    std::memcpy(&n, data, sizeof n);
    if (auto o = plural::NewOperands(Value::SignedOf(nerith::text::Type::Int64, n))) operands.push_back(*o);
  }
  for (const auto& o : operands) CheckShipped(o);

  std::vector<std::pair<plural::Form, std::string>> conditions;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case the last line would be cut from itself again and the loop would not
    // end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    conditions.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  // Conditions that make no rule are simply dropped.
  if (auto rule = plural::MakeRule(conditions)) {
    for (const auto& o : operands) CheckRule(*rule, o);
  }
  return 0;
}
