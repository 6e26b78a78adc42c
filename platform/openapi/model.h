// Runtime of the generated API models.
//
// The model interface
// -------------------
// A generated record model is a plain struct with value members, defaulted
// equality and a static descriptor table (ModelDesc). Members, by the type
// word of the description:
//   string / bool / int8 / int16 / int32 / int64     std::string, bool, std::int8_t, ...
//   uint8 / uint16 / uint32 / uint64 / float32 / float64
//   the same, nullable                                std::optional<...>
//   bytes (a byte string, base64 in JSON)             Bytes (absent allowed)
//   a named text type (enumeration or free text)      std::string
//   a record                                          Ptr<Record>        (absent allowed)
//   list of records                                   List<Ptr<Record>>  (elements may be absent)
//   list of any scalar, bytes or any value            List<std::string> / List<bool> / List<Bytes> / ...
//   list of lists or maps of those                    List<List<std::string>> / List<Map<...>>
//   map of those, of lists or maps of those, records  Map<std::string> / Map<json::Value> /
//                                                     Map<List<std::string>> / Map<Ptr<Record>>
//   any value (also a named any-value type)           json::Value (null = absent)
//   date-time                                         a custom scalar described by CustomOps (V1Time)
//   date-time, nullable                               std::optional<V1Time>
// Each model offers, inline, over this runtime:
//   Failure Validate(const Formats* = nullptr) const;
//   Result<std::string> MarshalBinary() const;     compact JSON
//   Error UnmarshalBinary(std::string_view);        NUL bytes trimmed; commit only on success
//   void WriteJson(json::Writer&) const;            inside other JSON (json::ObjectWriter)
//   Error ReadJson(const json::Value&);             a plain decode into the receiver (merges like Go)
//   static const ModelDesc& Descriptor();
//
// Writing: keys in field order; a "when set" field is left out when unset (a
// value held directly equal to its empty value; an absent optional, record,
// any value, list or map; an empty list or map); an "always" field is always
// written, absent values as null. Floats are written shortest; NaN and
// infinities fail. Strings use the escaping of platform/json.
//
// Reading: keys match fields exactly, else without regard to case; the last
// duplicate wins; unknown keys are ignored; null leaves a value held directly
// unchanged and makes an optional, record, list, map or any value absent;
// numbers are range-checked; a wrong JSON type fails the whole read.
//
// Validation: every field's checks in field order, each field giving at most
// one failure; all failures go into one composite (Failure). Nested records
// are validated when present and their composites pass up unchanged; single
// failures of named types, date-times and list elements take the field's key
// (and the element index) as prefix.
//
// Operation descriptions (a later generator output) use the same FieldDesc
// tables for their parameters and bodies.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "platform/json/json.h"
#include "platform/openapi/failure.h"
#include "platform/openapi/formats.h"
#include "platform/openapi/model_fwd.h"
#include "platform/openapi/ptr.h"

