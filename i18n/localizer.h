// Renders the messages of a bundle for a list of preferred languages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "i18n/bundle.h"

namespace nerith::i18n {

struct LocalizeConfig {
  std::string MessageID;
  text::Value TemplateData;               // null: none
  std::optional<text::Value> PluralCount;  // absent: no count
  std::optional<Message> DefaultMessage;
  text::FuncMap Funcs;                    // empty: none
};

// The errors of the localizer, as details of the Error they come with.
struct MessageNotFoundErr {
  text::LanguageTag tag;
  std::string messageID;
};
struct messageIDMismatchErr {
  std::string messageID;
  std::string defaultMessageID;
};
struct invalidPluralCountErr {
  std::string messageID;
  text::Value pluralCount;
  Error err;
};

// Text and error may both be set: a text of the default language rendered in
// place of the chosen language's comes with a MessageNotFoundErr.
struct Localized {
  std::string text;
  text::LanguageTag tag;
  Error error;
};

class Localizer {
 public:
  Localizer(std::shared_ptr<const Bundle> bundle, std::vector<text::LanguageTag> tags)
      : bundle_(std::move(bundle)), tags_(std::move(tags)) {}

  Localized LocalizeWithTag(const LocalizeConfig& lc) const;
  std::pair<std::string, Error> Localize(const LocalizeConfig& lc) const;
  std::pair<std::string, Error> LocalizeMessage(const Message& m) const;
  // Throws Failure with any error LocalizeWithTag returns.
  std::string MustLocalize(const LocalizeConfig& lc) const;

  const std::vector<text::LanguageTag>& Tags() const { return tags_; }

 private:
  struct Found {
    text::LanguageTag tag;
    std::shared_ptr<const MessageTemplate> tmpl;
    Error error;
  };
  Found getMessageTemplate(const std::string& id, const std::optional<Message>& default_message) const;

  std::shared_ptr<const Bundle> bundle_;
  std::vector<text::LanguageTag> tags_;
};

// Each preference is an Accept-Language value ("de-AT, de;q=0.9"); values
// that do not parse are skipped.
Localizer NewLocalizer(std::shared_ptr<const Bundle> bundle, const std::vector<std::string>& preferences);

}  // namespace nerith::i18n
