// A dynamically typed value: what message files decode into, what template
// data and template functions pass around, and what the value renderer
// (format.h) prints.
//
// A value is null, a boolean, a signed or unsigned integer of a given width,
// a 32- or 64-bit float, a text, a list, a table keyed by text, a table keyed
// by any value, or a record of a type of its own (Object). Every value knows
// the name of its type ("int", "uint8", "float64", "string", "[]any",
// "map[string]any", "map[any]any", or the record's own name), which "%T"
// prints. Values are immutable; copies share their lists and tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace nerith::text {

class Value;
using List = std::vector<Value>;
// Keys in ascending byte order, the order in which "%v" prints them.
using Table = std::map<std::string, Value, std::less<>>;
// A table whose keys may be of any type, in the order they were added.
using AnyTable = std::vector<std::pair<Value, Value>>;

// A record of a type of its own. Templates read its fields by name.
class Object {
 public:
  virtual ~Object() = default;
  // The type name "%T" prints, e.g. "template.TemplateData".
  virtual std::string TypeName() const = 0;
  // The default text form ("%v", "%s").
  virtual std::string Text() const = 0;
  // The literal-like form ("%#v"); by default the type name and the text in braces.
  virtual std::string LiteralText() const;
  // The field of that name; nullopt when the record has no such field.
  virtual std::optional<Value> Field(std::string_view name) const;
};

enum class Type {
  Null,
  Bool,
  Int,    // the native signed integer
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,   // the native unsigned integer
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  String,
  List,
  Table,
  AnyTable,
  Object,
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : type_(Type::Bool), b_(b) {}
  // Integers and floats take the type of their C++ width: int → "int",
  // std::int64_t → "int64", unsigned → "uint", std::uint8_t → "uint8", float →
  // "float32", double → "float64". char is not a number here.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T v) {
    if constexpr (std::is_signed_v<T>) {
      type_ = sizeof(T) == 1   ? Type::Int8
              : sizeof(T) == 2 ? Type::Int16
              : std::is_same_v<T, int> ? Type::Int
              : sizeof(T) == 4 ? Type::Int32
                               : Type::Int64;
      i_ = static_cast<std::int64_t>(v);
    } else {
      type_ = sizeof(T) == 1   ? Type::Uint8
              : sizeof(T) == 2 ? Type::Uint16
              : std::is_same_v<T, unsigned> ? Type::Uint
              : sizeof(T) == 4 ? Type::Uint32
                               : Type::Uint64;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  Value(float f) : type_(Type::Float32), f_(f) {}
  Value(double f) : type_(Type::Float64), f_(f) {}
  Value(const char* s) : type_(Type::String), s_(std::make_shared<const std::string>(s)) {}
  Value(std::string_view s) : type_(Type::String), s_(std::make_shared<const std::string>(s)) {}
  Value(std::string s) : type_(Type::String), s_(std::make_shared<const std::string>(std::move(s))) {}
  Value(List l);
  Value(Table t);
  Value(AnyTable t);
  Value(std::shared_ptr<const Object> o);
  template <typename T>
    requires(std::is_base_of_v<Object, T> && !std::is_same_v<T, const Object>)
  Value(std::shared_ptr<T> o) : Value(std::shared_ptr<const Object>(std::move(o))) {}

  // An integer of an explicit type (one of the integer types).
  static Value SignedOf(Type t, std::int64_t v);
  static Value UnsignedOf(Type t, std::uint64_t v);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsBool() const { return type_ == Type::Bool; }
  bool IsSigned() const { return type_ >= Type::Int && type_ <= Type::Int64; }
  bool IsUnsigned() const { return type_ >= Type::Uint && type_ <= Type::Uint64; }
  bool IsInteger() const { return IsSigned() || IsUnsigned(); }
  bool IsFloat() const { return type_ == Type::Float32 || type_ == Type::Float64; }
  bool IsString() const { return type_ == Type::String; }
  bool IsList() const { return type_ == Type::List; }
  bool IsTable() const { return type_ == Type::Table; }
  bool IsAnyTable() const { return type_ == Type::AnyTable; }
  bool IsObject() const { return type_ == Type::Object; }

  // The accessors expect the matching type; others give a zero value.
  bool AsBool() const { return type_ == Type::Bool && b_; }
  std::int64_t AsInt() const { return IsSigned() ? i_ : 0; }
  std::uint64_t AsUint() const { return IsUnsigned() ? u_ : 0; }
  double AsFloat() const { return IsFloat() ? f_ : 0; }
  const std::string& AsString() const;
  const List& AsList() const;
  const Table& AsTable() const;
  const AnyTable& AsAnyTable() const;
  // nullptr unless the value is a record.
  const Object* AsObject() const { return type_ == Type::Object ? o_.get() : nullptr; }

  // The type name "%T" prints; "<nil>" for null.
  std::string TypeName() const;

  // Deep equality: same type and equal contents (records: the same record).
  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::Null;
  bool b_ = false;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    double f_ = 0;
  };
  std::shared_ptr<const std::string> s_;
  std::shared_ptr<const void> ptr_;  // List, Table or AnyTable
  std::shared_ptr<const Object> o_;
};

}  // namespace nerith::text
