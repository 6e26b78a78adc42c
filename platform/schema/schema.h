// JSON Schema (draft 7 vocabulary): generation from record tables and
// validation of documents.
//
// The generator writes every nested record in place (no references), and
// each schema object carries only these keywords, in this order when present:
// title, description, default, examples, minimum, pattern, items, required,
// additionalProperties, properties, enum, type. Property keys are written in
// ascending byte order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/record/record.h"

namespace nerith::schema {

// An owning pointer that copies deeply.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  explicit operator bool() const { return static_cast<bool>(p_); }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  bool operator==(const Box& o) const { return (!p_ && !o.p_) || (p_ && o.p_ && *p_ == *o.p_); }

 private:
  std::unique_ptr<T> p_;
};

// One schema object. Values of default, examples and enum are JSON texts.
struct Schema {
  // A boolean schema (true accepts everything, false nothing) instead of an
  // object; the other members are then unused.
  std::optional<bool> boolean;

  std::string ref;  // "$ref"; the generator never sets it
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> default_value;
  std::optional<std::vector<std::string>> examples;
  std::optional<double> minimum;
  std::optional<std::string> pattern;
  Box<Schema> items;
  std::vector<std::string> required;
  // Absent, a boolean schema (false closes the object), or the schema of the
  // values of a map.
  Box<Schema> additional_properties;
  std::map<std::string, Schema> properties;
  std::vector<std::string> enum_values;
  std::vector<std::string> type;  // one name is written as a text, several as a list
  std::map<std::string, Schema> definitions;

  bool operator==(const Schema&) const = default;
};

struct ReflectOptions {
  // Called for each member that has a JSON key; false leaves it out (after
  // its key was added to the record's required list).
  std::function<bool(const record::Field&)> keep;
};

// The schema of a described type.
Result<Schema> Reflect(const record::Type& type, const ReflectOptions& opts = {});

// JSON text of a schema: compact, or indented by two blanks per level.
Result<std::string> Marshal(const Schema& s, bool indented = false);

// ---- validation ----

struct Violation {
  std::string field;        // "zorvik.installationMode", "(root)" for the document
  std::string keyword;      // "type", "required", ...
  std::string description;  // "Invalid type. Expected: string, given: integer"
  std::string String() const { return field + ": " + description; }
  bool operator==(const Violation&) const = default;
};

// Checks the JSON document against the JSON schema. Supported keywords:
// type (names and lists of names), properties, additionalProperties (a
// boolean or a schema), required, items (one schema), enum, pattern (an
// unanchored search) and minimum; others are ignored. Violations come
// depth-first, object keys in ascending order. An error means the schema or
// the document could not be read.
Result<std::vector<Violation>> Validate(std::string_view schema_json, std::string_view document_json);

}  // namespace nerith::schema
