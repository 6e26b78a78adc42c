/*
 * Validates template values against schemas that mix regular expression text with placeholders
 * such as ${number:[1-10]}. Funcs offers required, readonly and format to templates; the data they
 * check travels as a text value wrapping a DataRecord, made by MakeTemplateData. Format and
 * TemplateToRegex both go through Checked, which has Build turn the schema into one pattern with a
 * named group per placeholder, compiles it and then tests the numeric ranges. Validation failures
 * read "code:message", while argument, type and compile errors carry no code. The pattern
 * functions at the end stand apart from this path.
 */
#include "nerith/pkg/utils/template/template.h"

#include <re2/re2.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "kelvo/pkg/regex/regex.h"
#include "platform/text/format.h"

namespace nerith::utils::tmpl {

namespace {

constexpr std::string_view kNumberPattern = R"([+-]?([0-9]*[.])?[0-9]+)";
// Limits each octet to 0-255, though leading zeros pass: "010" fits the last alternative.
constexpr std::string_view kIpv4Pattern =
    R"((?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))";
// Takes three numeric parts with an optional "-" and "+" tail, as in "1.27.3-rc.1+b5"; a leading
// "v" does not fit.
constexpr std::string_view kVersionPattern =
    R"(((([0-9]+)\.([0-9]+)\.([0-9]+)(?:-([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?))";
// The optional ":/.../" part keeps a regular expression argument whole. In "${string:/^a{2}$/}"
// the match runs to the last brace instead of ending at the one after the 2.
constexpr std::string_view kPlaceholder = R"((([$])([{])(.+?)(([:][\/])(.+?)([\/]))?([}])))";
constexpr std::string_view kMasked = "********";

constexpr const char* kRequired = "ErrValueRequired";
constexpr const char* kReadOnly = "ErrValueReadOnly";
constexpr const char* kInvalid = "ErrValueFormatInValid";

// RE2 logs bad patterns by default. Schemas come from callers and their errors are returned, so
// the log would only repeat them.
RE2::Options Quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

Error Fail(std::string_view code, std::string_view message) {
  return Error::New(fmt::format("{}:{}", code, message));
}

// Wraps TemplateData as a text object so that a template can read its two fields by name and the
// functions below can get the record back with a cast. An unknown field name yields nullopt.
class DataRecord final : public text::Object {
 public:
  explicit DataRecord(TemplateData d) : d_(std::move(d)) {}
  std::string TypeName() const override { return "template.TemplateData"; }
  std::string Text() const override { return "{" + text::ToText(d_.InputValue) + " " + text::ToText(d_.SrcValue) + "}"; }
  std::string LiteralText() const override {
    return "template.TemplateData{InputValue:" + text::ToLiteral(d_.InputValue) +
           ", SrcValue:" + text::ToLiteral(d_.SrcValue) + "}";
  }
  std::optional<text::Value> Field(std::string_view name) const override {
    if (name == "InputValue") return d_.InputValue;
    if (name == "SrcValue") return d_.SrcValue;
    return std::nullopt;
  }
  const TemplateData& data() const { return d_; }

