/*
 * Builds validation failures and holds the basic checks that produce them. A Failure is a pointer
 * to shared, constant data, and a null pointer means that the rule holds; each check therefore
 * returns an empty Failure or one made by Failure::Single. Checks write messages that begin with
 * the name they were given, which lets Prefixed put a longer path in front later by extending name
 * and message alike. Composite gathers several failures, and the conversion to Error flattens the
 * whole tree into one text.
 */
#include "platform/openapi/failure.h"

#include <cmath>

#include "platform/json/json.h"
#include "platform/openapi/formats.h"

namespace nerith::openapi {

namespace {
// The accessors return references, so an empty Failure needs lasting objects to refer to.
const std::string kEmpty;
const std::vector<std::string> kNoValues;
const std::vector<Failure> kNoEntries;

// Writes numbers as the JSON code does. A value for which FormatDouble gives no result is still
// shown, through fmt.
std::string Number(double v) {
  auto s = json::FormatDouble(v);
  return s ? *s : fmt::format("{}", v);
}
}  // namespace

// The data is filled in here and is constant from then on, so copies of the Failure can share it.
Failure Failure::Single(int code, std::string name, std::string in, std::string message, std::string value,
                        std::vector<std::string> values) {
  auto d = std::make_shared<Data>();
  d->code = code;
  d->name = std::move(name);
  d->in = std::move(in);
  d->message = std::move(message);
  d->value = std::move(value);
  d->values = std::move(values);
  return Failure(std::move(d));
}

// Empty entries are dropped first, so a caller can pass on results unchecked; when nothing remains
// the result is itself empty. A single remaining entry still gets a composite around it.
Failure Failure::Composite(std::vector<Failure> entries) {
  std::vector<Failure> kept;
  for (auto& e : entries) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  auto d = std::make_shared<Data>();
  d->composite = true;
  d->code = kCompositeCode;
  d->message = "validation failure list";
  d->entries = std::move(kept);
  return Failure(std::move(d));
}

bool Failure::IsComposite() const { return d_ && d_->composite; }
int Failure::Code() const { return d_ ? d_->code : 0; }
const std::string& Failure::Name() const { return d_ ? d_->name : kEmpty; }
const std::string& Failure::In() const { return d_ ? d_->in : kEmpty; }
const std::string& Failure::Message() const { return d_ ? d_->message : kEmpty; }
const std::string& Failure::Value() const { return d_ ? d_->value : kEmpty; }
const std::vector<std::string>& Failure::Values() const { return d_ ? d_->values : kNoValues; }
const std::vector<Failure>& Failure::Entries() const { return d_ ? d_->entries : kNoEntries; }

// Recurses through nested composites. Two entries "a" and "b" give "validation failure list:",
// then "a" and "b" on lines of their own, without indentation.
std::string Failure::Text() const {
  if (!d_) return {};
  if (!d_->composite) return d_->message;
  std::string out = d_->message + ":";
  for (const Failure& e : d_->entries) {
    out += '\n';
    out += e.Text();
  }
  return out;
}

// Works on a copy, since other Failures may share the data. With the prefix "spec", a nameless "
// in body is required" becomes "spec in body is required", while "name in body is required"
// becomes "spec.name in body is required".
Failure Failure::Prefixed(std::string_view p) const {
  if (!d_ || d_->composite || p.empty()) return *this;
  auto d = std::make_shared<Data>(*d_);
  if (d->name.empty()) {
    d->name = std::string(p);
    d->message = std::string(p) + d->message;
  } else {
    d->name = fmt::format("{}.{}", p, d->name);
    d->message = fmt::format("{}.{}", p, d->message);
  }
  return Failure(std::move(d));
}

// An empty Failure becomes an empty Error, so a check's result can be returned directly where an
// Error is expected.
Failure::operator Error() const {
  if (!d_) return {};
  return Error::New(Text(), std::string(kValidationKind), d_->code);
}

Failure Required(std::string_view name, std::string_view in, bool present) {
  if (present) return {};
  return Failure::Single(kRequiredCode, std::string(name), std::string(in),
                         fmt::format("{} in {} is required", name, in));
}

// The failure carries the refused value and the whole allowed list. An empty list allows nothing,
// so every value then fails.
Failure EnumOf(std::string_view name, std::string_view in, std::string_view value,
               const std::vector<std::string>& allowed, bool case_sensitive) {
  for (const std::string& a : allowed) {
    if (case_sensitive ? a == value : json::FoldEqual(a, value)) return {};
  }
  std::string list;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (i) list += ' ';
    list += allowed[i];
  }
  return Failure::Single(kEnumCode, std::string(name), std::string(in),
                         fmt::format("{} in {} should be one of [{}]", name, in, list), std::string(value), allowed);
}

