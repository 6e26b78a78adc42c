/*
 * Turns a kind's settings and arguments into a finished error record. Make and MakeWithCauses let
 * Build create the record, using the kind's code as message ID too, then pass it to Apply for the
 * remaining settings. The other functions convert arguments into values for the record's data.
 */
#include "ostrel/base/vexerr/build.h"

#include <fmt/format.h>

#include "ostrel/base/vexerr/functions.h"

namespace ostrel::base::vexerr::detail {

namespace {

// An error kept in a record's data.
class ErrorObject final : public nerith::text::Object {
 public:
  explicit ErrorObject(AnyError e) : e_(std::move(e)) {}
  std::string TypeName() const override { return e_.Record() ? "*vexerr.baseErr" : "error"; }
  std::string Text() const override { return e_.Text(); }

 private:
  AnyError e_;
};

}  // namespace

std::string DecimalText(std::int64_t v) { return fmt::format("{}", v); }

Value Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += sep;
    s += items[i];
  }
  return Value(std::move(s));
}

Value KindName(std::string_view kind) { return Value(GetKindStr(kind)); }

// The "..." comes on top of max. With max 2, the four bytes of "añb" are cut at s[2], the second
// byte of ñ, so cut steps back to 1 and the result is "a...".
std::string TruncateText(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

Value Truncate(std::string_view s, std::size_t max) { return Value(TruncateText(s, max)); }

// Empty or false settings leave the record as it is. It is changed in place and returned.
ErrorPtr Apply(const KindSpec& k, std::shared_ptr<baseErr> e) {
  if (!k.component.empty()) e->SetComponent(std::string(k.component));
  if (!k.response.empty()) e->SetResponseType(std::string(k.response));
  if (k.retry) e->SetRetryable();
  if (k.append) e->AppendCause();
  return e;
}

ErrorPtr Make(const KindSpec& k, std::optional<DataMap> data, const AnyError& cause) {
  return Apply(k, Build(k.code, k.code, std::move(data), {cause}, k.secrets));
}

ErrorPtr MakeWithCauses(const KindSpec& k, std::optional<DataMap> data, const std::vector<AnyError>& causes) {
  return Apply(k, Build(k.code, k.code, std::move(data), causes, k.secrets));
}

Value ErrorValue(const AnyError& e) {
  // An absent error becomes a null value, so no ErrorObject wraps an empty error.
  if (!e) return Value();
  return Value(std::shared_ptr<const nerith::text::Object>(std::make_shared<ErrorObject>(e)));
}

}  // namespace ostrel::base::vexerr::detail
