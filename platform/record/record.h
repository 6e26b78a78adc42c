// Declarative field tables for plain records.
//
// A record is a struct with value members. Its table lists, per member, the
// member name, its YAML and JSON keys, whether it is written also when empty,
// and the annotations of its published JSON schema. One table drives every
// generic consumer: the YAML reader and writer (platform/yaml), the schema
// generator (platform/schema) and the field-list text form (FieldsToString).
//
// A record type opts in by declaring, next to the struct,
//     const record::Type& Describe(const MyRecord*);
// (found by argument-dependent lookup) and defining it with MakeRecord.
// Scalars, std::optional, std::vector and std::map<std::string, X> are
// described generically.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nerith::record {

// A decoded value of any kind, as held by any-value maps.
struct Any {
  enum class Kind { Null, Bool, Int, Float, String, List, Map };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<Any> list;
  std::map<std::string, Any> map;

  bool operator==(const Any& o) const;
};

enum class Kind {
  Text,      // std::string (also text enumeration types)
  Flag,      // bool
  Int,       // int64_t
  Int32,     // int32_t
  Uint,      // uint64_t
  Any,       // record::Any
  Optional,  // std::optional<elem>
  List,      // std::vector<elem>
  Map,       // std::map<std::string, elem>
  Record,    // a described struct
};

struct Type;

struct Field {
  std::string_view member;  // the member's own name, e.g. "Domain"
  std::string_view yaml;    // YAML key; empty: not read or written in YAML
  std::string_view json;    // JSON key; empty: not part of the schema
  const Type* type = nullptr;
  void* (*get)(void*) = nullptr;
  const void* (*cget)(const void*) = nullptr;

  bool always = false;    // written also when empty
  bool embedded = false;  // its record's fields stand directly in the enclosing record
  bool required = false;  // schema: the key is required
  bool internal = false;  // schema: left out of published schemas
  bool is_private = false;

  // Schema annotations as declared (texts are converted by the generator).
  std::optional<std::string_view> title;
  std::optional<std::string_view> description;
  std::optional<std::string_view> default_value;
  std::optional<std::string_view> example;   // one value
  std::optional<std::string_view> examples;  // a JSON array
  std::optional<std::string_view> enum_values;  // a JSON array, or texts split at commas
  std::optional<std::string_view> pattern;

  Field& Title(std::string_view v) { title = v; return *this; }
  Field& Description(std::string_view v) { description = v; return *this; }
  Field& Default(std::string_view v) { default_value = v; return *this; }
  Field& Example(std::string_view v) { example = v; return *this; }
  Field& Examples(std::string_view v) { examples = v; return *this; }
  Field& Enum(std::string_view v) { enum_values = v; return *this; }
  Field& Pattern(std::string_view v) { pattern = v; return *this; }
  Field& Required() { required = true; return *this; }
  Field& Internal() { internal = true; return *this; }
  Field& Always() { always = true; return *this; }
  Field& Json(std::string_view k) { json = k; return *this; }
  Field& Yaml(std::string_view k) { yaml = k; return *this; }
  // Neither a YAML nor a JSON key: runtime state that reading leaves empty.
  Field& NotSerialised() { yaml = {}; json = {}; return *this; }
  Field& Embedded() { embedded = true; yaml = {}; json = {}; return *this; }
  Field& Private() { is_private = true; yaml = {}; json = {}; return *this; }
};

struct RecordInfo {
  std::vector<Field> fields;
  bool closed = false;  // the schema forbids keys the table does not list
  // Members left out of the field-list form; with own_form set, the record's
  // field-list form is also used where it is nested in another record.
  std::vector<std::string_view> omit_in_string;
  bool own_form = false;
};

// Type-erased operations on one C++ type. Pointers point at an object of it.
struct Type {
  Kind kind = Kind::Text;
  std::string name;  // for messages: "string", "int64", "domain.Site", "[]string" ...
  const Type* elem = nullptr;  // Optional, List, Map
  const RecordInfo* record = nullptr;

  void (*reset)(void*) = nullptr;  // assign the zero value

  // Optional
  bool (*has)(const void*) = nullptr;
  void* (*emplace)(void*) = nullptr;  // makes it present (keeping a held value) and returns it
  const void* (*value)(const void*) = nullptr;
  // List
  size_t (*size)(const void*) = nullptr;
  const void* (*at)(const void*, size_t) = nullptr;
  void* (*append)(void*) = nullptr;
  // Map (ascending key order)
  void (*for_each)(const void*, const std::function<void(const std::string&, const void*)>&) = nullptr;
  void* (*insert)(void*, const std::string&) = nullptr;
};

template <class T>
struct TypeFor;
template <class T>
const Type& TypeOf() {
  return TypeFor<T>::Get();
}

// True when the value counts as empty for the omit-when-empty rule: the
// empty text, 0, false, an absent optional, an empty list or map, null, or a
// record whose members are all empty.
bool IsEmpty(const Type& t, const void* v);

