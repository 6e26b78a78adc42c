// The template-value checks on hostile schemas and values: `format` called
// directly and from a template, and a template of the input's own text run
// with the check functions. Input: schema, a NUL byte, value, optionally a
// NUL byte and a template text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nerith/pkg/utils/template/template.h"
#include "platform/text/template.h"

namespace {

using nerith::text::Value;
namespace tmpl = nerith::utils::tmpl;

std::string_view Next(std::string_view& rest) {
  auto at = rest.find('\0');
  std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string schema(Next(rest));
  const std::string value(Next(rest));
  const std::string source(rest);

  const Value input = tmpl::MakeTemplateData({Value(value), Value(value + "x")});
  const std::array<Value, 2> args{Value(schema), input};
  auto r = tmpl::Format(args);
  // A value that passes comes back as its text.
  if (r && (!r->IsString() || r->AsString() != value)) std::abort();
  (void)tmpl::TemplateToRegex(value, schema);
  (void)tmpl::Required(std::span<const Value>(&input, 1));
  (void)tmpl::Readonly(std::span<const Value>(&input, 1));

  nerith::text::Table table{{"schema", Value(schema)}, {"value", input}};
  static const auto call = nerith::text::Template::Parse("call", "{{ format .schema .value }}", &tmpl::Funcs());
  if (!call) std::abort();
  auto out = call->Execute(Value(table));
  if (static_cast<bool>(out) != static_cast<bool>(r)) std::abort();

  if (!source.empty()) {
    auto t = nerith::text::Template::Parse("input", source, &tmpl::Funcs());
    if (t) (void)t->Execute(Value(table));
  }
  return 0;
}
