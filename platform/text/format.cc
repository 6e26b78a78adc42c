/*
 * Renders dynamically typed values as text, either in a default form or in a literal-like form.
 * Sprintf walks the format string once, takes one argument per verb and appends to a single output
 * string; the Append helpers recurse into lists and tables. Mistakes in a format never fail the
 * call: they show up as "%!" markers inside the result. Tables with arbitrary keys are sorted
 * before printing, so equal content prints the same way.
 */
#include "platform/text/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "platform/text/quote.h"

namespace nerith::text {

namespace {

// Ascending order of the keys of a table keyed by any value: by type, then
// by number or text.
bool KeyLess(const Value& a, const Value& b) {
  // Different types are ordered by their type value, so the typed comparisons below can read both
  // sides with the same accessor.
  if (a.type() != b.type()) return a.type() < b.type();
  if (a.IsSigned()) return a.AsInt() < b.AsInt();
  if (a.IsUnsigned()) return a.AsUint() < b.AsUint();
  if (a.IsFloat()) return a.AsFloat() < b.AsFloat();
  if (a.IsBool()) return !a.AsBool() && b.AsBool();
  if (a.IsString()) return a.AsString() < b.AsString();
  // Types without a natural order, such as lists used as keys, compare by their default text.
  return ToText(a) < ToText(b);
}

// The result points into `t`, so the entries are not copied and the table must outlive the vector
// and stay unchanged.
std::vector<const std::pair<Value, Value>*> SortedEntries(const AnyTable& t) {
  std::vector<const std::pair<Value, Value>*> out;
  out.reserve(t.size());
  for (const auto& e : t) out.push_back(&e);
  std::stable_sort(out.begin(), out.end(), [](auto* x, auto* y) { return KeyLess(x->first, y->first); });
  return out;
}

void AppendText(std::string& out, const Value& v);

// `nested` matters for null alone: "<nil>" at the top, "any(nil)" inside a container. Elements are
// therefore always passed true.
void AppendLiteral(std::string& out, const Value& v, bool nested) {
  switch (v.type()) {
    case Type::Null: out += nested ? "any(nil)" : "<nil>"; return;
    case Type::String: out += Quote(v.AsString()); return;
    case Type::Uint:
    case Type::Uint8:
    case Type::Uint16:
    case Type::Uint32:
    case Type::Uint64: out += fmt::format("0x{:x}", v.AsUint()); return;
    case Type::List: {
      out += "[]any{";
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out += ", ";
        first = false;
        AppendLiteral(out, e, true);
      }
      out += "}";
      return;
    }
    case Type::Table: {
      out += "map[string]any{";
      bool first = true;
      // Nothing is sorted here, unlike for AnyTable below: the keys come in the table's own
      // iteration order.
      for (const auto& [k, e] : v.AsTable()) {
        if (!first) out += ", ";
        first = false;
        out += Quote(k);
        out += ":";
        AppendLiteral(out, e, true);
      }
      out += "}";
      return;
    }
    case Type::AnyTable: {
      out += "map[any]any{";
      bool first = true;
      for (const auto* e : SortedEntries(v.AsAnyTable())) {
        if (!first) out += ", ";
        first = false;
        AppendLiteral(out, e->first, true);
        out += ":";
        AppendLiteral(out, e->second, true);
      }
      out += "}";
      return;
    }
    case Type::Object: out += v.AsObject()->LiteralText(); return;
    // Booleans, signed integers and floats look the same in both forms.
    default: AppendText(out, v); return;
  }
}

void AppendText(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::Null: out += "<nil>"; return;
    case Type::Bool: out += v.AsBool() ? "true" : "false"; return;
    // The flag asks for the shortest digits at 32-bit precision. Without it a 32-bit 0.1, widened
    // to double, would print as 0.10000000149011612.
    case Type::Float32: out += FloatText(v.AsFloat(), true); return;
    case Type::Float64: out += FloatText(v.AsFloat()); return;
    case Type::String: out += v.AsString(); return;
    case Type::List: {
      out += "[";
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out += " ";
        first = false;
        AppendText(out, e);
      }
      out += "]";
      return;
    }
    case Type::Table: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.AsTable()) {
        if (!first) out += " ";
        first = false;
        out += k;
        out += ":";
        AppendText(out, e);
      }
      out += "]";
      return;
    }
    case Type::AnyTable: {
      out += "map[";
      bool first = true;
      for (const auto* e : SortedEntries(v.AsAnyTable())) {
        if (!first) out += " ";
        first = false;
        AppendText(out, e->first);
        out += ":";
        AppendText(out, e->second);
      }
      out += "]";
      return;
    }
    case Type::Object: out += v.AsObject()->Text(); return;
    default:
      if (v.IsSigned()) {
        out += fmt::format("{}", v.AsInt());
      } else {
        out += fmt::format("{}", v.AsUint());
      }
      return;
  }
}