 private:
  TemplateData d_;
};

// The text form of a value; "" for an absent one.
std::string ToString(const text::Value& v) { return v.IsNull() ? std::string() : text::ToText(v); }

// The pointer returned points into the record that `v` holds, so it must not outlive that value.
Result<const TemplateData*> GetTemplateData(const text::Value& v, std::string_view fn) {
  if (auto* rec = dynamic_cast<const DataRecord*>(v.AsObject())) return &rec->data();
  return std::unexpected(Error::New(fmt::format("{}: the value is a {}, not a template.TemplateData", fn, v.TypeName())));
}

Error WantArgs(std::span<const text::Value> args, std::string_view fn) {
  if (args.size() == 1) return {};
  return Error::New(fmt::format("wrong number of args for {}: want 1 got {}", fn, args.size()));
}

// The pieces of `s` between the separators.
std::vector<std::string> Split(std::string_view s, char sep) {
  // There is at least one piece, even for empty text, which is why SplitSubFormat can take front()
  // unchecked. Empty pieces are kept: "a,,b" gives "a", "" and "b".
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    std::size_t next = s.find(sep, at);
    out.emplace_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

std::vector<std::string> ListOptions(std::string_view arg) {
  // The brackets are optional and spaces are kept, so "[a,b]" and "a,b" give the same two options
  // while "[a, b]" gives "a" and " b".
  if (arg.starts_with('[')) arg.remove_prefix(1);
  if (arg.ends_with(']')) arg.remove_suffix(1);
  return Split(arg, ',');
}

// Name and arguments of a placeholder "${name:arg:arg}".
std::pair<std::string, std::vector<std::string>> SplitSubFormat(std::string_view ph) {
  // "${number:[1-10]}" becomes the name "number" and the single argument "[1-10]"; "${ipv4}" has a
  // name and no arguments.
  if (ph.starts_with("${")) ph.remove_prefix(2);
  if (ph.ends_with('}')) ph.remove_suffix(1);
  std::vector<std::string> parts = Split(ph, ':');
  std::string name = parts.front();
  parts.erase(parts.begin());
  return {name, parts};
}

struct Range {
  double min = 0;
  double max = 0;
};

// The range of a number placeholder's first argument: nullopt without one,
// an error when it is written "[...]" but not as two signed decimals.
Result<std::optional<Range>> GetRange(std::string_view arg, std::string_view schema) {
  if (!arg.starts_with('[')) return std::optional<Range>();
  static const RE2* re = new RE2(R"(^\[\s*([+-]?[0-9]+(?:\.[0-9]+)?)\s*-\s*([+-]?[0-9]+(?:\.[0-9]+)?)\s*\]$)");
  std::string lo, hi;
  // Signs make the middle dash less obvious: "[-5--1]" reads as -5 to -1. Equal bounds are
  // accepted, while a reversed range such as "[10-1]" fails like a malformed one.
  if (!RE2::FullMatch(arg, *re, &lo, &hi) || std::strtod(lo.c_str(), nullptr) > std::strtod(hi.c_str(), nullptr)) {
    return std::unexpected(Fail(kInvalid, fmt::format("invalid range '{}', schema defined as '{}'", arg, schema)));
  }
  return std::optional<Range>(Range{std::strtod(lo.c_str(), nullptr), std::strtod(hi.c_str(), nullptr)});
}

// Trims first so that the anchors sit against the text, then adds only those that are missing: " a
// " and "^a$" both give "^a$", and blank text gives "^$", which matches empty input.
std::string AddPrefixSuffix(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  // The npos test covers blank text, for which substr would throw.
  s = b == std::string_view::npos ? std::string_view() : s.substr(b, s.find_last_not_of(ws) - b + 1);
  std::string out(s);
  if (!out.starts_with('^')) out.insert(0, "^");
  if (!out.ends_with('$')) out += '$';
  return out;
}

// The closing brace is left out of the search so that a password placeholder with arguments is
// found too.
bool HasPassword(std::string_view schema) { return schema.find("${password") != std::string_view::npos; }

// Lets a masked password that comes back unchanged pass the pattern match. Checked has already run
// by then, so a schema that does not compile fails even for the mask.
bool SkipValidate(std::string_view input, std::string_view schema) { return HasPassword(schema) && input == kMasked; }

}  // namespace

text::Value MakeTemplateData(TemplateData data) {
  return text::Value(std::shared_ptr<const text::Object>(std::make_shared<DataRecord>(std::move(data))));
}

// An empty result means "no pattern", for an unknown name or a list without options; Build then
// uses ".*".
std::string FormatPattern(std::string_view name, const std::vector<std::string>& args) {
  if (name == "string" || name == "password") return regex::toStringRegex(args);
  if (name == "boolean") return regex::toBooleanRegex(args);
  if (name == "number") {
    // An argument that opens with "[" is a range, tested later as a number, so the general number
    // pattern is used for it. Other arguments are taken as the regular expression itself.
    if (!args.empty() && !args.front().starts_with('[')) return regex::trimRegex(args.front());
    return std::string(kNumberPattern);
  }
  if (name == "list") {
    if (args.empty()) return {};
    // "[a,b]" gives "(?-i)(\ba\b|\bb\b)". The flag keeps the options case-sensitive even if the
    // schema turns case folding on before them.
    std::string out = "(?-i)(";
    bool first = true;
    for (const auto& o : ListOptions(args.front())) {
      if (!first) out += "|";
      first = false;
      out += "\\b" + o + "\\b";
    }
    return out + ")";
  }
  if (name == "ipv4") return std::string(kIpv4Pattern);
  if (name == "version") return std::string(kVersionPattern);
  return {};
}

namespace {

struct Built {
  std::string pattern;
  std::string plain;  // the pattern without the placeholders' groups
  // Every placeholder, in schema order: where it stands and its pattern.
  struct Placeholder {
    std::size_t start;
    std::size_t size;
    std::string pattern;
  };
  std::vector<Placeholder> placeholders;
  // Per number placeholder with a range: its position among all
  // placeholders, its group and its range.
  struct Ranged {
    // Counts all placeholders, not just ranged ones, because Checked uses it to index both the
    // placeholders and the numbers found in the value.
    std::size_t position;
    std::string group;
    Range range;
  };
  std::vector<Ranged> ranged;
};

// Copies the text between placeholders unchanged and swaps each placeholder for its pattern in a
// group ph_0, ph_1 and so on. "a-${number:[1-10]}" becomes
// "^a-(?P<ph_0>[+-]?([0-9]*[.])?[0-9]+)$". Names are needed because the patterns hold groups of
// their own, which shift the group numbers.
Result<Built> Build(std::string_view schema) {
  static const RE2* placeholder = new RE2(kPlaceholder);
  Built out;
  std::string grouped;  // each placeholder's pattern in a named group
  std::string plain;    // the same without the groups, for messages
  std::size_t pos = 0;
  re2::StringPiece m;
  for (std::size_t n = 0; pos < schema.size() && placeholder->Match(schema, pos, schema.size(), RE2::UNANCHORED, &m, 1);
       ++n) {
    const std::size_t start = static_cast<std::size_t>(m.data() - schema.data());
    grouped.append(schema.substr(pos, start - pos));
    plain.append(schema.substr(pos, start - pos));
    auto [name, args] = SplitSubFormat(std::string_view(m.data(), m.size()));
    std::string p = FormatPattern(name, args);
    if (p.empty()) p = ".*";
    std::string group = "ph_" + std::to_string(n);
    if (name == "number" && !args.empty()) {
      auto range = GetRange(args.front(), schema);
      // A malformed range fails the whole schema here, before a value is looked at.
      if (!range) return std::unexpected(range.error());
      if (*range) out.ranged.push_back({n, group, **range});
    }
    grouped += "(?P<" + group + ">" + p + ")";
    plain += p;
    // Has to follow the two appends above, since it moves `p` away.
    out.placeholders.push_back({start, m.size(), std::move(p)});
    pos = start + m.size();
  }
  grouped.append(schema.substr(pos));
  plain.append(schema.substr(pos));
  out.pattern = AddPrefixSuffix(grouped);
  out.plain = AddPrefixSuffix(plain);
  return out;
}

// The working text when the placeholder at `position` is reached: the
// schema with every occurrence of each earlier placeholder replaced by its
// pattern, later occurrences of the same placeholder included.
std::string WorkingText(std::string_view schema, const Built& b, std::size_t position) {
  // Views compare by content, so a repeated placeholder counts as replaced wherever it stands. For
  // "${number:[1-5]},${number:[1-5]}" position 1 turns both into patterns, while position 0
  // returns the schema unchanged.
  std::unordered_set<std::string_view> replaced;
  for (std::size_t i = 0; i < position; ++i) replaced.insert(schema.substr(b.placeholders[i].start, b.placeholders[i].size));
  std::string out;
  std::size_t pos = 0;
  for (const auto& ph : b.placeholders) {
    out.append(schema.substr(pos, ph.start - pos));
    const std::string_view text = schema.substr(ph.start, ph.size);
    if (replaced.contains(text)) {
      out += ph.pattern;
    } else {
      out += text;
    }
    pos = ph.start + ph.size;
  }
  out.append(schema.substr(pos));
  return out;
}

// The compiler's text, for the pattern as the schema's author wrote it.
Error CompileError(const Built& b, const RE2& re) {
  // Compiles the ungrouped form so that the message does not quote ph_ groups the author never
  // wrote; if that form compiles, the grouped pattern's error is used.
  RE2 plain(b.plain, Quiet());
  return Error::New("error parsing regexp: " + (plain.ok() ? re.error() : plain.error()));
}

struct Compiled {
  Built built;
  // Held by pointer because an RE2 cannot be copied or moved, while this struct is returned by
  // value.
  std::unique_ptr<RE2> re;
};

// The numbers of a text, as a range placeholder looks for them when the
// value does not match the schema as a whole.
std::vector<std::string> Numbers(std::string_view value) {
  static const RE2* number = new RE2(R"(([0-9]*[.])?[0-9]+)");
  std::vector<std::string> out;
  re2::StringPiece rest(value.data(), value.size());
  re2::StringPiece m;
  // A match holds at least one digit, so `rest` shrinks on each pass and the loop ends. Signs are
  // not taken: "x-3 y4.5" gives "3" and "4.5".
  while (!rest.empty() && number->Match(rest, 0, rest.size(), RE2::UNANCHORED, &m, 1)) {
    out.emplace_back(m.data(), m.size());
    rest.remove_prefix(static_cast<std::size_t>(m.data() + m.size() - rest.data()));
  }
  return out;
}

// The pattern of the schema, compiled, with the range checks done for
// `value`. A range placeholder checks the number it matched when the value
// matches the whole pattern; otherwise the number found at its position
// among the value's numbers, and an in-range one leaves the failure to the
// pattern match.
Result<Compiled> Checked(std::string_view value, std::string_view schema) {
  auto built = Build(schema);
  if (!built) return std::unexpected(built.error());
  Compiled out{std::move(*built), nullptr};
  out.re = std::make_unique<RE2>(out.built.pattern, Quiet());
  if (!out.re->ok()) return std::unexpected(CompileError(out.built, *out.re));
  // Without ranges the value is not examined here at all; matching it is left to the caller.
  if (out.built.ranged.empty()) return out;
  const RE2& re = *out.re;
  const auto& groups = re.NamedCapturingGroups();
  // One extra slot, because sub[0] receives the whole match and the groups start at 1.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
  const bool matched = re.Match(value, 0, value.size(), RE2::UNANCHORED, sub.data(), n);
  // Error texts show the mask in place of the value when the schema has a password placeholder.
  // Use `shown`, not `value`, in new messages.
  const std::string_view shown = HasPassword(schema) ? kMasked : value;
  std::optional<std::vector<std::string>> numbers;
  for (const auto& r : out.built.ranged) {
    auto at = groups.find(r.group);
    if (at == groups.end()) {
      // Text before it quoted the placeholder or took it into a character
      // class: it matches nothing of its own.
      const auto& ph = out.built.placeholders[r.position];
      return std::unexpected(Fail(kInvalid, fmt::format("invalid schema '{}', placeholder '{}' is not a pattern of its own",
                                                        schema, schema.substr(ph.start, ph.size))));
    }
    std::string got;
    if (matched) {
      const re2::StringPiece s = sub[static_cast<std::size_t>(at->second)];
      // A null data pointer marks a group that took no part in the match, as opposed to one that
      // matched empty text.
      if (s.data() == nullptr) return std::unexpected(Fail(kInvalid, fmt::format("invalid value '{}'", shown)));
      got.assign(s.data(), s.size());
    } else {
      if (!numbers) numbers = Numbers(value);
      if (numbers->size() <= r.position) return std::unexpected(Fail(kInvalid, fmt::format("invalid value '{}'", shown)));
      // With "${number}/${number:[1-5]}" the value "8-9" does not match, so its numbers 8 and 9
      // are used: position 1 holds 9 and the range error is reported. For "8-3" the 3 is in range,
      // Checked succeeds and Format rejects the value at its pattern match.
      got = (*numbers)[r.position];
    }
    const double x = std::strtod(got.c_str(), nullptr);
    // Both bounds are inclusive.
    if (x < r.range.min || x > r.range.max) {
      return std::unexpected(
          Fail(kInvalid, fmt::format("invalid value '{}', schema defined as '{}'", shown,
                                     WorkingText(schema, out.built, r.position))));
    }
  }
  return out;
}

}  // namespace

// Fails on a bad schema or range, but a value that merely does not match still gets the pattern
// back, so success does not mean the value is valid.
Result<std::string> TemplateToRegex(std::string_view value, std::string_view schema) {
  auto checked = Checked(value, schema);
  if (!checked) return std::unexpected(checked.error());
  return checked->built.pattern;
}

Result<text::Value> Required(std::span<const text::Value> args) {
  if (auto e = WantArgs(args, "required")) return std::unexpected(e);
  const text::Value& v = args.front();
  // Tested before the cast so that a missing value reports as required rather than as a wrong
  // type.
  if (v.IsNull()) return std::unexpected(Fail(kRequired, "value is required"));
  auto d = GetTemplateData(v, "required");
  if (!d) return std::unexpected(d.error());
  if (ToString((*d)->InputValue).empty()) return std::unexpected(Fail(kRequired, "value is required"));
  // Returns the record rather than its text, so that readonly or format can still take it
  // afterwards.
  return v;
}

Result<text::Value> Readonly(std::span<const text::Value> args) {
  if (auto e = WantArgs(args, "readonly")) return std::unexpected(e);
  const text::Value& v = args.front();
  if (v.IsNull()) return v;
  auto d = GetTemplateData(v, "readonly");
  if (!d) return std::unexpected(d.error());
  // Only a change from one present value to another is refused: a first value or a missing input
  // passes.
  if ((*d)->InputValue.IsNull() || (*d)->SrcValue.IsNull()) return v;
  // Compares text forms, so values of different types that print alike count as equal.
  if (ToString((*d)->InputValue) == ToString((*d)->SrcValue)) return v;
  return std::unexpected(Fail(kReadOnly, "value is read only"));
}

// Takes the schema first and the record second. It returns the input's text, not the record, so
// required and readonly have to run before it. Fewer than two arguments come back as a list
// without any check.
Result<text::Value> Format(std::span<const text::Value> args) {
  if (args.size() < 2) return text::Value(text::List(args.begin(), args.end()));
  const std::string schema = ToString(args[0]);
  std::string input;
  // A null record is checked as empty input, so it passes only if the schema accepts an empty
  // string.
  if (!args[1].IsNull()) {
    auto d = GetTemplateData(args[1], "format");
    if (!d) return std::unexpected(d.error());
    input = ToString((*d)->InputValue);
  }
  auto checked = Checked(input, schema);
  if (!checked) return std::unexpected(checked.error());
  // PartialMatch adds no anchors of its own; the "^" and "$" come from AddPrefixSuffix.
  if (!SkipValidate(input, schema) && !RE2::PartialMatch(input, *checked->re)) {
    const std::string_view shown = HasPassword(schema) ? kMasked : std::string_view(input);
    return std::unexpected(Fail(kInvalid, fmt::format("invalid value '{}', schema defined as '{}'", shown, schema)));
  }
  return text::Value(input);
}

const text::FuncMap& Funcs() {
  // The keys are the names that templates call, so renaming one breaks templates that use it.
  static const text::FuncMap funcs = {{"required", Required}, {"format", Format}, {"readonly", Readonly}};
  return funcs;
}

// Each use defines a function whose pattern is compiled on its first call and then shared.
#define NERITH_TEMPLATE_PATTERN(Name, Text)  \
  const re2::RE2& Name() {                   \
    static const RE2 re(Text);               \
    return re;                               \
  }
// Rows built with fmt::format double their literal braces: "[{{]" becomes "[{]", and the lone "{}"
// takes the name.
NERITH_TEMPLATE_PATTERN(EscapedQuotePattern, R"(\\")")
NERITH_TEMPLATE_PATTERN(FieldStartPattern, R"(([{])([{])(\s*)([.])(.*?)([\||}]))")
NERITH_TEMPLATE_PATTERN(FieldActionPattern, R"(([{])([{])(\s*)([.])(.*?)([}])([}]))")
NERITH_TEMPLATE_PATTERN(TarvoActionPattern, fmt::format(R"(([{{])([{{])(\s*)([.]{})(.*?)([}}])([}}]))", "tarvo"))
NERITH_TEMPLATE_PATTERN(TarvoPathPattern, fmt::format(R"(([{{][{{])([\s]*)([.])({}.+?)([\s]*)([}}][}}]))", "tarvo"))
NERITH_TEMPLATE_PATTERN(TarvoAppPathPattern,
                        fmt::format(R"(([{{][{{])([\s]*)([.])({}.+?)([\s]*)([}}][}}]))", "tarvo.app"))
#undef NERITH_TEMPLATE_PATTERN

}  // namespace nerith::utils::tmpl
