// Byte-exact JSON writing and lenient reading.
//
// The encoding is the one that stored files and peers of this program rely on:
//  - strings: '"' and '\' escaped; control characters as \n, \r, \t or \u00xx;
//    '<', '>', '&' as \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and
//    \u2029; every byte that is not part of valid UTF-8 as \ufffd;
//  - map keys in ascending byte order (std::map<std::string, T> gives that);
//  - floats in the shortest form that reads back to the same value, plain
//    unless the exponent is < -6 or >= 21 ("1e+21", "1e-7", "1.5e-7");
//    NaN and infinities cannot be written and make the writer fail;
//  - compact, or indented by two spaces per level with `"key": value`, and
//    "[]" / "{}" for empty containers.
//
// Reading keeps every object member in input order, duplicates included, so
// that a decoder can apply "last one wins" the way the keys appeared. Keys are
// matched exactly, else without regard to letter case (see FoldEqual). Strings
// with invalid UTF-8 or lone surrogate escapes read as U+FFFD.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors/error.h"

namespace nerith::json {

struct Member;

// A parsed JSON value. Numbers keep their literal text, so integers of any size
// and floats re-encode unchanged and are range-checked only when converted.
class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value String(std::string s);
  // `literal` must be a valid JSON number.
  static Value NumberLiteral(std::string literal);
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  bool AsBool() const { return bool_; }
  // String content, or the literal text of a number.
  const std::string& Text() const { return text_; }
  std::string& MutableText() { return text_; }
  const std::vector<Value>& Items() const { return items_; }
  std::vector<Value>& MutableItems() { return items_; }
  // Object members in input order, duplicates kept.
  const std::vector<Member>& Members() const { return members_; }
  std::vector<Member>& MutableMembers() { return members_; }

  // Object lookup as a decoder fills a field: members match `key` exactly or
  // without regard to case, and the last matching member wins (as when each
  // member in turn is stored into the field). nullptr when absent.
  const Value* Find(std::string_view key) const;

  // Deep equality. Objects compare as maps (last duplicate wins, order
  // ignored); numbers compare by literal text.
  friend bool operator==(const Value& a, const Value& b);

  // "null", "bool", "number", "string", "array", "object".
  std::string_view KindName() const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
};

// Name used in messages for a value's JSON kind.
std::string_view KindName(Value::Kind k);

// The value with every object's members in ascending byte order of their keys
// and duplicates resolved (the last one wins), recursively: the form in which a
// decoded map of any values is written back.
Value Canonical(Value v);

// Parses one complete JSON text (surrounding white space allowed). Nesting is
// limited to 10000 levels.
Result<Value> Parse(std::string_view text);

// Reads one JSON text step by step, so that a decoder can fill its own records
// as the members come instead of building a Value of the whole text first.
// Strings and values read exactly as Parse reads them, and nesting has the
// same limit. A step that fails leaves the reader useless; its message need
// not be Parse's (a decoder that must report Parse's failure parses again).
class Reader {
 public:
  explicit Reader(std::string_view text);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The first character of the next value (white space skipped), or '\0' at
  // the end of the text.
  char Peek();
  // Consume the opening bracket of an object or an array.
  Error BeginObject();
  Error BeginArray();
  // The key of the next member (its ':' consumed; the view lasts until the
  // next call), or none once the closing '}' is consumed.
  Result<std::optional<std::string_view>> NextMember();
  // true before the next item, false once the closing ']' is consumed.
  Result<bool> NextItem();
  // The next value, which must be a string, into `out` (replacing it).
  Error ReadString(std::string& out);
  // The next value, whole.
  Error ReadValue(Value& out);
  Error Skip();
  // Only white space is left.
  Error Finish();

 private:
  struct Impl;
  Error Open(char c);
  Result<bool> Next(char close);
  std::unique_ptr<Impl> impl_;
};