namespace nerith::openapi {

enum class Kind : std::uint8_t {
  kString,
  kBool,
  kInt8,
  kInt32,
  kInt64,
  kFloat64,
  kAny,
  kCustom,  // a scalar with its own JSON form (date-time)
  kRecord,
  kList,
  kMap,
  kInt16,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kBytes,  // a byte string, written as standard base64 text
};

// A list of allowed values, stored as the text of a JSON array and read once
// (LoadEnums at start-up, or on first use).
struct EnumList {
  const char* name;
  const char* json;
  mutable std::atomic<const std::vector<std::string>*> values{nullptr};
};
// The values of `list`; a list whose text cannot be read ends the program.
const std::vector<std::string>& EnumValues(const EnumList& list);
// Reads every list; returns the first reading failure.
Error LoadEnums(const EnumList* const* lists, std::size_t n);

struct Check {
  enum Type : std::uint8_t {
    kRequired,
    kEnum,
    kFormat,
    kUnique,
    kMin,
    kMax,
    kNested,
    kEntriesRequired,
  };
  Type type;
  // kEnum: also check the empty value; kMin/kMax: exclusive bound; kRequired
  // on an any value: a present false, 0 or "" fails too.
  bool flag = false;
  double bound = 0;
  const EnumList* list = nullptr;
  const char* format = nullptr;
};

// A scalar with its own JSON form and checks (the date-time value).
struct CustomOps {
  const char* type_name;
  // Reads a JSON value into the scalar; null is handled by the scalar itself.
  Error (*decode)(const json::Value& v, void* slot);
  void (*encode)(const void* slot, json::Writer& w);
  bool (*is_zero)(const void* slot);
  // The scalar's own check: a single failure without a name, or none.
  Failure (*validate)(const void* slot, const Formats& formats);
  // The scalar as text, for visitors.
  std::string (*text)(const void* slot);
  // A hash that follows the scalar's equality (equal values hash alike), for
  // the unique-items check.
  std::uint64_t (*hash)(const void* slot);
  // The nullable form (std::optional of the scalar): the value held, or
  // nullptr when absent; making it present (keeping a held value); absent.
  const void* (*opt_value)(const void* slot) = nullptr;
  void* (*opt_emplace)(void* slot) = nullptr;
  void (*opt_reset)(void* slot) = nullptr;
};

struct ModelDesc;

// Per-model operations generated from ptr_impl.h templates. The list and map
// entries are set only for models held in lists or maps.
struct ModelOps {
  void* (*make)() = nullptr;
  void (*destroy)(void*) = nullptr;
  bool (*equal)(const void*, const void*) = nullptr;
  bool (*is_empty)(const void*) = nullptr;
  void (*move_assign)(void* dst, void* src) = nullptr;
  std::size_t (*list_size)(const void*) = nullptr;
  void (*list_resize)(void*, std::size_t) = nullptr;
  void (*list_set_null)(void*) = nullptr;
  bool (*list_is_null)(const void*) = nullptr;
  PtrBase* (*list_at)(void*, std::size_t) = nullptr;
  std::size_t (*map_size)(const void*) = nullptr;
  bool (*map_is_null)(const void*) = nullptr;
  void (*map_set_null)(void*) = nullptr;
  void (*map_set_present)(void*) = nullptr;
  PtrBase* (*map_slot)(void*, const std::string&) = nullptr;
  void (*map_each)(const void*, void (*)(void*, const std::string&, const PtrBase&), void*) = nullptr;
};

struct FieldDesc {
  enum Flags : std::uint8_t {
    kNullable = 1,  // optional scalar
    kAlways = 2,    // written even when unset
    kSecret = 4,    // a credential: masked in dumps and logs
  };
  const char* key;
  std::uint32_t offset;
  Kind kind;
  // Element kind of a list or map. kList or kMap here is a nested list or map
  // whose own element kind is `elem2` (a scalar, bytes or any value).
  Kind elem;
  std::uint8_t flags;
  const ModelDesc* model;   // record, list or map of records
  const CustomOps* custom;  // kCustom
  const Check* checks;
  std::uint8_t n_checks;
  Kind elem2 = Kind::kString;

  bool nullable() const { return flags & kNullable; }
  bool always() const { return flags & kAlways; }
  bool secret() const { return flags & kSecret; }
};

struct ModelDesc {
  const char* name;
  const FieldDesc* fields;
  std::uint16_t n_fields;
  // Put in front of every failure name the model's own checks make ("spec.").
  const char* prefix;
  const ModelOps* ops;
};

// A named list type (a list of one record model).
struct ListTypeDesc {
  const char* name;
  const ModelDesc* elem;
  bool unique;
};

// --- operations over a descriptor -------------------------------------------

Failure Validate(const ModelDesc& d, const void* obj, const Formats* formats = nullptr);
// The single failure of one field's checks (a composite passed up from a
// nested record), or none.
Failure ValidateField(const ModelDesc& d, const void* obj, std::string_view key, const Formats* formats = nullptr);
// Validate of a list type.
Failure ValidateList(const ListTypeDesc& d, const void* list, const Formats* formats = nullptr);
// Validate of a named enumeration type: the value under an empty name.
Failure ValidateEnumType(const EnumList& list, std::string_view value);

void Encode(const ModelDesc& d, const void* obj, json::Writer& w);
Result<std::string> Marshal(const ModelDesc& d, const void* obj);
// Reads `v` into `obj` as a plain JSON reader does (Go's rules); on failure
// `obj` may be partly changed.
Error Decode(const ModelDesc& d, void* obj, const json::Value& v);
// Parses `text` and reads it into a fresh record that replaces `obj` only on
// success; NUL bytes at both ends are dropped first.
Error Unmarshal(const ModelDesc& d, void* obj, std::string_view text);

void EncodeList(const ListTypeDesc& d, const void* list, json::Writer& w);
Error DecodeList(const ListTypeDesc& d, void* list, const json::Value& v);

// Visits every text of a record, depth first in field order: text fields and
// nullable texts, elements of text lists, values of text maps, the texts inside
// any values, recursively through records, lists and maps. `path` is the
// dotted key path ("spec.clusterProfileTemplates.0.packs.1.values"); `secret`
// tells whether the text belongs to a field marked secret.
using TextVisitor = std::function<void(std::string_view path, std::string& text, bool secret)>;
void VisitTexts(const ModelDesc& d, void* obj, const TextVisitor& fn);

// The record's JSON with every secret text (and every value below a secret
// field) replaced by "********": the form for request dumps and logs.
Result<std::string> MarshalMasked(const ModelDesc& d, const void* obj);

// Writing an absent record gives an empty result and no failure.
template <typename T>
Result<std::string> MarshalBinary(const Ptr<T>& p) {
  if (!p) return std::string();
  return p->MarshalBinary();
}

}  // namespace nerith::openapi
