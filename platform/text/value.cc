/*
 * Builds, reads and compares values that carry a type tag beside their content. The tag decides
 * which member may be read, so constructors set both together and the accessors test it first.
 * Containers sit behind shared pointers to const.
 */
#include "platform/text/value.h"

#include "platform/text/format.h"

namespace nerith::text {

std::string Object::LiteralText() const { return TypeName() + "{" + Text() + "}"; }

std::optional<Value> Object::Field(std::string_view) const { return std::nullopt; }

Value::Value(List l) : type_(Type::List), ptr_(std::make_shared<const List>(std::move(l))) {}
Value::Value(Table t) : type_(Type::Table), ptr_(std::make_shared<const Table>(std::move(t))) {}
Value::Value(AnyTable t) : type_(Type::AnyTable), ptr_(std::make_shared<const AnyTable>(std::move(t))) {}
// A null pointer does not become an Object, so code that finds that tag can use o_ unchecked.
Value::Value(std::shared_ptr<const Object> o) {
  if (o) {
    type_ = Type::Object;
    o_ = std::move(o);
  }
}

// Changes the tag only and does not check v against the width of t. A t outside the signed range
// is ignored; the test needs Int to Int64 to be contiguous in the enum.
Value Value::SignedOf(Type t, std::int64_t v) {
  Value r(v);
  if (t >= Type::Int && t <= Type::Int64) r.type_ = t;
  return r;
}

Value Value::UnsignedOf(Type t, std::uint64_t v) {
  Value r(v);
  if (t >= Type::Uint && t <= Type::Uint64) r.type_ = t;
  return r;
}

const std::string& Value::AsString() const {
  static const std::string empty;
  return type_ == Type::String ? *s_ : empty;
}

// The tag check is what makes the cast valid. Another kind gives a static empty list, so a caller
// cannot tell it from a list without entries.
const List& Value::AsList() const {
  static const List empty;
  return type_ == Type::List ? *static_cast<const List*>(ptr_.get()) : empty;
}

const Table& Value::AsTable() const {
  static const Table empty;
  return type_ == Type::Table ? *static_cast<const Table*>(ptr_.get()) : empty;
}

const AnyTable& Value::AsAnyTable() const {
  static const AnyTable empty;
  return type_ == Type::AnyTable ? *static_cast<const AnyTable*>(ptr_.get()) : empty;
}

std::string Value::TypeName() const {
  switch (type_) {
    case Type::Null: return "<nil>";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Int8: return "int8";
    case Type::Int16: return "int16";
    case Type::Int32: return "int32";
    case Type::Int64: return "int64";
    case Type::Uint: return "uint";
    case Type::Uint8: return "uint8";
    case Type::Uint16: return "uint16";
    case Type::Uint32: return "uint32";
    case Type::Uint64: return "uint64";
    case Type::Float32: return "float32";
    case Type::Float64: return "float64";
    case Type::String: return "string";
    case Type::List: return "[]any";
    case Type::Table: return "map[string]any";
    case Type::AnyTable: return "map[any]any";
    case Type::Object: return o_->TypeName();
  }
  return "<nil>";
}

// Kinds must match first, so an int 1 and an int64 1 differ.
bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Type::Null: return true;
    case Type::Bool: return a.b_ == b.b_;
    case Type::Float32:
    case Type::Float64: return a.f_ == b.f_;
    case Type::String: return *a.s_ == *b.s_;
    case Type::List: return a.AsList() == b.AsList();
    case Type::Table: return a.AsTable() == b.AsTable();
    case Type::AnyTable: return a.AsAnyTable() == b.AsAnyTable();
    // Objects are equal only when they are the same instance; their content is not compared.
    case Type::Object: return a.o_ == b.o_;
    // Only the integer kinds are left here, and their signedness picks the member to compare.
    default: return a.IsSigned() ? a.i_ == b.i_ : a.u_ == b.u_;
  }
}

}  // namespace nerith::text
