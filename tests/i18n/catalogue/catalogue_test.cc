/*
 * Takes translation catalogues from raw file bytes to rendered text. File names and bytes are
 * parsed into a tag, a format and a flat list of messages; a Bundle stores these per language as
 * templates; a Localizer over a shared Bundle matches preferences, picks a plural form and
 * renders. Parsing, storing and rendering are tested alone first, then the Localizer runs over the
 * catalogue from EnglishGerman(). Errors are compared by their exact wording, so a reworded
 * message in the library fails here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "i18n/bundle.h"
#include "i18n/localizer.h"
#include "platform/text/format.h"

namespace nerith::i18n {
namespace {

using text::LanguageTag;
using text::Value;

// Dereferences the parse result unchecked, so pass only tags that parse. xx and tlh do; they
// merely lack plural rules.
LanguageTag T(std::string_view s) { return *LanguageTag::Parse(s); }

// "id=other|one" per message, for compact expectations.
std::string Summary(const std::vector<Message>& ms) {
  std::string out;
  for (const auto& m : ms) {
    if (!out.empty()) out += "; ";
    // Only the other and one texts appear, so a message that lost its few or many form would still
    // give the same summary.
    out += m.ID + "=" + m.Other;
    if (!m.One.empty()) out += "|" + m.One;
  }
  return out;
}

// The path alone gives format and tag: the part after the last dot is the format, the part before
// it is read as the tag. So locales/active.de-AT.json gives de-AT and json, a.b.c.xml gives und,
// and en-!!.json still gives en. Empty bytes succeed even for xml, which has no decoder here.
// Outer keys are joined to inner IDs with a dot, as in outer.x.
TEST(MessageFile, CollectsMessages) {
  struct Case {
    const char* path;
    const char* bytes;
    const char* tag;
    const char* format;
    const char* messages;
  } cases[] = {
      {"en.json", R"({"greeting": "Hello"})", "en", "json", "greeting=Hello"},
      {"locales/active.de-AT.json", R"({"person": {"one": "a person", "other": "people"}})", "de-AT", "json",
       "person=people|a person"},
      {"en.json", R"({"person": {"name": "Name"}})", "en", "json", "person.name=Name"},
      {"en.json", R"({"a": {"b": {"other": "deep"}, "c": "C"}})", "en", "json", "a.b=deep; a.c=C"},
      {"en.json", R"([{"id": "x", "translation": "X"}, {"id": "y.z", "translation": {"one": "1", "other": "n"}}])", "en",
       "json", "x=X; y.z=n|1"},
      {"en.json", R"({"outer": [{"id": "x", "other": "X"}]})", "en", "json", "outer.x=X"},
      // Only exact lower-case keys mark a message; any case sets the field.
      {"en.json", R"({"m": {"Other": "walked"}, "n": {"id": "n", "OTHER": "set"}})", "en", "json", "m.Other=walked; n=set"},
      {"en.json", R"({"m": {"other": "x", "hash": null, "unknown": "ignored"}})", "en", "json", "m=x"},
      {"en.json", R"({"m": {"other": "first", "other": "last"}})", "en", "json", "m=last"},
      {"a.b.fr.xml", "", "fr", "xml", ""},
      {"a.b.c.xml", "", "und", "xml", ""},
      {".json", "{}", "und", "json", ""},
      {"dir.d/noext", "", "und", "", ""},
      {"en-!!.json", R"({"k": "v"})", "en", "json", "k=v"},
  };
  for (const auto& c : cases) {
    auto f = ParseMessageFileBytes(c.bytes, c.path, {});
    ASSERT_TRUE(f) << c.path << " " << c.bytes << ": " << f.error().Message();
    EXPECT_EQ(f->Path, c.path);
    EXPECT_EQ(f->Tag.String(), c.tag) << c.path;
    EXPECT_EQ(f->Format, c.format) << c.path;
    EXPECT_EQ(Summary(f->Messages), c.messages) << c.bytes;
  }
}

TEST(MessageFile, RefusedDocuments) {
  // A decoder whose documents may have keys that are not texts.
  UnmarshalFuncs decoders;
  // Bytes other than "walk" give the second table. The first has no key that marks a message, so
  // it is walked as a group and key 1 is refused; the second holds "other", is read as a message,
  // and key 2 fails with slightly different wording.
  decoders["any"] = [](std::string_view bytes) -> Result<Value> {
    if (bytes == "walk") return Value(text::AnyTable{{Value(1), Value(text::Table{})}});
    return Value(text::AnyTable{{Value("other"), Value("x")}, {Value(2), Value("y")}});
  };
  struct Case {
    const char* path;
    const char* bytes;
    const char* want;
  } cases[] = {
      {"en.json", R"("just text")", "invalid translation file, expected key-values, got a single value"},
      {"en.json", "5", "unsupported file format float64"},
      {"en.json", R"({"a": true})", "unsupported file format bool"},
      {"en.json", R"({"m": {"other": "x", "description": 5}})", "expected value for key \"description\" be a string but got 5"},
      {"en.json", R"({"m": {"id": "m", "translation": [1]}})", "unsupported type []any{1}"},
      {"en.json", R"({"m": {"id": "m", "translation": {"one": 1}}})", "expected value for key \"one\" be a string but got 1"},
      {"en.toml", "a = 1", "no unmarshaler registered for toml"},
      {"en.any", "walk", "expected key to be string but got 1"},
      {"en.any", "message", "expected key to be a string but got 2"},
  };
  for (const auto& c : cases) {
    auto f = ParseMessageFileBytes(c.bytes, c.path, decoders);
    ASSERT_FALSE(f) << c.bytes;
    EXPECT_EQ(f.error().Message(), c.want) << c.bytes;
  }
  EXPECT_FALSE(ParseMessageFileBytes("{", "en.json", {}));
}

TEST(Bundle, AddsLanguagesWithRulesOnly) {
  Bundle b(T("en"));
  EXPECT_EQ(b.LanguageTags(), (std::vector<LanguageTag>{T("en")}));
  // An empty file still adds its language.
  ASSERT_TRUE(b.ParseMessageFileBytes("", "de.json"));
  auto bad = b.ParseMessageFileBytes(R"({"x": "y"})", "xx.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "no plural rule registered for xx");
  // The plural rule is checked even for an empty message list, and a refused language must leave
  // no entry in LanguageTags().
  EXPECT_EQ(b.AddMessages(T("tlh"), {}).Message(), "no plural rule registered for tlh");
  EXPECT_EQ(b.LanguageTags(), (std::vector<LanguageTag>{T("en"), T("de")}));
  EXPECT_THROW(b.MustAddMessages(T("xx"), {}), Failure);

  // en-GB takes its rule from en; a later message of one ID replaces an earlier.
  b.MustAddMessages(T("en-GB"), {Message{.ID = "a", .Other = "first"}, Message{.ID = "a", .Other = "second"},
                                 Message{.ID = "d", .Description = "no texts"}});
  EXPECT_EQ(b.getMessageTemplate(T("en-GB"), "a")->message->Other, "second");
  // A message without texts stores no template, so d looks just like an ID that was never added.
  EXPECT_EQ(b.getMessageTemplate(T("en-GB"), "d"), nullptr);
  EXPECT_EQ(b.getMessageTemplate(T("en-GB"), "none"), nullptr);
  EXPECT_EQ(b.getMessageTemplate(T("fr"), "a"), nullptr);
  EXPECT_EQ(b.LanguageTags().size(), 3u);

  EXPECT_FALSE(b.LoadMessageFile("/nonexistent/en.json"));
}

TEST(MessageTemplate, RendersForms) {
  // With these delimiters the usual double braces are plain text, so the first part of the other
  // form must survive rendering.
  auto mt = NewMessageTemplate(Message{.ID = "m", .LeftDelim = "<<", .RightDelim = ">>", .One = "<<.N>> item", .Other = "{{.N}} <<.N>>"});
  ASSERT_TRUE(mt);
  Value data(text::Table{{"N", Value(2)}});
  EXPECT_EQ(*mt->Execute("one", data, nullptr), "2 item");
  EXPECT_EQ(*mt->Execute("other", data, nullptr), "{{.N}} 2");
  // A form without text is an error here; Execute does not turn to the other form by itself.
  auto none = mt->Execute("few", data, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "message \"m\" has no plural form \"few\"");
  ASSERT_NE(none.error().Detail<PluralFormNotFoundError>(), nullptr);

  // Without the left delimiter the text stands as it is, even a broken one.
  Template plain("a }} b {", "", "", "p");
  EXPECT_EQ(*plain.Execute(nullptr, Value()), "a }} b {");
  Template broken("{{.A", "", "", "b");
  EXPECT_FALSE(broken.Execute(nullptr, Value()));
  EXPECT_FALSE(broken.Execute(nullptr, Value()));  // the kept parse error
  text::FuncMap funcs{{"up", [](std::span<const Value> a) -> Result<Value> { return Value(text::ToText(a[0]) + "!"); }}};
  Template with_funcs("{{up .A}}", "", "", "f");
  EXPECT_EQ(*with_funcs.Execute(&funcs, Value(text::Table{{"A", Value("hi")}})), "hi!");
  EXPECT_EQ(NewMessageTemplate(Message{.ID = "empty", .Description = "d"}), nullptr);
}

TEST(Bundle, StoresBesideLookups) {
  Bundle b(T("en"));
  b.MustAddMessages(T("en"), {Message{.ID = "shared", .Other = "n={{.N}}"}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    // w is copied because the loop goes on changing it; b and wrong are taken by reference and
    // outlive the threads thanks to the join below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        b.MustAddMessages(T("en"), {Message{.ID = fmt::format("m{}-{}", w, i), .Other = "x"}});
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto t = b.getMessageTemplate(T("en"), "shared");
        // A null template becomes an empty text, which equals none of the expected n=0 to n=199,
        // so it counts as wrong.
        auto out = t ? t->Execute("other", Value(text::Table{{"N", Value(i)}}), nullptr) : Result<std::string>("");
        if (!out || *out != fmt::format("n={}", i)) ++wrong;
      }
    });
  }
  // Has to precede the reading of wrong and the end of scope: destroying a std::thread that is
  // still joinable terminates the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(b.getMessageTemplate(T("en"), "m3-199"), nullptr);
}

// Builds a new bundle on each call, so a test may add languages to its own. German lacks only_en
// and broken_one. The unclosed one form of broken_one does not stop the file from loading; it
// fails when rendered.
std::shared_ptr<Bundle> EnglishGerman() {
  auto b = std::make_shared<Bundle>(T("en"));
  b->MustParseMessageFileBytes(R"({
    "both": "Hello {{.Name}}",
    "only_en": "English only",
    "items": {"one": "{{.PluralCount}} item", "other": "{{.PluralCount}} items"},
    "broken_one": {"one": "{{.A.B", "other": "fallback {{.PluralCount}}"}
  })", "en.json");
  b->MustParseMessageFileBytes(R"({"both": "Hallo {{.Name}}", "items": {"one": "ein Ding", "other": "{{.PluralCount}} Dinge"}})",
                               "de.json");
  return b;
}

TEST(Localizer, FallsBackToTheDefaultLanguage) {
  auto b = EnglishGerman();
  // One string may hold a weighted list. The catalogue has no de-AT, so this localizer works in
  // de.
  Localizer de = NewLocalizer(b, {"de-AT,de;q=0.9"});
  Value name(text::Table{{"Name", Value("Ada")}});

  auto r = de.LocalizeWithTag({.MessageID = "both", .TemplateData = name});
  EXPECT_EQ(r.text, "Hallo Ada");
  EXPECT_EQ(r.tag, T("de"));
  EXPECT_FALSE(r.error);

  r = de.LocalizeWithTag({.MessageID = "only_en"});
  EXPECT_EQ(r.text, "English only");
  EXPECT_EQ(r.tag, T("en"));
  // The error names the language that was matched, while r.tag names the one that supplied the
  // text.
  EXPECT_EQ(r.error.Message(), "message \"only_en\" not found in language \"de\"");
  ASSERT_NE(r.error.Detail<MessageNotFoundErr>(), nullptr);
  EXPECT_EQ(r.error.Detail<MessageNotFoundErr>()->tag, T("de"));
  // Throws although an English text was found, because the error is set.
  EXPECT_THROW(de.MustLocalize({.MessageID = "only_en"}), Failure);

  r = de.LocalizeWithTag({.MessageID = "missing"});
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(r.tag.IsRoot());
  EXPECT_EQ(r.error.Message(), "message \"missing\" not found in language \"de\"");

  // A default message stands in for a missing ID, in the default language.
  r = de.LocalizeWithTag({.DefaultMessage = Message{.ID = "missing", .Other = "default text"}});
  EXPECT_EQ(r.text, "default text");
  EXPECT_EQ(r.tag, T("en"));
  EXPECT_TRUE(r.error);

  // Preferences that do not parse are skipped; none left picks the default.
  Localizer odd = NewLocalizer(b, {"!!", "en;q=x", "fr"});
  EXPECT_EQ(odd.Tags(), (std::vector<LanguageTag>{T("fr")}));
  EXPECT_EQ(odd.Localize({.MessageID = "both", .TemplateData = name}).first, "Hello Ada");
  EXPECT_EQ(NewLocalizer(b, {}).MustLocalize({.MessageID = "only_en"}), "English only");
}

TEST(Localizer, PluralCountsAndDefaultMessages) {
  auto b = EnglishGerman();
  Localizer en = NewLocalizer(b, {"en-US"});
  Localizer de = NewLocalizer(b, {"de"});
  EXPECT_EQ(en.MustLocalize({.MessageID = "items", .PluralCount = Value(1)}), "1 item");
  // Given as text, 1.0 shows a decimal digit, which the English one form does not allow, so other
  // is chosen and prints the digits as written.
  EXPECT_EQ(en.MustLocalize({.MessageID = "items", .PluralCount = Value("1.0")}), "1.0 items");
  EXPECT_EQ(en.MustLocalize({.MessageID = "items", .PluralCount = Value(5)}), "5 items");
  EXPECT_EQ(de.MustLocalize({.MessageID = "items", .PluralCount = Value(1)}), "ein Ding");
  // PluralCount in the template data wins over the count when rendering; the count of 2 still
  // chooses the form.
  EXPECT_EQ(en.MustLocalize({.MessageID = "items", .TemplateData = Value(text::Table{{"PluralCount", Value("x")}}),
                             .PluralCount = Value(2)}),
            "x items");

  // The form comes from the rule of the message's own language, not the
  // default language's: 2 and 5 are "few" and "many" in Polish, "other" in English.
  auto with_polish = EnglishGerman();
  with_polish->MustParseMessageFileBytes(
      R"({"items": {"one": "one {{.PluralCount}}", "few": "few {{.PluralCount}}", "many": "many {{.PluralCount}}",)"
      R"( "other": "other {{.PluralCount}}"}})",
      "pl.json");
  Localizer pl = NewLocalizer(with_polish, {"pl"});
  // 22 is few again because Polish goes by the last digit, apart from 12 to 14. English would use
  // other for 2, 5 and 22.
  for (auto [count, want] : {std::pair{1, "one 1"}, {2, "few 2"}, {5, "many 5"}, {22, "few 22"}}) {
    EXPECT_EQ(pl.MustLocalize({.MessageID = "items", .PluralCount = Value(count)}), want) << count;
  }

  // A float cannot tell 1.5 from 1.50, and plural rules depend on the digits written, so such a
  // count has to come as text.
  auto r = en.LocalizeWithTag({.MessageID = "items", .PluralCount = Value(1.5)});
  EXPECT_EQ(r.error.Message(), "invalid plural count 1.5 for message id \"items\": floats should be formatted into a string");
  ASSERT_NE(r.error.Detail<invalidPluralCountErr>(), nullptr);
  EXPECT_TRUE(r.tag.IsRoot());

  // The "one" form fails to render: the "other" text comes with the error.
  r = en.LocalizeWithTag({.MessageID = "broken_one", .PluralCount = Value(1)});
  EXPECT_EQ(r.text, "fallback 1");
  EXPECT_EQ(r.error.Message(), "template: broken_one:1: unclosed action");

  r = en.LocalizeWithTag({.MessageID = "other_id", .DefaultMessage = Message{.ID = "m", .Other = "x"}});
  EXPECT_EQ(r.error.Message(), "message id \"other_id\" does not match default message id \"m\"");
  EXPECT_NE(r.error.Detail<messageIDMismatchErr>(), nullptr);
  EXPECT_EQ(en.LocalizeMessage(Message{.ID = "both", .Other = "unused"}).first, "Hello <no value>");
  // The default language chosen, its default message without texts: nothing and no error.
  auto [text, err] = en.LocalizeMessage(Message{.ID = "nothing", .Description = "d"});
  EXPECT_EQ(text, "");
  EXPECT_FALSE(err);

  text::FuncMap funcs{{"shout", [](std::span<const Value> a) -> Result<Value> { return Value(text::ToText(a[0]) + "!"); }}};
  // The ID comes from the default message. Here en-US matches en, the default language, so using
  // that message is no error, unlike in the German case above, where the error stayed set.
  EXPECT_EQ(en.MustLocalize({.TemplateData = Value(text::Table{{"X", Value("hey")}}),
                             .DefaultMessage = Message{.ID = "f", .Other = "{{shout .X}}"},
                             .Funcs = funcs}),
            "hey!");
}

TEST(Localizer, CountForALanguageWithoutRule) {
  plural::Rules rules;  // none at all: only the default language can hold messages then
  auto b = std::make_shared<Bundle>(T("xx"), rules);
  Localizer l = NewLocalizer(b, {"xx"});
  // A count needs a rule to choose a form, so this fails even though the message has only an other
  // text to choose.
  auto r = l.LocalizeWithTag({.PluralCount = Value(1), .DefaultMessage = Message{.ID = "m", .Other = "x"}});
  EXPECT_EQ(r.error.Message(), "no plural rule registered for xx");
  // Without a count no rule is needed and the other text is used.
  EXPECT_EQ(l.MustLocalize({.DefaultMessage = Message{.ID = "m", .Other = "plain"}}), "plain");
}

}  // namespace
}  // namespace nerith::i18n
