// What the generated and hand-written constructors share: the settings of a
// kind and the conversions of arguments into data values. Not for callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/vexerr/vexerr.h"

namespace ostrel::base::vexerr::detail {

// The settings of one kind beyond the builder's defaults ("" keeps a default).
struct KindSpec {
  std::string_view code;
  std::string_view response;
  std::string_view component;
  bool retry;
  bool append;
  // Data keys that hold secrets, separated by blanks.
  std::string_view secrets;
};

inline Value Text(std::string_view s) { return Value(std::string(s)); }
template <typename T>
Value Number(T v) {
  return Value(v);
}
inline Value Number(std::int8_t v) { return Value::SignedOf(nerith::text::Type::Int8, v); }
// A number as its decimal text.
std::string DecimalText(std::int64_t v);
inline Value Decimal(std::int64_t v) { return Value(DecimalText(v)); }
// The texts joined by the separator.
Value Join(const std::vector<std::string>& items, std::string_view sep);
// The kind name's text in the translation files, else the name itself.
Value KindName(std::string_view kind);
// At most `max` bytes, cut at a character boundary, then "..." when cut.
Value Truncate(std::string_view s, std::size_t max);
std::string TruncateText(std::string_view s, std::size_t max);

// Builds a record the way the kind's row says: NewVexerr (or NewVexerrs for a
// cause list), then component, response type, retry flag and AppendCause.
ErrorPtr Make(const KindSpec& k, std::optional<DataMap> data, const AnyError& cause);
ErrorPtr MakeWithCauses(const KindSpec& k, std::optional<DataMap> data, const std::vector<AnyError>& causes);
// The settings of the kind applied to a record built otherwise.
ErrorPtr Apply(const KindSpec& k, std::shared_ptr<baseErr> e);

// The builder behind the three public ones; `secrets` as in KindSpec.
std::shared_ptr<baseErr> Build(std::string_view code, std::string_view message_id, std::optional<DataMap> data,
                               std::vector<AnyError> causes, std::string_view secrets);

// An error stored as a data value: the error itself, written as its text.
Value ErrorValue(const AnyError& e);

}  // namespace ostrel::base::vexerr::detail
