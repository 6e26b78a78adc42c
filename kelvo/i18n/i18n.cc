/*
 * Serves message texts from one process-wide bundle and keeps a localizer for each language that
 * was matched. WithID and WithTemplate go through Render, which asks getLocalizer for a localizer
 * and turns an error into the message ID; IsExists uses the same lookup but reports only success.
 * Bundle and cache share one State and its mutex: a cache hit needs only the shared lock, while
 * adding a localizer or installing a bundle takes it exclusively.
 */
#include "kelvo/i18n/i18n.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "i18n/localizer.h"
#include "kelvo/i18n/install.h"
#include "kelvo/pkg/logger/logger.h"
#include "platform/text/format.h"

namespace nerith::i18n {

namespace {

struct State {
  std::shared_mutex mu;
  std::shared_ptr<const Bundle> bundle;
  // Keyed by the bundle language a locale text matched, so that any number of
  // distinct caller texts leaves at most one localizer per bundle language.
  std::map<std::string, std::shared_ptr<const Localizer>, std::less<>> cache;
};

State& state() {
  // Constructed on first use, so it does not depend on the initialisation order of other static
  // objects.
  static State s;
  return s;
}

// The bundle language that serves a locale text.
std::string MatchedLocale(const Bundle& bundle, std::string_view locale) {
  std::vector<text::LanguageTag> prefs;
  // A locale text that does not parse leaves the preferences empty instead of failing; an index
  // beyond the tags then means the default language.
  if (auto parsed = text::ParseAcceptLanguage(locale)) prefs = std::move(*parsed);
  const auto& tags = bundle.LanguageTags();
  std::size_t i = bundle.Matcher().Match(prefs);
  return i < tags.size() ? tags[i].String() : bundle.DefaultLanguage().String();
}

// The localizer for the locales (made and cached on first use, also for the
// default locale), or an error that has been logged.
Result<std::shared_ptr<const Localizer>> getLocalizer(const std::vector<std::string>& locales) {
  State& s = state();
  std::string_view locale = locales.empty() ? kDefaultLocale : std::string_view(locales.front());
  std::shared_ptr<const Bundle> bundle;
  std::string key;
  {
    std::shared_lock lock(s.mu);
    // Copied under the lock, which keeps the bundle alive after the lock is released.
    bundle = s.bundle;
    if (bundle) {
      key = MatchedLocale(*bundle, locale);
      if (auto it = s.cache.find(key); it != s.cache.end()) return it->second;
    }
  }
  if (!bundle) {
    Error e = Error::New("Translation bundle not initialized");
    logger::Default().Error(e.Message());
    return std::unexpected(e);
  }
  std::unique_lock lock(s.mu);
  auto& slot = s.cache[key];
  // Tested again, because another thread may have made the same localizer between the two locks.
  if (!slot) slot = std::make_shared<const Localizer>(NewLocalizer(bundle, {key}));
  return slot;
}

std::string Render(std::string_view message_id, const text::Value* data, const std::vector<std::string>& locales) {
  auto l = getLocalizer(locales);
  if (!l) return std::string(message_id);
  LocalizeConfig lc;
  lc.MessageID = std::string(message_id);
  if (data) lc.TemplateData = *data;
  Localized r = (*l)->LocalizeWithTag(lc);
  // An error outweighs a text: when LocalizeWithTag falls back to the default language it returns
  // both, and the caller still gets the ID.
  if (!r.error) return std::move(r.text);
  Error wrapped = Error::Wrap(text::Format("I18nMessageNotFound: Message '%s' not found in translation file", message_id),
                              r.error);
  logger::Default().Error(wrapped.Message());
  return std::string(message_id);
}

}  // namespace

std::string WithID(std::string_view message_id, const std::vector<std::string>& locales) {
  return Render(message_id, nullptr, locales);
}

std::string WithTemplate(std::string_view message_id, const text::Value& data, const std::vector<std::string>& locales) {
  return Render(message_id, &data, locales);
}

bool IsExists(std::string_view message_id, const std::vector<std::string>& locales) {
  auto l = getLocalizer(locales);
  if (!l) return false;
  LocalizeConfig lc;
  lc.MessageID = std::string(message_id);
  // Renders without template data and does not log a missing message. A text that exists only in
  // the default language counts as missing, since it comes with an error.
  return !(*l)->LocalizeWithTag(lc).error;
}

void Install(std::shared_ptr<const Bundle> bundle) {
  State& s = state();
  std::unique_lock lock(s.mu);
  // Cached localizers hold the earlier bundle, so they must go when it is replaced.
  s.cache.clear();
  s.bundle = std::move(bundle);
  if (s.bundle) {
    std::string key = MatchedLocale(*s.bundle, kDefaultLocale);
    // Made here and not through getLocalizer, which would lock the mutex this function already
    // holds.
    s.cache[key] = std::make_shared<const Localizer>(NewLocalizer(s.bundle, {key}));
  }
}

Error InstallMessageFiles(const std::vector<std::pair<std::string, std::string>>& files) {
  auto bundle = std::make_shared<Bundle>(*text::LanguageTag::Parse(kDefaultLocale));
  for (const auto& [path, bytes] : files) {
    if (auto f = bundle->ParseMessageFileBytes(bytes, path); !f) return f.error();
  }
  Install(std::move(bundle));
  return {};
}

void UninstallForTesting() { Install(nullptr); }

std::size_t CachedLocalizersForTesting() {
  State& s = state();
  std::shared_lock lock(s.mu);
  return s.cache.size();
}

}  // namespace nerith::i18n