// ---- scalars ----
template <> struct TypeFor<std::string> { static const Type& Get(); };
template <> struct TypeFor<bool> { static const Type& Get(); };
template <> struct TypeFor<int64_t> { static const Type& Get(); };
template <> struct TypeFor<int32_t> { static const Type& Get(); };
template <> struct TypeFor<uint64_t> { static const Type& Get(); };
template <> struct TypeFor<Any> { static const Type& Get(); };

// ---- containers ----
template <class T>
struct TypeFor<std::optional<T>> {
  static const Type& Get() {
    static const Type t = [] {
      Type r;
      r.kind = Kind::Optional;
      r.elem = &TypeOf<T>();
      r.name = "*" + r.elem->name;
      r.reset = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); };
      r.has = [](const void* p) { return static_cast<const std::optional<T>*>(p)->has_value(); };
      r.emplace = [](void* p) -> void* {
        auto* o = static_cast<std::optional<T>*>(p);
        if (!o->has_value()) o->emplace();
        return &**o;
      };
      r.value = [](const void* p) -> const void* { return &**static_cast<const std::optional<T>*>(p); };
      return r;
    }();
    return t;
  }
};

template <class T>
struct TypeFor<std::vector<T>> {
  static const Type& Get() {
    static const Type t = [] {
      Type r;
      r.kind = Kind::List;
      r.elem = &TypeOf<T>();
      r.name = "[]" + r.elem->name;
      r.reset = [](void* p) { static_cast<std::vector<T>*>(p)->clear(); };
      r.size = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); };
      r.at = [](const void* p, size_t i) -> const void* { return &(*static_cast<const std::vector<T>*>(p))[i]; };
      r.append = [](void* p) -> void* { return &static_cast<std::vector<T>*>(p)->emplace_back(); };
      return r;
    }();
    return t;
  }
};

template <class T>
struct TypeFor<std::map<std::string, T>> {
  static const Type& Get() {
    static const Type t = [] {
      Type r;
      r.kind = Kind::Map;
      r.elem = &TypeOf<T>();
      r.name = "map[string]" + r.elem->name;
      r.reset = [](void* p) { static_cast<std::map<std::string, T>*>(p)->clear(); };
      r.size = [](const void* p) { return static_cast<const std::map<std::string, T>*>(p)->size(); };
      r.for_each = [](const void* p, const std::function<void(const std::string&, const void*)>& fn) {
        for (const auto& [k, v] : *static_cast<const std::map<std::string, T>*>(p)) fn(k, &v);
      };
      r.insert = [](void* p, const std::string& k) -> void* {
        auto& m = *static_cast<std::map<std::string, T>*>(p);
        return &(m[k] = T{});
      };
      return r;
    }();
    return t;
  }
};

// ---- records ----
template <class T>
struct TypeFor {
  static const Type& Get() { return Describe(static_cast<const T*>(nullptr)); }
};

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Member = T;
};

// One table row for member MP, read and written under `key` in YAML and JSON.
template <auto MP>
Field F(std::string_view member, std::string_view key) {
  using Tr = MemberTraits<decltype(MP)>;
  Field f;
  f.member = member;
  f.yaml = key;
  f.json = key;
  f.type = &TypeOf<typename Tr::Member>();
  f.get = [](void* o) -> void* { return &(static_cast<typename Tr::Class*>(o)->*MP); };
  f.cget = [](const void* o) -> const void* { return &(static_cast<const typename Tr::Class*>(o)->*MP); };
  return f;
}

struct RecordOptions {
  bool closed = false;
  std::vector<std::string_view> omit_in_string = {};
  bool own_form = false;
};

// Builds the descriptor of record T named `name` (e.g. "domain.Site").
template <class T>
Type MakeRecord(std::string name, RecordOptions opts, std::vector<Field> fields) {
  static_assert(std::is_default_constructible_v<T>);
  auto* info = new RecordInfo{std::move(fields), opts.closed, std::move(opts.omit_in_string), opts.own_form};
  Type t;
  t.kind = Kind::Record;
  t.name = std::move(name);
  t.record = info;
  t.reset = [](void* p) { *static_cast<T*>(p) = T{}; };
  return t;
}

// The field-list text form: "{ Name: value, Other: value }". Members named in
// the record's omit list and empty members are left out; a nested record with
// a form of its own is written with that form.
std::string FieldsToString(const Type& t, const void* v);
// The same with an explicit list of member names to leave out (the record's
// own omit list is not consulted at the top level).
std::string FieldsToString(const Type& t, const void* v, const std::vector<std::string_view>& omit);
template <class T>
std::string FieldsToString(const T& v) {
  return FieldsToString(TypeOf<T>(), &v);
}

}  // namespace nerith::record

// Table rows inside a Describe definition whose record type is aliased `Self`.
#define NERITH_FIELD(member, key) ::nerith::record::F<&Self::member>(#member, key)
