/*
 * Builds dotted field paths, turns validation failures on those paths into FieldError records, and
 * wraps the outcome in an Error that carries a Status. The small constructors such as Required and
 * Invalid go through Make, while Body and Text render the record later. NewInvalid gathers such
 * records into one 422 Status; the other New functions fill a Status directly. FromStatus attaches
 * that Status as the error's detail, where StatusOf finds it again.
 */
#include "platform/k8s/errors.h"

#include <fmt/format.h>

#include <set>

#include "platform/k8s/runtime.h"
#include "platform/text/quote.h"

namespace nerith::k8s {

// Expects a non-empty root, since each further name gets a dot in front: "spec" with {"a", "b"}
// gives "spec.a.b".
FieldPath::FieldPath(std::string_view root, std::initializer_list<std::string_view> more) : text_(root) {
  for (auto m : more) {
    text_ += '.';
    text_ += m;
  }
}

FieldPath FieldPath::Child(std::string_view name) const {
  FieldPath p = *this;
  // An empty path takes the name alone, so that the text doesn't start with a dot.
  if (!p.text_.empty()) p.text_ += '.';
  p.text_ += name;
  return p;
}

FieldPath FieldPath::Index(std::int64_t i) const {
  FieldPath p = *this;
  p.text_ += fmt::format("[{}]", i);
  return p;
}

// The key goes between the brackets as it is, without quoting or escaping.
FieldPath FieldPath::Key(std::string_view key) const {
  FieldPath p = *this;
  p.text_ += fmt::format("[{}]", key);
  return p;
}

Shown::Shown(std::string_view s) : text(text::Quote(s)) {}
Shown::Shown(double v) : text(fmt::format("{}", v)) {}
Shown Shown::Raw(std::string t) { return Shown(RawTag{}, std::move(t)); }

namespace {

// Both Make and Body ask this, so a type that returns false neither stores a value nor prints one.
// A new enumerator shows its value unless it is listed here.
bool ShowsValue(FieldErrorType t) {
  switch (t) {
    case FieldErrorType::kRequired:
    case FieldErrorType::kForbidden:
    case FieldErrorType::kTooLong:
    case FieldErrorType::kInternal:
      return false;
    default:
      return true;
  }
}

FieldError Make(FieldErrorType t, const FieldPath& p, std::string shown, std::string detail) {
  return FieldError{t, p.String(), ShowsValue(t) ? std::move(shown) : std::string(), std::move(detail)};
}

}  // namespace

std::string_view FieldError::TypeText() const {
  switch (type) {
    case FieldErrorType::kNotFound: return "Not found";
    case FieldErrorType::kRequired: return "Required value";
    case FieldErrorType::kDuplicate: return "Duplicate value";
    case FieldErrorType::kInvalid: return "Invalid value";
    case FieldErrorType::kNotSupported: return "Unsupported value";
    case FieldErrorType::kForbidden: return "Forbidden";
    case FieldErrorType::kTooLong: return "Too long";
    case FieldErrorType::kTooMany: return "Too many";
    case FieldErrorType::kInternal: return "Internal error";
  }
  // Reached only when type holds none of the enumerators; without a default label, compilers can
  // warn about a missing case.
  return "";
}

std::string_view FieldError::CauseType() const {
  switch (type) {
    case FieldErrorType::kNotFound: return "FieldValueNotFound";
    case FieldErrorType::kRequired: return "FieldValueRequired";
    case FieldErrorType::kDuplicate: return "FieldValueDuplicate";
    case FieldErrorType::kInvalid: return "FieldValueInvalid";
    case FieldErrorType::kNotSupported: return "FieldValueNotSupported";
    case FieldErrorType::kForbidden: return "FieldValueForbidden";
    case FieldErrorType::kTooLong: return "FieldValueTooLong";
    case FieldErrorType::kTooMany: return "FieldValueTooMany";
    case FieldErrorType::kInternal: return "InternalError";
  }
  return "";
}

// Leaves the field out, because NewInvalid stores it separately in each cause; Text puts it in
// front. Invalid on "spec.x" with the number 1.5 and detail "bad" has the body "Invalid value:
// 1.5: bad".
std::string FieldError::Body() const {
  std::string s(TypeText());
  if (ShowsValue(type)) s += ": " + shown;
  if (!detail.empty()) s += ": " + detail;
  return s;
}

std::string FieldError::Text() const { return field + ": " + Body(); }

FieldError Required(const FieldPath& p, std::string detail) {
  return Make(FieldErrorType::kRequired, p, "", std::move(detail));
}
FieldError Forbidden(const FieldPath& p, std::string detail) {
  return Make(FieldErrorType::kForbidden, p, "", std::move(detail));
}
FieldError Invalid(const FieldPath& p, const Shown& value, std::string detail) {
  return Make(FieldErrorType::kInvalid, p, value.text, std::move(detail));
}
FieldError Duplicate(const FieldPath& p, const Shown& value) {
  return Make(FieldErrorType::kDuplicate, p, value.text, "");
}
FieldError NotFound(const FieldPath& p, const Shown& value) {
  return Make(FieldErrorType::kNotFound, p, value.text, "");
}
FieldError NotSupported(const FieldPath& p, const Shown& value, const std::vector<std::string>& valid) {
  std::string detail;
  // With no valid values the detail stays empty, and Body then drops that part.
  if (!valid.empty()) {
    detail = "supported values: ";
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (i) detail += ", ";
      detail += text::Quote(valid[i]);
    }
  }
  return Make(FieldErrorType::kNotSupported, p, value.text, std::move(detail));
}
FieldError TooLong(const FieldPath& p, std::string detail) {
  return Make(FieldErrorType::kTooLong, p, "", std::move(detail));
}
FieldError TooMany(const FieldPath& p, const Shown& value, std::string detail) {
  return Make(FieldErrorType::kTooMany, p, value.text, std::move(detail));
}
// Keeps only the message of err; its reason, code and detail are not carried over.
FieldError InternalError(const FieldPath& p, const Error& err) {
  return Make(FieldErrorType::kInternal, p, "", err.Message());
}

