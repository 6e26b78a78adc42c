// The message catalogue's reader on a hostile message file, and the
// rendering of what it read. Input: the file's path on the first line (its
// last element names the language and the format), then the file's bytes.
// Every message read renders, or fails, without harm: with and without a
// plural count, and with the delimiters the file gives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/bundle.h"
#include "i18n/localizer.h"

namespace {

using nerith::text::Value;
namespace i18n = nerith::i18n;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return 0;
  const std::string path(in.substr(0, eol));
  const std::string_view bytes = in.substr(eol + 1);

  auto bundle = std::make_shared<i18n::Bundle>(*nerith::text::LanguageTag::Parse("en"));
  auto file = bundle->ParseMessageFileBytes(bytes, path);
  if (!file) return 0;
  const i18n::Localizer localizer = i18n::NewLocalizer(bundle, {file->Tag.String(), "de-AT, de;q=0.9", "ru"});
  const nerith::text::Table fields{{"Name", Value("x")}, {"Count", Value(3)}};
  const std::optional<Value> counts[] = {std::nullopt, Value(1), Value(21), Value("2.50"), Value(-7), Value(1.5)};
  for (const i18n::Message& m : file->Messages) {
    for (const auto& count : counts) {
      i18n::LocalizeConfig lc;
      lc.MessageID = m.ID;
      lc.TemplateData = Value(fields);
      lc.PluralCount = count;
      (void)localizer.LocalizeWithTag(lc);
    }
    (void)localizer.LocalizeMessage(m);
    if (auto t = i18n::NewMessageTemplate(m)) {
      for (const auto& [form, unused] : t->PluralTemplates) (void)t->Execute(form, Value(fields), nullptr);
    }
  }
  return 0;
}
