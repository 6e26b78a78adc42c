/*
 * Turns a count into the operands that plural rules test, and finds the rule of a language.
 * NewOperands converts signed integers directly and sends strings to FromText, which reads the
 * whole value as a double and, through ParseInt, the digits on each side of the dot as integers.
 * The tests on Operands answer from those integers, not from the double. The rule lookup starts at
 * the exact tag and widens from there.
 */
#include "i18n/plural/plural.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "platform/text/format.h"
#include "platform/text/quote.h"

namespace nerith::i18n::plural {

namespace {

// A base-10 signed integer with an optional sign, the whole text.
Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (!ok) return std::unexpected(Error::New(fmt::format("invalid integer {}", text::Quote(s))));
  std::int64_t v = 0;
  // from_chars accepts a minus but no plus, so the sign is kept only for negative numbers. Parsing
  // it along with the digits also lets the smallest 64-bit value through.
  std::string_view parsed = negative ? s : digits;
  auto r = std::from_chars(parsed.data(), parsed.data() + parsed.size(), v);
  if (r.ec != std::errc()) return std::unexpected(Error::New(fmt::format("integer {} out of range", text::Quote(s))));
  return v;
}

// "-1.50" loses its sign and gives N 1.5, I 1, V 2, W 1, F 50 and T 5. "1.00" gives V 2 but W, F
// and T 0, so the integer tests treat it as 1.
Result<Operands> FromText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return std::unexpected(Error::New("empty number"));
  Operands o;
  std::string_view f = s[0] == '+' ? s.substr(1) : s;
  auto r = std::from_chars(f.data(), f.data() + f.size(), o.N, std::chars_format::general);
  // A value outside the range of a double is let through, since ParseInt judges the digits below.
  // "1e3" passes here too, but ParseInt then refuses the "e".
  if (f.empty() || f[0] == '-' || f[0] == '+' || r.ptr != f.data() + f.size() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    return std::unexpected(Error::New(fmt::format("invalid number {}", text::Quote(s))));
  }
  std::size_t dot = s.find('.');
  auto i = ParseInt(s.substr(0, dot));
  if (!i) return std::unexpected(i.error());
  o.I = *i;
  if (dot == std::string_view::npos) return o;
  std::string_view frac = s.substr(dot + 1);
  o.V = static_cast<std::int64_t>(frac.size());
  std::size_t last = frac.find_last_not_of('0');
  o.W = last == std::string_view::npos ? 0 : static_cast<std::int64_t>(last) + 1;
  // "12." has a dot but no digits after it; ParseInt would refuse the empty text, so F stays 0.
  if (o.V > 0) {
    auto v = ParseInt(frac);
    if (!v) return std::unexpected(v.error());
    o.F = *v;
  }
  if (o.W > 0) {
    auto t = ParseInt(frac.substr(0, static_cast<std::size_t>(o.W)));
    if (!t) return std::unexpected(t.error());
    o.T = *t;
  }
  return o;
}

}  // namespace

bool Operands::NEqualsAny(std::initializer_list<std::int64_t> any) const {
  if (T != 0) return false;
  for (auto v : any) {
    if (I == v) return true;
  }
  return false;
}

bool Operands::NModEqualsAny(std::int64_t mod, std::initializer_list<std::int64_t> any) const {
  // A modulus of 0 answers false, because the remainder below would divide by zero.
  if (T != 0 || mod == 0) return false;
  for (auto v : any) {
    if (I % mod == v) return true;
  }
  return false;
}

bool Operands::NInRange(std::int64_t from, std::int64_t to) const { return T == 0 && from <= I && I <= to; }

bool Operands::NModInRange(std::int64_t mod, std::int64_t from, std::int64_t to) const {
  if (T != 0 || mod == 0) return false;
  std::int64_t m = I % mod;
  return from <= m && m <= to;
}

Result<Operands> NewOperands(const text::Value& number) {
  if (number.IsSigned()) {
    std::int64_t v = number.AsInt();
    // The smallest value has no positive counterpart in 64 bits, so negating it below would
    // overflow.
    if (v == std::numeric_limits<std::int64_t>::min()) {
      return std::unexpected(Error::New(fmt::format("integer {} out of range", v)));
    }
    v = v < 0 ? -v : v;
    Operands o;
    o.N = static_cast<double>(v);
    o.I = v;
    return o;
  }
  if (number.IsString()) return FromText(number.AsString());
  if (number.IsFloat()) return std::unexpected(Error::New("floats should be formatted into a string"));
  return std::unexpected(Error::New(text::Format("invalid type %T; expected integer or string", number)));
}

const Rule* Rules::Rule(const text::LanguageTag& tag) const {
  for (text::LanguageTag t = tag; !t.IsRoot(); t = t.Parent()) {
    // The pointer leads into the table, so it is valid only as long as this Rules object.
    if (auto it = table_.find(t); it != table_.end()) return &it->second;
  }
  // Reached when the parents end at the root without a rule, which can happen without passing the
  // plain base language.
  auto base = text::LanguageTag::Lenient(tag.Base().String());
  if (auto it = table_.find(base); it != table_.end()) return &it->second;
  return nullptr;
}

}  // namespace nerith::i18n::plural