// Drops repeated texts and keeps the order of first appearance. Texts a, b, a give "[a, b]"; a, a
// gives plain "a" without brackets.
std::string AggregateText(const FieldErrors& errs) {
  std::vector<std::string> texts;
  std::set<std::string> seen;
  for (const auto& e : errs) {
    std::string t = e.Text();
    // insert copies t into the set, so t can still be moved into the list.
    if (seen.insert(t).second) texts.push_back(std::move(t));
  }
  if (texts.empty()) return "";
  if (texts.size() == 1) return texts[0];
  return "[" + fmt::format("{}", fmt::join(texts, ", ")) + "]";
}

namespace {

Error FromStatus(Status s) {
  // Copied out first, because the whole Status is moved into the detail while the Error needs
  // these fields too.
  std::string message = s.message, reason = s.reason;
  int code = s.code;
  return Error::New(std::move(message), std::move(reason), code).WithDetail(std::move(s));
}

}  // namespace

Error NewInvalid(const GroupKind& gk, std::string_view name, const FieldErrors& errs) {
  Status s;
  s.code = 422;
  s.reason = "Invalid";
  StatusDetails d{std::string(name), gk.Group, gk.Kind, {}};
  // Every error becomes a cause, repeats included, although AggregateText lists equal texts once
  // in the message.
  for (const auto& e : errs) d.causes.push_back({std::string(e.CauseType()), e.Body(), e.field});
  s.details = std::move(d);
  s.message = fmt::format("{} {} is invalid", gk.String(), text::Quote(name));
  if (!errs.empty()) s.message += ": " + AggregateText(errs);
  return FromStatus(std::move(s));
}

Error NewBadRequest(std::string message) {
  Status s;
  s.code = 400;
  s.reason = "BadRequest";
  s.message = std::move(message);
  return FromStatus(std::move(s));
}

Error NewInternalError(const Error& err) {
  Status s;
  s.code = 500;
  s.reason = "InternalError";
  s.message = fmt::format("Internal error occurred: {}", err);
  // The single cause has only a message, with type and field empty; an unset err reads "<nil>"
  // there.
  s.details = StatusDetails{{}, {}, {}, {StatusCause{"", std::string(err ? err.Message() : "<nil>"), ""}}};
  return FromStatus(std::move(s));
}

const Status* StatusOf(const Error& e) { return e.Detail<Status>(); }

// Accepts null, so WrongKind can report a missing object as "<nil>".
std::string TypeName(const Object* o) { return o ? std::string(o->TypeName()) : "<nil>"; }

Error WrongKind(std::string_view expected, const Object* got) {
  return NewBadRequest(fmt::format("expected {} but got a {}", expected, TypeName(got)));
}

}  // namespace nerith::k8s
