/*
 * Parses language tags, normalises their spelling, and picks the best supported language for a
 * list of preferences. ReadTag splits a text into language, script, region and remaining subtags,
 * and Rebuild joins these into the canonical text. Parent walks from a specific tag to more
 * general ones, and Score compares two tags through these chains. ParseAcceptLanguage turns a
 * weighted header value into an ordered list of tags, a form that LanguageMatcher::Match accepts.
 */
#include "platform/text/language.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "platform/text/quote.h"

namespace nerith::text {

namespace {

// The cast matters: the ctype functions are undefined for negative char values. An empty text
// passes, so callers check the length too.
bool AllOf(std::string_view s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool IsScript(std::string_view s) { return s.size() == 4 && AllOf(s, std::isalpha); }
bool IsRegion(std::string_view s) {
  return (s.size() == 2 && AllOf(s, std::isalpha)) || (s.size() == 3 && AllOf(s, std::isdigit));
}
// A four-character variant must start with a digit, as in "1996", so it can never be taken for a
// script, which is all letters.
bool IsVariant(std::string_view s) {
  if (!AllOf(s, std::isalnum)) return false;
  return (s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0])));
}

// Languages whose codes were replaced.
std::string_view Replacement(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> kDeprecated[] = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  for (auto [from, to] : kDeprecated) {
    if (lang == from) return to;
  }
  // The view may be the argument itself, so it lives no longer than the caller's string.
  return lang;
}

// The script a language is usually written in.
std::string_view UsualScript(std::string_view lang) {
  static constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
      {"am", "Ethi"}, {"ar", "Arab"}, {"be", "Cyrl"}, {"bg", "Cyrl"}, {"bn", "Beng"}, {"el", "Grek"},
      {"fa", "Arab"}, {"gu", "Gujr"}, {"he", "Hebr"}, {"hi", "Deva"}, {"hy", "Armn"}, {"ja", "Jpan"},
      {"ka", "Geor"}, {"kk", "Cyrl"}, {"km", "Khmr"}, {"kn", "Knda"}, {"ko", "Kore"}, {"ky", "Cyrl"},
      {"lo", "Laoo"}, {"mk", "Cyrl"}, {"ml", "Mlym"}, {"mn", "Cyrl"}, {"mr", "Deva"}, {"my", "Mymr"},
      {"ne", "Deva"}, {"pa", "Guru"}, {"ru", "Cyrl"}, {"si", "Sinh"}, {"sr", "Cyrl"}, {"ta", "Taml"},
      {"te", "Telu"}, {"th", "Thai"}, {"uk", "Cyrl"}, {"ur", "Arab"}, {"yi", "Hebr"}, {"zh", "Hans"}};
  for (auto [l, s] : kScripts) {
    if (l == lang) return s;
  }
  // The fallback also applies to languages missing from the table and to an empty language.
  return "Latn";
}

// Regions that fall back through a regional group of their language first.
std::string_view RegionalGroup(std::string_view lang, std::string_view region) {
  static constexpr std::string_view kEnglish001[] = {"150", "AU", "CA", "GB", "HK", "IE", "IN", "NZ", "SG", "ZA"};
  static constexpr std::string_view kSpanish419[] = {"AR", "BO", "CL", "CO", "CR", "CU", "DO", "EC", "GT", "HN",
                                                     "MX", "NI", "PA", "PE", "PR", "PY", "SV", "US", "UY", "VE"};
  static constexpr std::string_view kPortuguesePT[] = {"AO", "CH", "CV", "GQ", "GW", "LU", "MO", "MZ", "ST", "TL"};
  auto in = [&](std::span<const std::string_view> list) { return std::find(list.begin(), list.end(), region) != list.end(); };
  if (lang == "en" && in(kEnglish001)) return "001";
  if (lang == "es" && in(kSpanish419)) return "419";
  if (lang == "pt" && in(kPortuguesePT)) return "PT";
  // An empty result means no group: en-US falls back straight to en, while en-AU goes through
  // en-001. The groups "001", "419" and "PT" are not in their own lists, so the next step up drops
  // them.
  return {};
}

// Partial means the leading subtags were well-formed and have been stored in the output arguments;
// Bad means there is nothing usable.
enum class Read { Ok, Partial, Bad };

