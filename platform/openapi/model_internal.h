// The internals of the model runtime that several of its units share: the
// value codecs (one per C++ type of a field that holds no record), the
// dispatch from a field's kinds to that type, and the entry points that one
// concern takes from another. Private to platform/openapi; never included by
// a public header (the generated models include model.h only).
//
// The runtime's units, one concern each (the value codecs, templates, are here):
//   model_unset.cc      whether a field is unset ("when set" omission, empty values)
//   model_write.cc      writing records as JSON (Encode, Marshal, MarshalMasked, EncodeList)
//   model_read.cc       reading records from a parsed JSON value (Decode, DecodeList, Unmarshal)
//   model_stream.cc     reading records straight from the text (the fast path of Unmarshal)
//   model_validate.cc   the allowed-value lists and validation (Validate, unique items, bounds)
//   model_visit.cc      visiting the texts of a record (VisitTexts)
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/encoding/base64.h"
#include "platform/json/json.h"
#include "platform/openapi/model.h"

namespace nerith::openapi::detail {

inline char* At(void* obj, const FieldDesc& f) { return static_cast<char*>(obj) + f.offset; }
inline const char* At(const void* obj, const FieldDesc& f) { return static_cast<const char*>(obj) + f.offset; }

template <typename T>
T& As(void* p) {
  return *static_cast<T*>(p);
}
template <typename T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}

// ---------------------------------------------------------------------------
// Values that are not records: scalars, byte strings, any values, and lists
// and maps of them (one level of nesting inside a list or map). Each C++ type
// has a Codec; the descriptor's kinds choose the type once per field.

template <typename T>
struct Tag {
  using type = T;
};

template <typename T>
struct IsListT : std::false_type {};
template <typename T>
struct IsListT<List<T>> : std::true_type {};
template <typename T>
struct IsMapT : std::false_type {};
template <typename T>
struct IsMapT<Map<T>> : std::true_type {};

// Calls fn(Tag<T>) for the C++ type of a scalar kind (text, boolean, number,
// byte string or any value).
template <typename F>
decltype(auto) WithScalar(Kind k, F&& fn) {
  switch (k) {
    case Kind::kBool: return fn(Tag<bool>{});
    case Kind::kInt8: return fn(Tag<std::int8_t>{});
    case Kind::kInt16: return fn(Tag<std::int16_t>{});
    case Kind::kInt32: return fn(Tag<std::int32_t>{});
    case Kind::kInt64: return fn(Tag<std::int64_t>{});
    case Kind::kUint8: return fn(Tag<std::uint8_t>{});
    case Kind::kUint16: return fn(Tag<std::uint16_t>{});
    case Kind::kUint32: return fn(Tag<std::uint32_t>{});
    case Kind::kUint64: return fn(Tag<std::uint64_t>{});
    case Kind::kFloat32: return fn(Tag<float>{});
    case Kind::kFloat64: return fn(Tag<double>{});
    case Kind::kBytes: return fn(Tag<Bytes>{});
    case Kind::kAny: return fn(Tag<json::Value>{});
    default: return fn(Tag<std::string>{});
  }
}

// Calls fn(Tag<T>) for the C++ type of a container kind (kList or kMap) over
// an element kind, which may itself be a list or map of `elem2`.
template <typename F>
decltype(auto) WithContainer(Kind kind, Kind elem, Kind elem2, F&& fn) {
  bool list = kind == Kind::kList;
  if (elem == Kind::kList || elem == Kind::kMap) {
    bool inner_list = elem == Kind::kList;
    return WithScalar(elem2, [&](auto t) -> decltype(auto) {
      using T = typename decltype(t)::type;
      if (list) {
        if (inner_list) return fn(Tag<List<List<T>>>{});
        return fn(Tag<List<Map<T>>>{});
      }
      if (inner_list) return fn(Tag<Map<List<T>>>{});
      return fn(Tag<Map<Map<T>>>{});
    });
  }
  return WithScalar(elem, [&](auto t) -> decltype(auto) {
    using T = typename decltype(t)::type;
    if (list) return fn(Tag<List<T>>{});
    return fn(Tag<Map<T>>{});
  });
}

