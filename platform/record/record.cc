/*
 * Compares, tests and prints values through type-erased descriptors, so one recursive walk serves
 * scalars, containers and described records. The scalar descriptors are built here on first use;
 * IsEmpty and the text functions switch on the kind and follow the element type or the field
 * table. ValueText and FieldsToString call each other to print nested records, and FieldsToString
 * asks IsEmpty which members to skip. A value pointer must point at an object of exactly the type
 * its descriptor names, since the casts are unchecked.
 */
#include "platform/record/record.h"

#include <algorithm>

#include <fmt/format.h>

namespace nerith::record {

// Only the member selected by kind is compared, so leftovers in the others do not matter. Int 1
// and Float 1.0 are unequal because their kinds differ.
bool Any::operator==(const Any& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return b == o.b;
    case Kind::Int: return i == o.i;
    case Kind::Float: return f == o.f;
    case Kind::String: return s == o.s;
    case Kind::List: return list == o.list;
    case Kind::Map: return map == o.map;
  }
  return false;
}

namespace {

template <class T>
Type Scalar(Kind k, std::string name) {
  Type t;
  t.kind = k;
  t.name = std::move(name);
  // Captures nothing, so it converts to the plain function pointer that Type stores.
  t.reset = [](void* p) { *static_cast<T*>(p) = T{}; };
  return t;
}

}  // namespace

const Type& TypeFor<std::string>::Get() {
  // A function-local static is initialised once, even with concurrent callers, and keeps its
  // address, so other descriptors can hold pointers to it as their element type.
  static const Type t = Scalar<std::string>(Kind::Text, "string");
  return t;
}
const Type& TypeFor<bool>::Get() {
  static const Type t = Scalar<bool>(Kind::Flag, "bool");
  return t;
}
const Type& TypeFor<int64_t>::Get() {
  static const Type t = Scalar<int64_t>(Kind::Int, "int64");
  return t;
}
const Type& TypeFor<int32_t>::Get() {
  static const Type t = Scalar<int32_t>(Kind::Int32, "int32");
  return t;
}
const Type& TypeFor<uint64_t>::Get() {
  static const Type t = Scalar<uint64_t>(Kind::Uint, "uint64");
  return t;
}
const Type& TypeFor<Any>::Get() {
  static const Type t = Scalar<Any>(Kind::Any, "interface {}");
  return t;
}

bool IsEmpty(const Type& t, const void* v) {
  switch (t.kind) {
    case Kind::Text: return static_cast<const std::string*>(v)->empty();
    case Kind::Flag: return !*static_cast<const bool*>(v);
    case Kind::Int: return *static_cast<const int64_t*>(v) == 0;
    case Kind::Int32: return *static_cast<const int32_t*>(v) == 0;
    case Kind::Uint: return *static_cast<const uint64_t*>(v) == 0;
    // Only null is empty here: an Any holding 0, false or "" counts as a value.
    case Kind::Any: return static_cast<const Any*>(v)->kind == Any::Kind::Null;
    // Presence alone decides, so an optional that holds 0 or "" is not empty.
    case Kind::Optional: return !t.has(v);
    case Kind::List:
    case Kind::Map: return t.size(v) == 0;
    case Kind::Record:
      for (const auto& f : t.record->fields) {
        if (!IsEmpty(*f.type, f.cget(v))) return false;
      }
      return true;
  }
  return true;
}

namespace {

// Lists are joined by spaces and maps appear as key:value pairs in key order: a map with a = [1,
// true] gives "map[a:[1 true]]". Texts are neither quoted nor escaped.
std::string AnyText(const Any& a) {
  switch (a.kind) {
    case Any::Kind::Null: return "<nil>";
    case Any::Kind::Bool: return a.b ? "true" : "false";
    case Any::Kind::Int: return std::to_string(a.i);
    case Any::Kind::Float: return fmt::format("{}", a.f);
    case Any::Kind::String: return a.s;
    case Any::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < a.list.size(); ++i) {
        if (i) out += ' ';
        out += AnyText(a.list[i]);
      }
      return out + "]";
    }
    case Any::Kind::Map: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : a.map) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + AnyText(v);
      }
      return out + "]";
    }
  }
  return {};
}

// The default value form of one value inside a field-list text.
std::string ValueText(const Type& t, const void* v) {
  switch (t.kind) {
    case Kind::Text: return *static_cast<const std::string*>(v);
    case Kind::Flag: return *static_cast<const bool*>(v) ? "true" : "false";
    case Kind::Int: return std::to_string(*static_cast<const int64_t*>(v));
    case Kind::Int32: return std::to_string(*static_cast<const int32_t*>(v));
    case Kind::Uint: return std::to_string(*static_cast<const uint64_t*>(v));
    case Kind::Any: return AnyText(*static_cast<const Any*>(v));
    // The has test must come first, because value dereferences the optional.
    case Kind::Optional: return t.has(v) ? ValueText(*t.elem, t.value(v)) : "<nil>";
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0, n = t.size(v); i < n; ++i) {
        if (i) out += ' ';
        out += ValueText(*t.elem, t.at(v, i));
      }
      return out + "]";
    }
    case Kind::Map: {
      std::string out = "map[";
      bool first = true;
      t.for_each(v, [&](const std::string& k, const void* e) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + ValueText(*t.elem, e);
      });
      return out + "]";
    }
    case Kind::Record:
      // With own_form set, the two-argument call applies the record's omit list. Otherwise the
      // empty list is passed, so a nested record also prints the members that its own omit list
      // names.
      if (t.record->own_form) return FieldsToString(t, v);
      return FieldsToString(t, v, {});
  }
  return {};
}

}  // namespace

// Each printed member leaves ", " behind, which is trimmed before the closing brace: a Name of "a"
// builds "{ Name: a, ", then "{ Name: a", then "{ Name: a }". With nothing printed, or a type that
// is not a record, the result is "{ }".
std::string FieldsToString(const Type& t, const void* v, const std::vector<std::string_view>& omit) {
  std::string out = "{ ";
  if (t.kind == Kind::Record) {
    for (const auto& f : t.record->fields) {
      if (std::find(omit.begin(), omit.end(), f.member) != omit.end()) continue;
      const void* mv = f.cget(v);
      if (IsEmpty(*f.type, mv)) continue;
      fmt::format_to(std::back_inserter(out), "{}: {}, ", f.member, ValueText(*f.type, mv));
    }
  }
  while (!out.empty() && (out.back() == ',' || out.back() == ' ')) out.pop_back();
  return out + " }";
}

std::string FieldsToString(const Type& t, const void* v) {
  // Other kinds have no record table, so they must leave before t.record is dereferenced.
  if (t.kind != Kind::Record) return FieldsToString(t, v, {});
  return FieldsToString(t, v, t.record->omit_in_string);
}

}  // namespace nerith::record
