// The value renderer: printf-like formatting of dynamically typed values.
//
// Verbs: %v the default text form, %+v the same, %#v a literal-like form
// that shows the type, %T the type name, %s a text, %q a text in double
// quotes with escapes (quote.h), %d a decimal integer, %% a percent sign.
// Flags, widths and precisions are not supported.
//
// Default text forms: null "<nil>", booleans "true"/"false", integers in
// decimal, floats in the shortest form that reads back (exponent form below
// 1e-4 and from 1e6 on for 64-bit floats: 1e+06), lists "[a b]", tables
// "map[k:v k2:v2]" with keys in ascending order, records their own text.
//
// Literal forms: texts quoted, unsigned integers in hex ("0x3"), lists
// "[]any{1, \"a\"}", tables "map[string]any{\"k\":1}", null "<nil>" (and
// "any(nil)" inside a list or table), records their own literal text.
//
// A verb that does not fit its value prints "%!d(string=abc)"; a verb
// without a value "%!d(MISSING)"; an unknown verb "%!x(int=3)"; values left
// over are listed at the end: "%!(EXTRA int=1, string=a)".
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/value.h"

namespace nerith::text {

std::string Sprintf(std::string_view format, std::span<const Value> args);

template <typename... A>
std::string Format(std::string_view format, const A&... args) {
  const std::array<Value, sizeof...(A)> values{Value(args)...};
  return Sprintf(format, std::span<const Value>(values.data(), values.size()));
}

// The default text form ("%v").
std::string ToText(const Value& v);
// The literal-like form ("%#v").
std::string ToLiteral(const Value& v);
// The shortest text of a float that reads back ("%v" of a float), for a
// 32-bit float when `single` is set.
std::string FloatText(double f, bool single = false);

}  // namespace nerith::text