// The value type of a field that holds no record, no date-time and no
// nullable scalar.
template <typename F>
decltype(auto) WithValue(const FieldDesc& f, F&& fn) {
  if (f.kind == Kind::kList || f.kind == Kind::kMap) return WithContainer(f.kind, f.elem, f.elem2, fn);
  return WithScalar(f.kind, fn);
}

// Shortest text of a float32 that reads back to it; NaN and infinities fail.
inline Result<std::string> FormatFloat32(float f) {
  if (std::isnan(f) || std::isinf(f)) {
    return Fail(Error::Format("json: unsupported value: {}", std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
  }
  char buf[64];
  float a = std::fabs(f);
  bool sci = a != 0 && (a < 1e-6f || a >= 1e21f);
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, p);
  if (sci) {
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

// The target of a decoding failure as its text names it ("field
// V1Event.count"); the text is made only when a failure needs it, so that
// reading a record costs no formatting per field.
class Into {
 public:
  Into(const char* text) : text_(text) {}
  Into(std::string_view text) : text_(text) {}
  Into(const ModelDesc& d, const FieldDesc& f) : d_(&d), f_(&f) {}
  operator std::string_view() const {
    if (!d_) return text_;
    if (made_.empty()) made_ = fmt::format("field {}.{}", d_->name, f_->key);
    return made_;
  }

 private:
  std::string_view text_;
  const ModelDesc* d_ = nullptr;
  const FieldDesc* f_ = nullptr;
  mutable std::string made_;
};

// A conversion that takes the target's name for its failure text: run without
// it, and again with it only when it fails.
template <typename F>
auto Converted(F&& convert, const Into& into) {
  auto r = convert(std::string_view());
  if (!r) r = convert(std::string_view(into));
  return r;
}

inline Result<float> ToFloat32(const json::Value& v, std::string_view into) {
  if (!v.IsNumber()) return Fail(json::TypeError(v, into, "float32"));
  const std::string& t = v.Text();
  float r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  if (ec == std::errc::result_out_of_range) {
    r = std::strtof(t.c_str(), nullptr);
    if (std::isinf(r)) return Fail(json::TypeError(v, into, "float32"));
    return r;
  }
  if (ec != std::errc() || p != t.data() + t.size()) return Fail(json::TypeError(v, into, "float32"));
  return r;
}

// A hash of a value that agrees with the models' equality: equal values hash
// alike (an absent list or map hashes apart from an empty one, -0 as 0, an
// any value by its canonical form), so that the unique-items check compares
// only values of one hash.
class Hasher {
 public:
  void Word(std::uint64_t w) {
    h_ ^= w + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    h_ = Mix(h_);
  }
  void Text(std::string_view s) {
    Word(s.size());
    Word(std::hash<std::string_view>{}(s));
  }
  template <typename F>
  void Float(F f) {
    if (f == 0) return Word(0);
    if (std::isnan(f)) return Word(1);  // never equal to anything
    double d = f;
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Word(bits);
  }
  std::uint64_t value() const { return h_; }

 private:
  static std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  std::uint64_t h_ = 0;
};

// The texts inside an any value (model_visit.cc).
void VisitValue(const std::string& path, json::Value& v, bool secret, const TextVisitor& fn);

template <typename T>
struct Codec;

// Scalars held directly: text, booleans, numbers.
template <typename T>
struct Codec {
  static std::string TypeName() {
    if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "bool";
    } else if constexpr (std::is_same_v<T, float>) {
      return "float32";
    } else if constexpr (std::is_same_v<T, double>) {
      return "float64";
    } else {
      return fmt::format("{}int{}", std::is_signed_v<T> ? "" : "u", sizeof(T) * 8);
    }
  }
  static bool Unset(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
      return v.empty();
    } else {
      return v == T{};
    }
  }
  static bool IsNull(const T&) { return false; }
  static void Encode(const T& v, json::Writer& w) {
    if constexpr (std::is_same_v<T, float>) {
      auto s = FormatFloat32(v);
      if (!s) {
        w.SetError(s.error());
        w.Null();
      } else {
        w.Raw(*s);
      }
    } else {
      w.Write(v);
    }
  }
  // Null leaves a value held directly as it is.
  static Error Decode(const json::Value& v, T& out, const Into& into) {
    if (v.IsNull()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.IsString()) return json::TypeError(v, into, "string");
      out = v.Text();
    } else if constexpr (std::is_same_v<T, bool>) {
      auto r = Converted([&](std::string_view n) { return json::ToBool(v, n); }, into);
      if (!r) return r.error();
      out = *r;
    } else if constexpr (std::is_same_v<T, float>) {
      auto r = Converted([&](std::string_view n) { return ToFloat32(v, n); }, into);
      if (!r) return r.error();
      out = *r;
    } else if constexpr (std::is_same_v<T, double>) {
      auto r = Converted([&](std::string_view n) { return json::ToDouble(v, n); }, into);
      if (!r) return r.error();
      out = *r;
    } else if constexpr (std::is_signed_v<T>) {
      auto r = Converted([&](std::string_view n) { return json::ToInt(v, sizeof(T) * 8, n); }, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    } else {
      auto r = Converted([&](std::string_view n) { return json::ToUint(v, sizeof(T) * 8, n); }, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    }
    return {};
  }
  static void Visit(T& v, const std::string& path, bool secret, const TextVisitor& fn) {
    if constexpr (std::is_same_v<T, std::string>) fn(path, v, secret);
  }
  static void Hash(const T& v, Hasher& h) {
    if constexpr (std::is_same_v<T, std::string>) {
      h.Text(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      h.Float(v);
    } else {
      h.Word(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct Codec<json::Value> {
  static std::string TypeName() { return "interface {}"; }
  static bool Unset(const json::Value& v) { return v.IsNull(); }
  static bool IsNull(const json::Value& v) { return v.IsNull(); }
  static void Encode(const json::Value& v, json::Writer& w) { w.WriteValue(v); }
  static Error Decode(const json::Value& v, json::Value& out, const Into&) {
    out = json::Canonical(v);
    return {};
  }
  static void Visit(json::Value& v, const std::string& path, bool secret, const TextVisitor& fn) {
    VisitValue(path, v, secret, fn);
  }
  static void Hash(const json::Value& v, Hasher& h) {
    if (v.IsNull()) return h.Word(0);
    json::Writer w;
    w.WriteValue(json::Canonical(v));
    h.Text(w.str());
  }
};

// A byte string: base64 text in JSON; null makes it absent.
template <>
struct Codec<Bytes> {
  static std::string TypeName() { return "[]uint8"; }
  static bool Unset(const Bytes& v) { return v.empty(); }
  static bool IsNull(const Bytes& v) { return v.IsNull(); }
  static void Encode(const Bytes& v, json::Writer& w) {
    if (v.IsNull()) {
      w.Null();
    } else {
      w.String(encoding::Base64Encode(v));
    }
  }
  static Error Decode(const json::Value& v, Bytes& out, const Into& into) {
    if (v.IsNull()) {
      out.SetNull();
      return {};
    }
    if (!v.IsString()) return json::TypeError(v, into, "[]uint8");
    auto raw = encoding::Base64Decode(v.Text());
    if (!raw) return raw.error();
    out = Bytes(std::string_view(*raw));
    return {};
  }
  static void Visit(Bytes&, const std::string&, bool, const TextVisitor&) {}
  static void Hash(const Bytes& v, Hasher& h) {
    h.Word(v.IsNull());
    h.Text(v);
  }
};

// Lists: null makes them absent; an element that is null leaves a value held
// directly as it is and makes a byte string, list, map or any value absent.
template <typename E>
struct Codec<List<E>> {
  static std::string TypeName() { return "[]" + Codec<E>::TypeName(); }
  static bool Unset(const List<E>& l) { return l.empty(); }
  static bool IsNull(const List<E>& l) { return l.IsNull(); }
  static void Encode(const List<E>& l, json::Writer& w) {
    if (l.IsNull()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const E& e : l) Codec<E>::Encode(e, w);
    w.EndArray();
  }
  static Error Decode(const json::Value& v, List<E>& out, const Into& into) {
    if (v.IsNull()) {
      out.SetNull();
      return {};
    }
    if (!v.IsArray()) return json::TypeError(v, into, TypeName());
    const auto& items = v.Items();
    out.resize(items.size());
    out.SetPresent();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if constexpr (IsListT<E>::value || IsMapT<E>::value) {
        if (items[i].IsNull()) {
          out[i].SetNull();
          continue;
        }
      }
      if constexpr (std::is_same_v<E, bool>) {  // std::vector<bool> holds no bool objects
        bool b = out[i];
        if (Error e = Codec<bool>::Decode(items[i], b, into)) return e;
        out[i] = b;
      } else {
        if (Error e = Codec<E>::Decode(items[i], out[i], into)) return e;
      }
    }
    return {};
  }
  static void Visit(List<E>& l, const std::string& path, bool secret, const TextVisitor& fn) {
    if constexpr (!std::is_same_v<E, bool>) {
      for (std::size_t i = 0; i < l.size(); ++i) Codec<E>::Visit(l[i], fmt::format("{}.{}", path, i), secret, fn);
    }
  }
  static void Hash(const List<E>& l, Hasher& h) {
    h.Word(l.IsNull());
    h.Word(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) Codec<E>::Hash(l[i], h);
  }
};

// Maps with text keys: null makes them absent; every entry is read into a
// fresh value (a null entry gives the empty value).
template <typename E>
struct Codec<Map<E>> {
  static std::string TypeName() { return "map[string]" + Codec<E>::TypeName(); }
  static bool Unset(const Map<E>& m) { return m.empty(); }
  static bool IsNull(const Map<E>& m) { return m.IsNull(); }
  static void Encode(const Map<E>& m, json::Writer& w) {
    if (m.IsNull()) {
      w.Null();
      return;
    }
    w.BeginObject();
    for (const auto& [k, e] : m) {
      w.Key(k);
      Codec<E>::Encode(e, w);
    }
    w.EndObject();
  }
  static Error Decode(const json::Value& v, Map<E>& out, const Into& into) {
    if (v.IsNull()) {
      out.SetNull();
      return {};
    }
    if (!v.IsObject()) return json::TypeError(v, into, TypeName());
    out.SetPresent();
    for (const json::Member& m : v.Members()) {
      E fresh{};
      if constexpr (IsListT<E>::value || IsMapT<E>::value || std::is_same_v<E, Bytes>) {
        if (m.value.IsNull()) {
          out[m.key] = std::move(fresh);
          continue;
        }
      }
      if (Error e = Codec<E>::Decode(m.value, fresh, into)) return e;
      out[m.key] = std::move(fresh);
    }
    return {};
  }
  static void Visit(Map<E>& m, const std::string& path, bool secret, const TextVisitor& fn) {
    for (auto& [k, e] : m) Codec<E>::Visit(e, fmt::format("{}.{}", path, k), secret, fn);
  }
  static void Hash(const Map<E>& m, Hasher& h) {
    h.Word(m.IsNull());
    h.Word(m.size());
    for (const auto& [k, e] : m) {
      h.Text(k);
      Codec<E>::Hash(e, h);
    }
  }
};

// --- unset tests (model_unset.cc) --------------------------------------------

// A value held directly that equals its empty value.
bool ScalarZero(Kind k, const void* p);
// "when set" fields are left out when this holds.
bool OmitWhenSet(const FieldDesc& f, const void* p);

// --- reading (model_read.cc), for the streaming reader ------------------------

Error DecodeField(const ModelDesc& d, const FieldDesc& f, void* p, const json::Value& v);
// The field of key `key`: matched exactly, else without regard to case.
const FieldDesc* FindField(const ModelDesc& d, std::string_view key);
Error DecodeRecordInto(const ModelDesc& d, void* obj, const json::Value& v, const Into& into);

// --- streaming (model_stream.cc), for Unmarshal -------------------------------

// The whole text into `obj`: one record, or null (which leaves it as it is). A
// failure only says that the text does not decode this way.
Error StreamText(const ModelDesc& d, void* obj, std::string_view text);

}  // namespace nerith::openapi::detail