// Reads the subtags into a tag; stops at the first ill-formed subtag.
Read ReadTag(std::string_view text, std::string& language, std::string& script, std::string& region,
             std::vector<std::string>& rest) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end to push the last part, so parts[0] exists even for an empty text.
  // Doubled separators give empty parts, which the later checks refuse.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::size_t k = 0;
  std::string_view first = parts[0];
  // A tag such as "x-foo" has no language. k stays 0, and the extension loop below reads it from
  // the start.
  bool private_only = first.size() == 1 && (first[0] == 'x' || first[0] == 'X');
  if (!private_only) {
    if (!AllOf(first, std::isalpha) || first.size() < 2 || first.size() > 8 || first.size() == 4) return Read::Bad;
    language = Lower(first);
    // "und" is stored as an empty language, the form that Rebuild and Language() expect.
    if (language == "und") language.clear();
    language = std::string(Replacement(language));
    k = 1;
    // The subtags are told apart by shape and position: "zh_hant_tw" gives zh, Hant and TW. One in
    // the wrong place, as in "en-US-Latn", is left over and makes the result Partial.
    if (k < parts.size() && IsScript(parts[k])) {
      script = Lower(parts[k]);
      script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
      ++k;
    }
    if (k < parts.size() && IsRegion(parts[k])) region = Upper(parts[k++]);
    while (k < parts.size() && IsVariant(parts[k])) rest.push_back(Lower(parts[k++]));
  }
  // Extensions: a singleton and at least one subtag of 2 to 8 characters
  // (1 to 8 after "x", which takes everything that follows).
  while (k < parts.size()) {
    std::string_view single = parts[k];
    if (single.size() != 1 || !std::isalnum(static_cast<unsigned char>(single[0]))) return Read::Partial;
    bool priv = single[0] == 'x' || single[0] == 'X';
    std::size_t j = k + 1;
    std::vector<std::string> ext{Lower(single)};
    while (j < parts.size()) {
      std::string_view p = parts[j];
      // Outside "x" a single character ends the run, because it starts the next extension:
      // "en-u-ca-buddhist" stores u, ca and buddhist.
      bool ok = AllOf(p, std::isalnum) && p.size() <= 8 && p.size() >= (priv ? 1u : 2u);
      if (!ok) break;
      ext.push_back(Lower(p));
      ++j;
    }
    // A singleton with nothing valid after it is an error. When it is the very first subtag,
    // nothing has been read, hence Bad.
    if (ext.size() == 1) return k == 0 ? Read::Bad : Read::Partial;
    rest.insert(rest.end(), ext.begin(), ext.end());
    k = j;
    if (priv && k < parts.size()) return Read::Partial;
  }
  return Read::Ok;
}

}  // namespace

// Must run after the parts change, since text_ is derived from them. An empty language is written
// "und", except when a private-use run is all there is: that tag reads "x-foo", not "und-x-foo".
void LanguageTag::Rebuild() {
  text_ = language_.empty() ? "und" : language_;
  if (language_.empty() && script_.empty() && region_.empty() && !rest_.empty() && rest_[0] == "x") text_.clear();
  auto add = [&](const std::string& s) {
    if (!text_.empty()) text_ += '-';
    text_ += s;
  };
  if (!script_.empty()) add(script_);
  if (!region_.empty()) add(region_);
  for (const auto& r : rest_) add(r);
}

// Partial counts as a failure here, whereas Lenient keeps the part that was read.
Result<LanguageTag> LanguageTag::Parse(std::string_view text) {
  LanguageTag t;
  if (text.empty()) return std::unexpected(Error::New("language: tag is not well-formed"));
  if (ReadTag(text, t.language_, t.script_, t.region_, t.rest_) != Read::Ok) {
    return std::unexpected(Error::New(fmt::format("language: tag is not well-formed: {}", Quote(text))));
  }
  t.Rebuild();
  return t;
}

// "en-US-!" gives en-US. An unusable or empty text gives a default tag instead of an error.
LanguageTag LanguageTag::Lenient(std::string_view text) {
  LanguageTag t;
  if (text.empty()) return t;
  if (ReadTag(text, t.language_, t.script_, t.region_, t.rest_) == Read::Bad) return LanguageTag();
  t.Rebuild();
  return t;
}

std::string_view LanguageTag::Language() const { return language_.empty() ? std::string_view("und") : language_; }

LanguageTag LanguageTag::Base() const {
  LanguageTag t;
  t.language_ = language_;
  t.Rebuild();
  return t;
}

// Removes one level per call: first all variants and extensions together, then the region, then
// the script. en-AU goes to en-001, then en, then the root. Groups are skipped when a script is
// given.
LanguageTag LanguageTag::Parent() const {
  LanguageTag t = *this;
  if (!t.rest_.empty()) {
    t.rest_.clear();
  } else if (!t.region_.empty()) {
    std::string_view group = t.script_.empty() ? RegionalGroup(t.language_, t.region_) : std::string_view();
    t.region_ = std::string(group);
  } else if (!t.script_.empty()) {
    // Dropping an unusual script would change what the reader sees, so zh-Hant goes to the root
    // and not to zh, whose usual script is Hans. sr-Cyrl does go to sr.
    if (t.script_ != UsualScript(t.language_)) return LanguageTag();
    t.script_.clear();
  } else {
    return LanguageTag();
  }
  t.Rebuild();
  return t;
}

