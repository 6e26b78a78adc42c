// Plural forms of counts: the operands of a count, the tests plural rules
// are written with, and the table of each language's rule, looked up through
// the language's parents.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/text/language.h"
#include "platform/text/value.h"

namespace nerith::i18n::plural {

// The name of a plural form: one of the six below.
using Form = std::string;
inline constexpr std::string_view Zero = "zero";
inline constexpr std::string_view One = "one";
inline constexpr std::string_view Two = "two";
inline constexpr std::string_view Few = "few";
inline constexpr std::string_view Many = "many";
inline constexpr std::string_view Other = "other";

// The operands of one count.
struct Operands {
  double N = 0;       // absolute value of the number
  std::int64_t I = 0;  // integer digits of N
  std::int64_t V = 0;  // number of visible fraction digits, trailing zeros included
  std::int64_t W = 0;  // number of visible fraction digits, trailing zeros left out
  std::int64_t F = 0;  // visible fraction digits, trailing zeros included, as an integer
  std::int64_t T = 0;  // visible fraction digits, trailing zeros left out, as an integer

  // Each test answers false when T is not 0 (a number with a visible
  // non-zero fraction is no integer), and otherwise tests I.
  bool NEqualsAny(std::initializer_list<std::int64_t> any) const;
  bool NModEqualsAny(std::int64_t mod, std::initializer_list<std::int64_t> any) const;
  bool NInRange(std::int64_t from, std::int64_t to) const;
  bool NModInRange(std::int64_t mod, std::int64_t from, std::int64_t to) const;

  friend bool operator==(const Operands&, const Operands&) = default;
};

// The operands of a signed integer of any width, or of a number written as a
// text ("1.50", "-3", "12."). Floats are refused ("floats should be formatted
// into a string"), as are other types ("invalid type uint; expected integer
// or string"), texts that are not plain decimals ("1e3"), and empty texts.
Result<Operands> NewOperands(const text::Value& number);

struct Rule {
  std::vector<Form> PluralForms;  // the forms the language distinguishes
  std::function<Form(const Operands&)> PluralFormFunc;
};

// A rule from conditions in the usual plural-rule notation, tried in order;
// a count that meets none is "other". Operands n i v w f t (e and c read 0),
// "%", "=", "!=", values, ranges "2..4" and lists "1,3,5", "and", "or":
//   {{"one", "v = 0 and i % 10 = 1 and i % 100 != 11"}, {"few", ...}}
Result<Rule> MakeRule(const std::vector<std::pair<Form, std::string>>& conditions);

class Rules {
 public:
  void Add(const text::LanguageTag& tag, plural::Rule rule) { table_[tag] = std::move(rule); }

  // The rule of the tag, else of its nearest parent below the root, else of
  // its base language; nullptr when none has one.
  const plural::Rule* Rule(const text::LanguageTag& tag) const;

  bool empty() const { return table_.empty(); }

 private:
  std::map<text::LanguageTag, plural::Rule> table_;
};

// The rules shipped with the catalogue: en de nl sv da nb fi et (one),
// es, fr, pt (one), ru, uk, pl (one, few, many), and ja zh ko (other only).
const Rules& DefaultRules();

}  // namespace nerith::i18n::plural
