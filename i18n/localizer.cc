/*
 * Finds the text for a message in the user's preferred language and renders it with the plural
 * form its count calls for. Preferences become tags, the bundle's matcher picks one stored
 * language from them, and the lookup falls back to the default language and then to the caller's
 * default message. LocalizeWithTag does the work and the other entry points only reshape its
 * result. Text and error are not exclusive: a fallback text comes back together with a not-found
 * error for the language first chosen.
 */
#include "i18n/localizer.h"

#include "platform/text/format.h"

namespace nerith::i18n {

namespace {

Error NotFound(const text::LanguageTag& tag, const std::string& id) {
  return Error::New(text::Format("message %q not found in language %q", id, tag.String()))
      .WithDetail(MessageNotFoundErr{tag, id});
}

}  // namespace

Localizer NewLocalizer(std::shared_ptr<const Bundle> bundle, const std::vector<std::string>& preferences) {
  std::vector<text::LanguageTag> tags;
  for (const auto& p : preferences) {
    auto parsed = text::ParseAcceptLanguage(p);
    // A preference that doesn't parse is skipped, and the rest keep their order.
    if (!parsed) continue;
    tags.insert(tags.end(), parsed->begin(), parsed->end());
  }
  return Localizer(std::move(bundle), std::move(tags));
}

Localizer::Found Localizer::getMessageTemplate(const std::string& id,
                                               const std::optional<Message>& default_message) const {
  const auto& tags = bundle_->LanguageTags();
  std::size_t index = bundle_->Matcher().Match(tags_);
  // An index outside the tags means the default language.
  const text::LanguageTag chosen = index < tags.size() ? tags[index] : bundle_->DefaultLanguage();
  if (auto t = bundle_->getMessageTemplate(chosen, id)) return {chosen, std::move(t), {}};
  const text::LanguageTag& fallback = bundle_->DefaultLanguage();
  if (chosen == fallback) {
    // The default message counts as text of the default language, so no error goes with it here,
    // unlike in the fallback below.
    if (default_message) return {chosen, NewMessageTemplate(*default_message), {}};
    return {text::LanguageTag(), nullptr, NotFound(chosen, id)};
  }
  if (auto t = bundle_->getMessageTemplate(fallback, id)) return {fallback, std::move(t), NotFound(chosen, id)};
  if (default_message) return {fallback, NewMessageTemplate(*default_message), NotFound(chosen, id)};
  return {text::LanguageTag(), nullptr, NotFound(chosen, id)};
}

Localized Localizer::LocalizeWithTag(const LocalizeConfig& lc) const {
  std::string id = lc.MessageID;
  if (lc.DefaultMessage) {
    // An empty MessageID is no conflict; the default message's ID is used then.
    if (!id.empty() && id != lc.DefaultMessage->ID) {
      return {"", {},
              Error::New(text::Format("message id %q does not match default message id %q", id, lc.DefaultMessage->ID))
                  .WithDetail(messageIDMismatchErr{id, lc.DefaultMessage->ID})};
    }
    id = lc.DefaultMessage->ID;
  }
  text::Value data = lc.TemplateData;
  std::optional<plural::Operands> operands;
  if (lc.PluralCount) {
    auto o = plural::NewOperands(*lc.PluralCount);
    if (!o) {
      Error e = Error::WithCause(text::Format("invalid plural count %#v for message id %q: %s", *lc.PluralCount, id,
                                              o.error().Message()),
                                 o.error())
                    .WithDetail(invalidPluralCountErr{id, *lc.PluralCount, o.error()});
      return {"", {}, std::move(e)};
    }
    operands = *o;
    // The count becomes the template data only when the caller gave none, so a caller's own data
    // has to include PluralCount itself if the text uses it.
    if (data.IsNull()) data = text::Value(text::Table{{"PluralCount", *lc.PluralCount}});
  }
  Found found = getMessageTemplate(id, lc.DefaultMessage);
  if (!found.tmpl) return {"", {}, found.error};
  plural::Form form(plural::Other);
  if (operands) {
    // The rule belongs to the language of the text found, not the one asked for. With a Russian
    // request answered by English text, a count of 2 takes "other", not the Russian "few".
    const plural::Rule* rule = bundle_->PluralRules().Rule(found.tag);
    if (!rule) {
      return {"", {}, Error::New(text::Format("no plural rule registered for %s", found.tag.String()))};
    }
    form = rule->PluralFormFunc(*operands);
  }
  const text::FuncMap* funcs = lc.Funcs.empty() ? nullptr : &lc.Funcs;
  auto rendered = found.tmpl->Execute(form, data, funcs);
  std::string out;
  Error err = found.error;
  if (rendered) {
    out = std::move(*rendered);
  } else {
    // An earlier not-found error outranks the rendering error.
    if (!err) err = rendered.error();
    // When the chosen form is missing or fails to render, the "other" form supplies the text, but
    // the error stays set.
    if (form != plural::Other) {
      if (auto other = found.tmpl->Execute(plural::Other, data, funcs)) out = std::move(*other);
    }
  }
  return {std::move(out), found.tag, std::move(err)};
}

std::pair<std::string, Error> Localizer::Localize(const LocalizeConfig& lc) const {
  Localized r = LocalizeWithTag(lc);
  return {std::move(r.text), std::move(r.error)};
}

std::pair<std::string, Error> Localizer::LocalizeMessage(const Message& m) const {
  LocalizeConfig lc;
  lc.DefaultMessage = m;
  return Localize(lc);
}

std::string Localizer::MustLocalize(const LocalizeConfig& lc) const {
  Localized r = LocalizeWithTag(lc);
  // This throws even when a fallback text was rendered, because that text comes with an error.
  if (r.error) throw Failure(r.error);
  return std::move(r.text);
}

}  // namespace nerith::i18n
