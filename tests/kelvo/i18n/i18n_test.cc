/*
 * Tests the process-wide translation functions, which look up a message ID in the installed
 * catalogue and return the ID itself when no text can be given. Installation replaces global
 * state, so the fixture uninstalls before and after each test and captures the log in memory.
 * Besides the returned texts, the tests check what is logged and how many localizers the cache
 * holds.
 */
#include "kelvo/i18n/i18n.h"

#include <gtest/gtest.h>

#include "kelvo/i18n/install.h"
#include "kelvo/pkg/logger/logger.h"
#include "tests/support/support.h"

namespace nerith::i18n {
namespace {

class Localisation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears a catalogue that earlier code in the same process may have left installed.
    UninstallForTesting();
    logger::SetOutputForTesting(log_);
  }
  void TearDown() override { UninstallForTesting(); }

  void InstallEnglishGerman() {
    ASSERT_FALSE(InstallMessageFiles({
        {"en.json", R"({"hello": "Hello", "greet": "Hi {{.name}}", "bad": "{{.a"})"},
        {"de.json", R"({"hello": "Hallo"})"},
    }));
    // Drops anything logged during installation, so that later checks see only the calls under
    // test.
    log_->Clear();
  }

  std::shared_ptr<testsupport::StringWriter> log_ = std::make_shared<testsupport::StringWriter>();
};

TEST_F(Localisation, WithoutCatalogueTheIDComesBack) {
  EXPECT_EQ(WithID("SomeKind"), "SomeKind");
  EXPECT_EQ(WithTemplate("SomeKind", text::Value(text::Table{}), {"de"}), "SomeKind");
  EXPECT_FALSE(IsExists("SomeKind"));
  EXPECT_NE(log_->text().find("Translation bundle not initialized"), std::string::npos) << log_->text();
  EXPECT_NE(log_->text().find("level=error"), std::string::npos) << log_->text();
}

TEST_F(Localisation, RendersInTheFirstLocale) {
  InstallEnglishGerman();
  EXPECT_EQ(WithID("hello"), "Hello");
  EXPECT_EQ(WithID("hello", {"de", "fr"}), "Hallo");
  // Only the first locale of the list counts: French is not in the catalogue, so the default
  // English is used and de is not tried.
  EXPECT_EQ(WithID("hello", {"fr", "de"}), "Hello");
  // Here a single locale string holds a whole preference list. fr has the higher weight but no
  // catalogue, so de-AT leads to German.
  EXPECT_EQ(WithID("hello", {"de-AT;q=0.5, fr"}), "Hallo");
  EXPECT_EQ(WithTemplate("greet", text::Value(text::Table{{"name", text::Value("Ada")}})), "Hi Ada");
  EXPECT_EQ(WithTemplate("greet", text::Value()), "Hi <no value>");
  EXPECT_TRUE(IsExists("hello", {"de"}));
  EXPECT_EQ(log_->text(), "");
}

TEST_F(Localisation, FailuresAreLoggedAndGiveTheID) {
  InstallEnglishGerman();
  struct Case {
    std::string id;
    std::vector<std::string> locales;
    const char* logged;
  } cases[] = {
      // Only English holds it: the English fallback text is not returned.
      {"greet", {"de"}, "I18nMessageNotFound: Message 'greet' not found in translation file: message \\\"greet\\\" not found in language \\\"de\\\""},
      {"missing", {}, "I18nMessageNotFound: Message 'missing' not found in translation file: message \\\"missing\\\" not found in language \\\"en\\\""},
      {"bad", {}, "I18nMessageNotFound: Message 'bad' not found in translation file: template: bad:1: unclosed action"},
      // A message ID is never read as a format.
      {"%s%d", {}, "I18nMessageNotFound: Message '%s%d' not found in translation file"},
  };
  for (const auto& c : cases) {
    log_->Clear();
    EXPECT_EQ(WithID(c.id, c.locales), c.id);
    EXPECT_NE(log_->text().find(c.logged), std::string::npos) << log_->text();
    // Emptied again so that the next check covers IsExists alone, which has to answer false
    // without logging.
    log_->Clear();
    EXPECT_FALSE(IsExists(c.id, c.locales)) << c.id;
    EXPECT_EQ(log_->text(), "") << c.id;
  }
}

TEST_F(Localisation, CacheHoldsOneLocalizerPerCatalogueLanguage) {
  InstallEnglishGerman();
  EXPECT_EQ(CachedLocalizersForTesting(), 1u);  // the default locale's, made at installation
  for (std::string locale : {"de", "de-AT", "de-CH", "DE", "fr", "xx-1", "!!", "de;q=0.1", ""}) {
    WithID("hello", {locale});
  }
  // A hundred different tags all resolve to English. Were the cache keyed by the requested text,
  // it would grow with each new locale a caller sends; keyed by catalogue language it stays at
  // two, English and German.
  for (int i = 0; i < 100; ++i) WithID("hello", {"en-x-" + std::to_string(i)});
  EXPECT_EQ(CachedLocalizersForTesting(), 2u);
  EXPECT_EQ(WithID("hello", {"de-CH"}), "Hallo");
}

TEST_F(Localisation, DefaultLocaleLocalizerIsMadeOnFirstUse) {
  // A catalogue installed without English: calls naming no locale still find
  // a localizer, the one of the catalogue's own default language.
  auto bundle = std::make_shared<Bundle>(*text::LanguageTag::Parse("de"));
  bundle->MustParseMessageFileBytes(R"({"hello": "Hallo"})", "de.json");
  Install(bundle);
  EXPECT_EQ(WithID("hello"), "Hallo");
  EXPECT_TRUE(IsExists("hello"));
}

TEST_F(Localisation, ABrokenFileInstallsNothing) {
  Error e = InstallMessageFiles({{"en.json", R"({"a": "b"})"}, {"xx.json", R"({"a": "b"})"}});
  EXPECT_EQ(e.Message(), "no plural rule registered for xx");
  // en.json was valid and came first, yet its text "b" must not be found: installation is all or
  // nothing.
  EXPECT_EQ(WithID("a"), "a");
}

}  // namespace
}  // namespace nerith::i18n