// "fr;q=0.5, de, en;q=0" gives de, fr: a missing weight is 1, and weight 0 removes the entry.
// Empty entries are skipped, but one malformed tag or weight fails the whole call, even if its
// weight is 0.
Result<std::vector<LanguageTag>> ParseAcceptLanguage(std::string_view text) {
  struct Entry {
    LanguageTag tag;
    double q;
  };
  std::vector<Entry> entries;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != ',') continue;
    std::string_view entry = trim(text.substr(start, i - start));
    start = i + 1;
    if (entry.empty()) continue;
    double q = 1;
    std::size_t semi = entry.find(';');
    if (semi != std::string_view::npos) {
      std::string_view w = trim(entry.substr(semi + 1));
      entry = trim(entry.substr(0, semi));
      if (w.size() < 2 || (w[0] != 'q' && w[0] != 'Q') || w[1] != '=') {
        return std::unexpected(Error::New("language: invalid quality weight"));
      }
      w = trim(w.substr(2));
      auto r = std::from_chars(w.data(), w.data() + w.size(), q);
      // The number must reach the end of the text, so "0.5x" is refused.
      if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size() || q < 0 || q > 1) {
        return std::unexpected(Error::New("language: invalid quality weight"));
      }
    }
    LanguageTag tag;
    // "*" keeps the default-constructed tag, because Parse would reject it.
    if (entry != "*") {
      auto t = LanguageTag::Parse(entry);
      if (!t) return std::unexpected(t.error());
      tag = std::move(*t);
    }
    if (q > 0) entries.push_back({std::move(tag), q});
  }
  // The stable sort keeps the written order among equal weights.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.q > b.q; });
  std::vector<LanguageTag> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.tag));
  return out;
}

namespace {

// How well `s` serves the preference `p`; 0 when it does not.
int Score(const LanguageTag& p, const LanguageTag& s) {
  if (p.IsRoot() || s.IsRoot() || p.Language() != s.Language()) return 0;
  // A missing script counts as the usual one, so sr and sr-Cyrl can match while sr and sr-Latn
  // score 0.
  auto script = [](const LanguageTag& t) { return t.Script().empty() ? UsualScript(t.Language()) : t.Script(); };
  if (script(p) != script(s)) return 0;
  if (p == s) return 1000;
  auto chain = [](const LanguageTag& t) {
    std::vector<LanguageTag> out;
    for (LanguageTag a = t.Parent(); !a.IsRoot(); a = a.Parent()) out.push_back(a);
    return out;
  };
  const auto up_p = chain(p);
  const auto up_s = chain(s);
  const LanguageTag base = p.Base();
  // Looks for `s` among the more general forms of `p`. For en-AU, en-001 scores 900. The bare
  // language scores 700, below a sibling from the same group: en-GB gets 800.
  for (std::size_t d = 0; d < up_p.size(); ++d) {
    if (up_p[d] == s) return s == base ? 700 : 900 - static_cast<int>(d);
  }
  // Siblings under a regional group (en-AU and en-GB under en-001).
  for (std::size_t d = 0; d < up_p.size(); ++d) {
    if (up_p[d] != base && std::find(up_s.begin(), up_s.end(), up_p[d]) != up_s.end()) return 800 - static_cast<int>(d);
  }
  // Here `s` is more specific than `p`: for en, en-US scores 500 and en-GB 499, as it lies one
  // step further away. What remains shares language and script alone, such as en-AU and en-US, and
  // scores 100.
  for (std::size_t d = 0; d < up_s.size(); ++d) {
    if (up_s[d] == p) return 500 - static_cast<int>(d);
  }
  return 100;
}

}  // namespace

// The first preference with any match wins, even if a later one would match exactly: en-AU, fr
// against supported fr, en picks en. Equal scores go to the earlier supported tag. With no match
// the result is 0, which makes the first supported tag the default; an empty list also gives 0, so
// check for that before indexing.
std::size_t LanguageMatcher::Match(std::span<const LanguageTag> preferences) const {
  for (const auto& p : preferences) {
    int best = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < supported_.size(); ++i) {
      int s = Score(p, supported_[i]);
      if (s > best) {
        best = s;
        index = i;
      }
    }
    if (best > 0) return index;
  }
  return 0;
}

}  // namespace nerith::text