// Case-insensitive key comparison as used for field matching: ASCII letters
// fold, and so do U+017F (long s) with "s" and U+212A (Kelvin sign) with "k".
bool FoldEqual(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Conversions with range checks. `into` names the target in the failure text,
// e.g. "Go struct field V1Event.count of type int32" style: "field
// V1Event.count". Failures read "json: cannot unmarshal <kind> into <into> of
// type <type>".

Error TypeError(const Value& v, std::string_view into, std::string_view type);
Error TypeError(std::string_view what, std::string_view into, std::string_view type);

Result<std::int64_t> ToInt(const Value& v, int bits, std::string_view into = "value");
Result<std::uint64_t> ToUint(const Value& v, int bits, std::string_view into = "value");
Result<double> ToDouble(const Value& v, std::string_view into = "value");
Result<bool> ToBool(const Value& v, std::string_view into = "value");
Result<std::string> ToString(const Value& v, std::string_view into = "value");

// Shortest round-trip text of a finite double in the encoding above.
// Returns an error for NaN and infinities.
Result<std::string> FormatDouble(double d);
// Appends the quoted, escaped form of `s`.
void AppendQuoted(std::string& out, std::string_view s);

// ---------------------------------------------------------------------------
// Writer: appends JSON to a string, inserting separators and indentation.
// The first failure (a NaN or infinite float) sticks and is returned by
// error(); later calls still produce well-formed text.

class Writer;

// A type that knows how to write itself: `void WriteJson(json::Writer&) const`.
template <typename T>
concept SelfWriting = requires(const T& t, Writer& w) { t.WriteJson(w); };

class Writer {
 public:
  enum class Style { kCompact, kIndented };
  explicit Writer(Style style = Style::kCompact, std::string* out = nullptr);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Null();
  void Bool(bool b);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void String(std::string_view s);
  // A parsed value, written as read (objects: members in stored order).
  void WriteValue(const Value& v);
  // Pre-encoded compact JSON inserted as one value (not re-indented).
  void Raw(std::string_view json);

  // Generic values: scalars, optionals (null when absent), vectors, maps with
  // text keys, json::Value and self-writing types.
  template <typename T>
  void Write(const T& v);

  void SetError(Error e) {
    if (!error_) error_ = std::move(e);
  }
  const Error& error() const { return error_; }
  std::string& str() { return *out_; }
  // The text, or the first failure.
  Result<std::string> Take();

 private:
  void BeforeValue();
  void Newline();

  std::string own_;
  std::string* out_;
  Style style_;
  Error error_;
  // One entry per open container: true while it has no element yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
void Writer::Write(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    Double(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    WriteValue(v);
  } else if constexpr (SelfWriting<T>) {
    v.WriteJson(*this);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      Write(*v);
    } else {
      Null();
    }
  } else if constexpr (IsVector<T>::value) {
    BeginArray();
    for (const auto& e : v) Write(e);
    EndArray();
  } else if constexpr (IsMap<T>::value) {
    BeginObject();
    for (const auto& [k, e] : v) {
      Key(k);
      Write(e);
    }
    EndObject();
  } else {
    static_assert(sizeof(T) == 0, "json::Writer cannot write this type");
  }
}

// Go's omit-when-empty rule: "", 0, false, an absent optional, a null value,
// an empty list or map. A present optional is never empty; records are never
// empty.
template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(v).empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else {
    return false;
  }
}

// Writes one object; the object is opened by the constructor and closed by
// End() (or the destructor).
//
//   json::Writer w(json::Writer::Style::kIndented);
//   json::ObjectWriter(w).Field("name", name).FieldOmitEmpty("tags", tags).End();
class ObjectWriter {
 public:
  explicit ObjectWriter(Writer& w) : w_(w) { w_.BeginObject(); }
  ~ObjectWriter() { End(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <typename T>
  ObjectWriter& Field(std::string_view key, const T& v) {
    w_.Key(key);
    w_.Write(v);
    return *this;
  }
  template <typename T>
  ObjectWriter& FieldOmitEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) Field(key, v);
    return *this;
  }
  Writer& writer() { return w_; }
  void End() {
    if (!done_) {
      done_ = true;
      w_.EndObject();
    }
  }

 private:
  Writer& w_;
  bool done_ = false;
};

