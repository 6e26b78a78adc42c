// Language tags (BCP 47): parsing with canonical case and the deprecated
// language codes replaced, parents, Accept-Language lists with quality
// weights, and a matcher that picks the supported language that best serves
// a list of preferences.
#pragma once

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::text {

class LanguageTag {
 public:
  // The undetermined language "und", which is also the root of every chain
  // of parents.
  LanguageTag() = default;

  // A well-formed tag ("en", "en-US", "zh_Hant_TW", "sr-Latn-RS-x-priv"),
  // case canonicalised ("EN-us" is "en-US") and with the deprecated codes
  // iw, in, ji, jw, mo replaced. "" and ill-formed texts are errors.
  static Result<LanguageTag> Parse(std::string_view text);
  // As Parse, but never fails: the well-formed leading subtags are kept
  // ("en-US-!" gives en-US), and "und" when the language itself is unusable.
  static LanguageTag Lenient(std::string_view text);

  const std::string& String() const { return text_; }
  // "und" for the undetermined language.
  std::string_view Language() const;
  std::string_view Script() const { return script_; }
  std::string_view Region() const { return region_; }
  bool IsRoot() const { return text_ == "und"; }

  // The tag of the base language alone ("en" for en-GB; "und" for und).
  LanguageTag Base() const;
  // The next more general tag: variants and extensions are dropped first,
  // then the region (a few regions fall back through their regional group:
  // en-GB to en-001, es-AR to es-419, pt-AO to pt-PT), then a script that is
  // the language's usual one (sr-Latn, whose usual script is Cyrillic, and
  // zh-Hant go straight to the root). The root's parent is the root.
  LanguageTag Parent() const;

  friend bool operator==(const LanguageTag& a, const LanguageTag& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const LanguageTag& a, const LanguageTag& b) { return a.text_ <=> b.text_; }

 private:
  void Rebuild();

  std::string language_;  // empty for und
  std::string script_;
  std::string region_;
  std::vector<std::string> rest_;  // variants, extensions, private use
  std::string text_ = "und";
};

// The tags of an Accept-Language value ("da, en-GB;q=0.8, en;q=0.7"), by
// descending quality weight (equal weights keep their order); entries
// weighted 0 are left out and "*" is the undetermined language. A malformed
// entry or weight fails the whole value.
Result<std::vector<LanguageTag>> ParseAcceptLanguage(std::string_view text);

// Picks, among supported tags, the one that best serves a list of
// preferences. The first preference that any supported tag serves wins; among
// the tags serving it, an exact match is best, then a tag on the
// preference's chain of parents below its base language (en-001 for en-AU),
// then a sibling under such a regional group (en-GB for en-AU), then the base
// language, then a more specific tag (en-US for en), then the same language
// and script in another region. A different language or script never serves. When no
// preference is served the answer is index 0, the bundle's default.
class LanguageMatcher {
 public:
  LanguageMatcher() = default;
  explicit LanguageMatcher(std::vector<LanguageTag> supported) : supported_(std::move(supported)) {}

  // The index into the supported tags (0 when none serves, or none exist).
  std::size_t Match(std::span<const LanguageTag> preferences) const;

 private:
  std::vector<LanguageTag> supported_;
};

}  // namespace nerith::text