// Null has no "type=" part: %d on null gives "%!d(<nil>)".
void AppendBad(std::string& out, char verb, const Value& v) {
  out += "%!";
  out += verb;
  out += "(";
  if (v.IsNull()) {
    out += "<nil>";
  } else {
    out += v.TypeName();
    out += "=";
    AppendText(out, v);
  }
  out += ")";
}

// %s, %q and %d apply to the elements of lists and tables, as %v does.
void AppendVerb(std::string& out, char verb, const Value& v) {
  // Applies `fn` to the elements and returns true for a list or table; false tells the caller that
  // the value is no container and the verb does not fit.
  auto each = [&](auto&& fn) {
    if (v.IsList()) {
      out += "[";
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out += " ";
        first = false;
        fn(e);
      }
      out += "]";
      return true;
    }
    if (v.IsTable()) {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.AsTable()) {
        if (!first) out += " ";
        first = false;
        // Keys go through the verb as well, so %q prints map["k":"v"].
        fn(Value(k));
        out += ":";
        fn(e);
      }
      out += "]";
      return true;
    }
    return false;
  };
  // Recursing with the same verb judges each element by itself: %d on a list of 1 and "a" gives
  // "[1 %!d(string=a)]".
  auto self = [&](const Value& e) { AppendVerb(out, verb, e); };
  switch (verb) {
    case 'v': AppendText(out, v); return;
    case 'T': out += v.TypeName(); return;
    case 's':
      if (v.IsString()) {
        out += v.AsString();
      } else if (v.IsObject()) {
        out += v.AsObject()->Text();
      } else if (!each(self)) {
        AppendBad(out, verb, v);
      }
      return;
    case 'q':
      if (v.IsString()) {
        out += Quote(v.AsString());
      } else if (v.IsObject()) {
        out += Quote(v.AsObject()->Text());
      } else if (!each(self)) {
        AppendBad(out, verb, v);
      }
      return;
    case 'd':
      if (v.IsInteger()) {
        AppendText(out, v);
      } else if (!each(self)) {
        AppendBad(out, verb, v);
      }
      return;
    default: AppendBad(out, verb, v); return;
  }
}

}  // namespace

// Takes the shortest digits and the exponent from to_chars, then places the decimal point itself.
// The switch to exponent form is the same for both widths.
std::string FloatText(double f, bool single) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // The shortest scientific form of a double needs at most 24 characters, so the conversion cannot
  // run out of room.
  char buf[64];
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), std::chars_format::scientific)
                                  : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // sci reads [-]d[.ddd]e(+|-)dd
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  // from_chars does not accept a leading "+", so it must go before the exponent is read.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  std::string out = negative ? "-" : "";
  // 1234567 has exponent 6 and becomes "1.234567e+06"; 0.00001 becomes "1e-05". The exponent has
  // at least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // `point` counts the digits before the decimal point. 1234.5 has digits "12345" and exponent
    // 3, so the point goes after four; 1200 has just "12" and is filled up with two zeros.
    auto point = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= point) {
      out += digits;
      out.append(point - digits.size(), '0');
    } else {
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
  }
  return out;
}

std::string ToText(const Value& v) {
  std::string out;
  AppendText(out, v);
  return out;
}

std::string ToLiteral(const Value& v) {
  std::string out;
  AppendLiteral(out, v, false);
  return out;
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    bool sharp = false;
    // One flag is consumed here. "+" has no effect, and "#" changes the output for %v alone, so
    // %#d prints as %d.
    if (verb == '#' || verb == '+') {
      sharp = verb == '#';
      if (i + 1 >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
      verb = format[++i];
    }
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The rest of the format is still processed, so several missing values each leave their own
    // marker.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb turns out to be unknown, which keeps later verbs
    // paired with their own values.
    const Value& v = args[next++];
    if (sharp && verb == 'v') {
      AppendLiteral(out, v, false);
    } else {
      AppendVerb(out, verb, v);
    }
  }
  // Also reached after a format that ends in a bare "%", so unused values are listed there too.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].TypeName();
      out += "=";
      AppendText(out, args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace nerith::text