// Compact / indented text of a value (any type Writer::Write accepts).
template <typename T>
Result<std::string> Marshal(const T& v) {
  Writer w;
  w.Write(v);
  return w.Take();
}
template <typename T>
Result<std::string> MarshalIndent(const T& v) {
  Writer w(Writer::Style::kIndented);
  w.Write(v);
  return w.Take();
}

// ---------------------------------------------------------------------------
// Reading hand-written records.
//
// Get() applies the field matching rule: a member matches exactly or without
// regard to case, and among several members for one field the last one wins.
// (Like a decoder that knows only this one key: where a record has two keys
// that differ only in case, look the exact one up with Value::Members.) The typed Read
// calls follow the null rule: null leaves a value held directly unchanged and
// resets an optional to absent; an absent key leaves the target unchanged.
// Integers are range-checked for the target type.
class ObjectReader;

// A type that knows how to read itself: `Error ReadJson(const json::Value&)`.
template <typename T>
concept SelfReading = requires(T& t, const Value& v) {
  { t.ReadJson(v) } -> std::same_as<Error>;
};

// Reads `v` into `out` following the rules above; `into` names the target.
template <typename T>
Error ReadInto(const Value& v, T& out, std::string_view into = "value");

class ObjectReader {
 public:
  // `v` must outlive the reader. Fails when it is not an object.
  static Result<ObjectReader> Of(const Value& v, std::string_view record = "value");

  // The member for `key` (see above), or nullptr.
  const Value* Get(std::string_view key) const { return v_->Find(key); }
  const Value& value() const { return *v_; }

  template <typename T>
  Error Read(std::string_view key, T& out) const {
    const Value* m = Get(key);
    if (!m) return {};
    return ReadInto(*m, out, Into(key));
  }

 private:
  ObjectReader(const Value* v, std::string_view record) : v_(v), record_(record) {}
  std::string Into(std::string_view key) const;
  const Value* v_;
  std::string record_;
};

template <typename T>
Error ReadInto(const Value& v, T& out, std::string_view into) {
  if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    typename T::value_type tmp{};
    if (out) tmp = *out;
    if (Error e = ReadInto(v, tmp, into)) return e;
    out = std::move(tmp);
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else {
    if (v.IsNull()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
      auto r = ToBool(v, into);
      if (!r) return r.error();
      out = *r;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      auto r = ToInt(v, sizeof(T) * 8, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    } else if constexpr (std::is_integral_v<T>) {
      auto r = ToUint(v, sizeof(T) * 8, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    } else if constexpr (std::is_floating_point_v<T>) {
      auto r = ToDouble(v, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    } else if constexpr (std::is_same_v<T, std::string>) {
      auto r = ToString(v, into);
      if (!r) return r.error();
      out = std::move(*r);
    } else if constexpr (SelfReading<T>) {
      return out.ReadJson(v);
    } else if constexpr (IsVector<T>::value) {
      if (!v.IsArray()) return TypeError(v, into, "list");
      T tmp;
      tmp.resize(v.Items().size());
      for (std::size_t i = 0; i < tmp.size(); ++i) {
        if (Error e = ReadInto(v.Items()[i], tmp[i], into)) return e;
      }
      out = std::move(tmp);
    } else if constexpr (IsMap<T>::value) {
      if (!v.IsObject()) return TypeError(v, into, "map");
      for (const Member& m : v.Members()) {
        typename T::mapped_type slot{};
        if (Error e = ReadInto(m.value, slot, into)) return e;
        out[m.key] = std::move(slot);
      }
    } else {
      static_assert(sizeof(T) == 0, "json::ReadInto cannot read this type");
    }
    return {};
  }
}

// Parses `text` and reads it into `out` (see ReadInto). On failure `out` is
// left as it was.
template <typename T>
Error Unmarshal(std::string_view text, T& out) {
  auto v = Parse(text);
  if (!v) return v.error();
  T tmp = out;
  if (Error e = ReadInto(*v, tmp)) return e;
  out = std::move(tmp);
  return {};
}

}  // namespace nerith::json
