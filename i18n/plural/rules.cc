// Plural-rule conditions and the rules shipped with the catalogue.
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "i18n/plural/plural.h"
#include "platform/text/quote.h"

namespace nerith::i18n::plural {

namespace {

// One "operand [% mod] (=|!=) ranges" test.
struct Relation {
  char operand = 'n';
  std::int64_t mod = 0;  // 0: none
  bool negated = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // a value is a range a..a
};

// Alternatives ("or") of conjunctions ("and").
using Condition = std::vector<std::vector<Relation>>;

// Tests one relation. Only n can have a fraction and is handled as a double; the other operands
// are integers.
bool Holds(const Relation& r, const Operands& o) {
  bool in = false;
  if (r.operand == 'n') {
    double x = r.mod ? std::fmod(o.N, static_cast<double>(r.mod)) : o.N;
    bool integral = std::floor(x) == x;
    for (auto [a, b] : r.ranges) {
      // A range holds whole values only: 2.5 is not in 2..4, but 3.0 is. A single value is
      // compared directly, so 1.0 equals 1.
      if (a == b ? x == static_cast<double>(a) : integral && x >= static_cast<double>(a) && x <= static_cast<double>(b)) {
        in = true;
      }
    }
  } else {
    std::int64_t x = 0;
    switch (r.operand) {
      case 'i': x = o.I; break;
      case 'v': x = o.V; break;
      case 'w': x = o.W; break;
      case 'f': x = o.F; break;
      case 't': x = o.T; break;
      default: x = 0; break;  // e, c: no compact exponent
    }
    if (r.mod) x %= r.mod;
    for (auto [a, b] : r.ranges) in = in || (x >= a && x <= b);
  }
  // The negation covers the whole list: "i != 1,2" holds only when i is neither 1 nor 2.
  return in != r.negated;
}

// True as soon as all relations of one alternative hold.
bool Holds(const Condition& c, const Operands& o) {
  for (const auto& all : c) {
    bool ok = true;
    for (const auto& r : all) ok = ok && Holds(r, o);
    if (ok) return true;
  }
  return false;
}

// Parses in one pass from left to right. Word and Number move past a token only when it matches,
// so a caller can try another token at the same place. The parser only views the text, which must
// outlive it; the finished Condition does not refer to it.
class ConditionParser {
 public:
  explicit ConditionParser(std::string_view s) : s_(s) {}

  Result<Condition> Parse() {
    // Starts with one empty conjunction: "and" adds to the last one and "or" opens a new one, so
    // "and" binds tighter. "n = 1 or t != 0 and i = 0,1" becomes [n = 1] or [t != 0, i = 0,1].
    Condition c{{}};
    for (;;) {
      auto r = ParseRelation();
      if (!r) return std::unexpected(r.error());
      c.back().push_back(std::move(*r));
      Skip();
      if (pos_ == s_.size()) return c;
      if (Word("and")) continue;
      if (Word("or")) {
        c.emplace_back();
        continue;
      }
      return Fail();
    }
  }

 private:
  std::unexpected<Error> Fail() const {
    return std::unexpected(Error::New(fmt::format("malformed plural condition {} at {}", text::Quote(s_), pos_)));
  }
  void Skip() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool Word(std::string_view w) {
    Skip();
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  bool Number(std::int64_t& out) {
    Skip();
    auto r = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), out);
    // from_chars also reads a minus sign, so negative values are refused here.
    if (r.ec != std::errc() || out < 0) return false;
    pos_ = static_cast<std::size_t>(r.ptr - s_.data());
    return true;
  }
  Result<Relation> ParseRelation() {
    Relation r;
    Skip();
    if (pos_ >= s_.size() || std::string_view("nivwftec").find(s_[pos_]) == std::string_view::npos) return Fail();
    r.operand = s_[pos_++];
    // A modulus of 0 must fail, since a Relation uses 0 for having none.
    if (Word("%") && (!Number(r.mod) || r.mod == 0)) return Fail();
    if (Word("!=")) {
      r.negated = true;
    } else if (!Word("=")) {
      return Fail();
    }
    do {
      std::int64_t a = 0, b = 0;
      if (!Number(a)) return Fail();
      b = a;
      // Reading "2" stops at the first dot, which leaves ".." for Word. A range that runs
      // backwards, such as "4..2", is an error.
      if (Word("..") && (!Number(b) || b < a)) return Fail();
      r.ranges.emplace_back(a, b);
    } while (Word(","));
    return r;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Rule> MakeRule(const std::vector<std::pair<Form, std::string>>& conditions) {
  // Held by a shared pointer that the lambda captures, so copies of the rule use the same parsed
  // conditions.
  auto parsed = std::make_shared<std::vector<std::pair<Form, Condition>>>();
  Rule rule;
  for (const auto& [form, text] : conditions) {
    auto c = ConditionParser(text).Parse();
    if (!c) return std::unexpected(c.error());
    parsed->emplace_back(form, std::move(*c));
    rule.PluralForms.push_back(form);
  }
  // Added without a condition, as the form left when nothing holds. A rule made from no conditions
  // therefore has this single form.
  rule.PluralForms.emplace_back(Other);
  rule.PluralFormFunc = [parsed](const Operands& o) -> Form {
    // The order of the conditions counts: the first that holds decides, even if a later one would
    // hold too.
    for (const auto& [form, c] : *parsed) {
      if (Holds(c, o)) return form;
    }
    return Form(Other);
  };
  return rule;
}

const Rules& DefaultRules() {
  // Built once, on the first call, even when several threads arrive together; afterwards the table
  // is only read.
  static const Rules rules = [] {
    struct Entry {
      std::string_view languages;
      std::vector<std::pair<Form, std::string>> conditions;
    };
    // Takes 2, 3, 4 and 22 but not 12: 12 % 10 is 2, yet 12 % 100 lies in 12..14. For "ru" 12 then
    // reaches "many" through 11..14. A count such as "2.0" has v = 1 and ends as "other".
    const std::string slavic_few = "v = 0 and i % 10 = 2..4 and i % 100 != 12..14";
    // pt-PT stands apart from pt because they differ on 0: "i = 0,1" makes it "one" for pt, while
    // "i = 1 and v = 0" leaves it "other" for pt-PT.
    const Entry table[] = {
        {"en de nl sv fi et pt-PT", {{"one", "i = 1 and v = 0"}}},
        {"da", {{"one", "n = 1 or t != 0 and i = 0,1"}}},
        {"nb es", {{"one", "n = 1"}}},
        {"fr pt", {{"one", "i = 0,1"}}},
        {"ru uk",
         {{"one", "v = 0 and i % 10 = 1 and i % 100 != 11"},
          {"few", slavic_few},
          {"many", "v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14"}}},
        {"pl",
         {{"one", "i = 1 and v = 0"},
          {"few", slavic_few},
          {"many", "v = 0 and i != 1 and i % 10 = 0..1 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 12..14"}}},
        {"ja zh ko", {}},
    };
    Rules out;
    for (const auto& e : table) {
      auto rule = MakeRule(e.conditions);
      std::string_view langs = e.languages;
      while (!langs.empty()) {
        std::size_t sp = langs.find(' ');
        // Every tag and condition in the table must parse, as both results are dereferenced
        // directly.
        out.Add(*text::LanguageTag::Parse(langs.substr(0, sp)), *rule);
        langs = sp == std::string_view::npos ? std::string_view() : langs.substr(sp + 1);
      }
    }
    return out;
  }();
  return rules;
}

}  // namespace nerith::i18n::plural
