// Checks of the values a user puts into a text template.
//
// Each value reaches the template as a TemplateData record: the value given
// now and the value it replaces. Three template functions check it:
//
//   {{ required .x }}                     a value must be given
//   {{ readonly .x }}                     the value must not change
//   {{ format "${number:[1-10]}" .x }}    the value must fit the schema
//
// A schema is text with placeholders "${name}" or "${name:arguments}" for
// the formats string, password, boolean, number, list, ipv4 and version; the
// text around them is pattern text. A number placeholder with a range
// "[min-max]" (signed decimals) checks the number that placeholder matched.
// A failed check stops the template with "<code>:<message>". A value checked
// against a schema with a password placeholder is never shown in a message.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/text/template.h"
#include "platform/text/value.h"

namespace re2 {
class RE2;
}

namespace nerith::utils::tmpl {

struct TemplateData {
  text::Value InputValue;  // the value given now
  text::Value SrcValue;    // the value from the source it replaces
};

// The record as a template value ("template.TemplateData", fields
// InputValue and SrcValue).
text::Value MakeTemplateData(TemplateData data);

// The function table: "required", "format", "readonly".
const text::FuncMap& Funcs();

Result<text::Value> Required(std::span<const text::Value> args);
Result<text::Value> Readonly(std::span<const text::Value> args);
Result<text::Value> Format(std::span<const text::Value> args);

// The pattern a schema stands for, anchored at both ends, with each
// placeholder in a group of its own; fails when the pattern does not compile,
// a range is malformed or its placeholder matches nothing of its own (quoted
// or inside a character class), or a range placeholder's number is missing or
// out of range for `value`. A range placeholder checks the number it matched
// when `value` matches the whole pattern, else the number found at its
// position among all placeholders in `value`.
Result<std::string> TemplateToRegex(std::string_view value, std::string_view schema);

// The pattern of a format ("" for a name without one).
std::string FormatPattern(std::string_view name, const std::vector<std::string>& args);

// Patterns that find field placeholders in template text.
const re2::RE2& EscapedQuotePattern();   // \"
const re2::RE2& FieldStartPattern();     // {{ .path up to "|" or "}"
const re2::RE2& FieldActionPattern();    // {{ .path }}
const re2::RE2& TarvoActionPattern();    // {{ .tarvo... }}
const re2::RE2& TarvoPathPattern();      // {{ .tarvo... }} with the path as group 4
const re2::RE2& TarvoAppPathPattern();   // the same under .tarvo.app

}  // namespace nerith::utils::tmpl