Failure DuplicateItems(std::string_view name, std::string_view in) {
  return Failure::Single(kUniqueCode, std::string(name), std::string(in),
                         fmt::format("{} in {} shouldn't contain duplicates", name, in));
}

namespace {

// -1, 0 or 1 as the whole number `v` lies below, at or above `b`, exactly.
int CompareWhole(__int128 v, double b) {
  constexpr double kFar = 0x1p100;  // beyond every 64-bit value, and exact in 128 bits
  // NaN compares as equal, so an inclusive bound of NaN passes and an exclusive one fails.
  if (std::isnan(b)) return 0;
  if (b >= kFar) return -1;
  if (b <= -kFar) return 1;
  // With b = 2.5 the floor is 2: v = 3 lies above, and v = 2 equals the floor but still lies below
  // b, hence -1. For b = -2.5 the floor is -3, and v = -3 gives -1 as well. The range tests above
  // keep the conversion to 128 bits defined.
  const double floor = std::floor(b);
  const auto whole = static_cast<__int128>(floor);
  if (v != whole) return v < whole ? -1 : 1;
  return floor == b ? 0 : -1;
}

// Shared by the four whole-number checks. The 128-bit parameter takes signed and unsigned 64-bit
// values without loss, and the caller passes the value's text because it is made from the original
// type. A minimum of 5 accepts 5 unless it is exclusive, which needs 6.
Failure WholeBound(bool is_min, std::string_view name, std::string_view in, __int128 v, std::string value, double bound,
                   bool exclusive) {
  const int c = CompareWhole(v, bound);
  if (is_min ? (exclusive ? c > 0 : c >= 0) : (exclusive ? c < 0 : c <= 0)) return {};
  return Failure::Single(is_min ? kMinCode : kMaxCode, std::string(name), std::string(in),
                         fmt::format("{} in {} should be {} than {}{}", name, in, is_min ? "greater" : "less",
                                     exclusive ? "" : "or equal to ", Number(bound)),
                         std::move(value));
}

}  // namespace

Failure MinimumInt(std::string_view name, std::string_view in, std::int64_t v, double min, bool exclusive) {
  return WholeBound(true, name, in, v, std::to_string(v), min, exclusive);
}

Failure MinimumInt(std::string_view name, std::string_view in, std::uint64_t v, double min, bool exclusive) {
  return WholeBound(true, name, in, v, std::to_string(v), min, exclusive);
}

Failure MaximumInt(std::string_view name, std::string_view in, std::int64_t v, double max, bool exclusive) {
  return WholeBound(false, name, in, v, std::to_string(v), max, exclusive);
}

Failure MaximumInt(std::string_view name, std::string_view in, std::uint64_t v, double max, bool exclusive) {
  return WholeBound(false, name, in, v, std::to_string(v), max, exclusive);
}

Failure Minimum(std::string_view name, std::string_view in, double v, double min, bool exclusive) {
  // The test asks whether the rule holds rather than whether it is broken, so a NaN value fails:
  // every such comparison with NaN is false.
  if (exclusive ? v > min : v >= min) return {};
  return Failure::Single(kMinCode, std::string(name), std::string(in),
                         fmt::format("{} in {} should be greater than {}{}", name, in, exclusive ? "" : "or equal to ",
                                     Number(min)),
                         Number(v));
}

Failure Maximum(std::string_view name, std::string_view in, double v, double max, bool exclusive) {
  if (exclusive ? v < max : v <= max) return {};
  return Failure::Single(kMaxCode, std::string(name), std::string(in),
                         fmt::format("{} in {} should be less than {}{}", name, in, exclusive ? "" : "or equal to ",
                                     Number(max)),
                         Number(v));
}

Failure FormatOf(std::string_view name, std::string_view in, std::string_view format, std::string_view value,
                 const Formats* formats) {
  const Formats& f = formats ? *formats : DefaultFormats();
  Formats::Checker c = f.Lookup(format);
  // An unknown format is reported as a failure, not skipped, so a misspelled name in a model does
  // not pass unnoticed.
  if (!c) {
    return Failure::Single(kInvalidTypeCode, std::string(name), std::string(in),
                           fmt::format("{} is an invalid type name", format), std::string(value));
  }
  if (c(value)) return {};
  std::string quoted;
  json::AppendQuoted(quoted, value);
  return Failure::Single(kInvalidTypeCode, std::string(name), std::string(in),
                         fmt::format("{} in {} must be of type {}: {}", name, in, format, quoted), std::string(value));
}

}  // namespace nerith::openapi
