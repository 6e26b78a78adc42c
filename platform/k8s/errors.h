// Field errors of admission rules and the status errors that carry them.
//
// A field error names a field by its path (names joined by dots, list and map
// positions in square brackets: spec.pools[0].start, spec.tags[team]), a
// type, the value shown and a detail. It prints as
//   <path>: <type text>[: <value>][: <detail>]
// where the types "Required value", "Forbidden", "Too long" and "Internal
// error" show no value and the others ("Invalid value", "Unsupported value",
// "Duplicate value", "Not found", "Too many") do. Texts are shown quoted,
// numbers and booleans plain, an absent value as null.
//
// Status errors are nerith::Error values whose kind is the status reason and
// whose code is the HTTP status; StatusOf() gives their full status.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::k8s {

class Object;

class FieldPath {
 public:
  FieldPath() = default;
  // "spec", or "spec.a.b" for FieldPath("spec", {"a", "b"}).
  explicit FieldPath(std::string_view root, std::initializer_list<std::string_view> more = {});
  FieldPath Child(std::string_view name) const;
  FieldPath Index(std::int64_t i) const;
  FieldPath Key(std::string_view key) const;
  const std::string& String() const { return text_; }
  friend bool operator==(const FieldPath&, const FieldPath&) = default;

 private:
  std::string text_;
};

enum class FieldErrorType { kNotFound, kRequired, kDuplicate, kInvalid, kNotSupported, kForbidden, kTooLong, kTooMany, kInternal };

// The value a field error shows, already rendered.
struct Shown {
  Shown(std::string_view s);  // quoted
  Shown(const char* s) : Shown(std::string_view(s)) {}
  Shown(const std::string& s) : Shown(std::string_view(s)) {}
  Shown(bool b) : text(b ? "true" : "false") {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Shown(T v) : text(std::to_string(v)) {}
  Shown(double v);
  // A value given by its text as it is (e.g. a record's literal form).
  static Shown Raw(std::string text);
  static Shown Null() { return Raw("null"); }
  std::string text;

 private:
  struct RawTag {};
  Shown(RawTag, std::string t) : text(std::move(t)) {}
};

struct FieldError {
  FieldErrorType type = FieldErrorType::kInvalid;
  std::string field;  // the path text
  std::string shown;  // the value shown ("" for types that show none)
  std::string detail;

  // "Invalid value", "Required value", ...
  std::string_view TypeText() const;
  // The status cause type: "FieldValueInvalid", "FieldValueRequired", ...
  std::string_view CauseType() const;
  // The text after the path: type text, value and detail.
  std::string Body() const;
  // "<path>: <body>".
  std::string Text() const;
  friend bool operator==(const FieldError&, const FieldError&) = default;
};

using FieldErrors = std::vector<FieldError>;

FieldError Required(const FieldPath& p, std::string detail = {});
FieldError Forbidden(const FieldPath& p, std::string detail = {});
FieldError Invalid(const FieldPath& p, const Shown& value, std::string detail = {});
FieldError Duplicate(const FieldPath& p, const Shown& value);
FieldError NotFound(const FieldPath& p, const Shown& value);
// Detail "supported values: " and the quoted values joined by ", ".
FieldError NotSupported(const FieldPath& p, const Shown& value, const std::vector<std::string>& valid);
FieldError TooLong(const FieldPath& p, std::string detail);
FieldError TooMany(const FieldPath& p, const Shown& value, std::string detail);
// The detail is the error's text.
FieldError InternalError(const FieldPath& p, const Error& err);

// The texts of the errors without repeats, in order of first occurrence: the
// one text alone, several as "[a, b]"; "" for none.
std::string AggregateText(const FieldErrors& errs);

// ---------------------------------------------------------------------------

struct GroupKind {
  std::string Group;
  std::string Kind;
  // "Kind.group", or the kind alone for the core group.
  std::string String() const { return Group.empty() ? Kind : Kind + "." + Group; }
};

struct StatusCause {
  std::string type;
  std::string message;
  std::string field;
  friend bool operator==(const StatusCause&, const StatusCause&) = default;
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::vector<StatusCause> causes;
  friend bool operator==(const StatusDetails&, const StatusDetails&) = default;
};

struct Status {
  std::string status = "Failure";
  std::string message;
  std::string reason;  // "Invalid", "BadRequest", "InternalError"
  int code = 0;
  std::optional<StatusDetails> details;
};

// 422 "Invalid": "<Kind.group> \"<name>\" is invalid: <aggregate>", with one
// cause per field error.
Error NewInvalid(const GroupKind& gk, std::string_view name, const FieldErrors& errs);
// 400 "BadRequest" with the message as given.
Error NewBadRequest(std::string message);
// 500 "InternalError": "Internal error occurred: <err>".
Error NewInternalError(const Error& err);

// The status of a status error (or of the nearest cause that is one).
const Status* StatusOf(const Error& e);

// The name of an object's type as messages show it for "%T": its package and
// kind ("v1alpha1.PodPreset"), or "<nil>" for none.
std::string TypeName(const Object* o);

// The refusal of an update handed an old object of another kind (or none):
// bad request "expected <expected> but got a <type name>", for example
// WrongKind("an AWSCluster", old).
Error WrongKind(std::string_view expected, const Object* got);

}  // namespace nerith::k8s
