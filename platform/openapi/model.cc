/*
 * Reads, writes, validates and visits model records without knowing their C++ types. A ModelDesc
 * lists the fields of a record with offset, kind and checks, and its ops do what needs the real
 * type, such as making, destroying or comparing records. Each task has a per-record function that
 * walks the fields and a per-field function that chooses by kind: records recurse, custom types
 * use their own functions, and other values go to a Codec picked through WithValue. Unmarshal
 * fills a new record straight from the text and parses a second time only to explain a failure.
 */
#include "platform/openapi/model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/encoding/base64.h"
#include "platform/logging/logger.h"

namespace nerith::openapi {

namespace {

constexpr std::string_view kBody = "body";
constexpr std::string_view kMask = "********";

// Gives the address of a field inside a record. The kind in the descriptor must match the C++ type
// at that offset, because As casts without any check.
char* At(void* obj, const FieldDesc& f) { return static_cast<char*>(obj) + f.offset; }
const char* At(const void* obj, const FieldDesc& f) { return static_cast<const char*>(obj) + f.offset; }

template <typename T>
T& As(void* p) {
  return *static_cast<T*>(p);
}
template <typename T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}

// Returns the first check of the type, so its flag or bound can be read; a null result means the
// field has no such check.
const Check* FindCheck(const FieldDesc& f, Check::Type t) {
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    if (f.checks[i].type == t) return &f.checks[i];
  }
  return nullptr;
}

bool HasCheck(const FieldDesc& f, Check::Type t) { return FindCheck(f, t) != nullptr; }

// false, a number equal to 0 or the empty text.
bool EmptyScalar(const json::Value& v) {
  if (v.IsBool()) return !v.AsBool();
  if (v.IsString()) return v.Text().empty();
  if (v.IsNumber()) {
    auto d = json::ToDouble(v, "");
    return d && *d == 0;
  }
  return false;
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
  // Kinds not listed fall to text, so custom types, records, lists and maps have to be handled
  // before this is called. The function passed in is compiled for every type below and has to
  // return the same type for each, which is why callers use "if constexpr" for types they cannot
  // handle.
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
  // Nesting ends here: elem2 is always taken as a scalar. A list whose elem is kMap and elem2 is
  // kInt32 gives List<Map<std::int32_t>>.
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
  // Lists and maps of records must not get here either: their element kind would be treated as
  // text. The per-field functions send them through the model's ops first.
  if (f.kind == Kind::kList || f.kind == Kind::kMap) return WithContainer(f.kind, f.elem, f.elem2, fn);
  return WithScalar(f.kind, fn);
}

// Shortest text that reads back as the same float. Small and large magnitudes use an exponent,
// others plain digits; NaN and infinities have no JSON form and fail.
Result<std::string> FormatFloat32(float f) {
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
    // Drops the zero that to_chars puts into a one-digit negative exponent: "1e-07" has 5
    // characters, the 7 moves over the 0 and the result is "1e-7". Two-digit exponents such as
    // "1e-10" are left alone.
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
  // The view points into this object or into the text it was given, so it must not outlive either.
  // The name is built on first use and kept in made_.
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
  // The first run passes an empty name and costs no formatting. convert may run twice on the same
  // input, so it must have no effect besides its result.
  auto r = convert(std::string_view());
  if (!r) r = convert(std::string_view(into));
  return r;
}

Result<float> ToFloat32(const json::Value& v, std::string_view into) {
  if (!v.IsNumber()) return Fail(json::TypeError(v, into, "float32"));
  const std::string& t = v.Text();
  float r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // Out of range covers both ends, and strtof tells them apart: 1e39 becomes infinite and is
  // refused, while 1e-50 is merely too small and is accepted as the nearest float, 0.
  if (ec == std::errc::result_out_of_range) {
    r = std::strtof(t.c_str(), nullptr);
    if (std::isinf(r)) return Fail(json::TypeError(v, into, "float32"));
    return r;
  }
  // A number read only in part is refused as well, so trailing characters do not get lost.
  if (ec != std::errc() || p != t.data() + t.size()) return Fail(json::TypeError(v, into, "float32"));
  return r;
}

// A hash of a value that agrees with the models' equality: equal values hash
// alike (an absent list or map hashes apart from an empty one, -0 as 0, an
// any value by its canonical form), so that the unique-items check compares
// only values of one hash.
class Hasher {
 public:
  // Depends on the order of the words, so equal values must feed theirs in the same order.
  void Word(std::uint64_t w) {
    h_ ^= w + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    h_ = Mix(h_);
  }
  void Text(std::string_view s) {
    // The length goes in beside the hash of the text. std::hash is stable only within one run of
    // the program, so these hashes must not be stored.
    Word(s.size());
    Word(std::hash<std::string_view>{}(s));
  }
  template <typename F>
  void Float(F f) {
    // Catches -0 too, since it compares equal to 0 but has different bits.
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
  // Running state: every Word mixes into it, so one Hasher serves one item.
  std::uint64_t h_ = 0;
};

// Whether two of `n` items are equal: the items are ordered by their hashes
// and only items of one hash are compared.
template <typename HashFn, typename EqualFn>
bool AnyTwoEqual(std::size_t n, HashFn&& hash, EqualFn&& equal) {
  if (n < 2) return false;
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {hash(i), i};
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && keyed[b].first == keyed[a].first) ++b;
    for (std::size_t i = a; i < b; ++i) {
      for (std::size_t j = i + 1; j < b; ++j) {
        if (equal(keyed[i].second, keyed[j].second)) return true;
      }
    }
    // Continues behind the group just compared.
    a = b;
  }
  return false;
}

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
      // Built from sign and size: std::int32_t gives "int32" and std::uint8_t gives "uint8".
      // Decoding failures show these names.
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
        // Something has to be written even when the number cannot be: the key may already be out
        // and needs a value after it.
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
      // The width given to ToInt is that of the target, 8 for std::int8_t, and the narrowing cast
      // relies on the result fitting into it.
      out = static_cast<T>(*r);
    } else {
      auto r = Converted([&](std::string_view n) { return json::ToUint(v, sizeof(T) * 8, n); }, into);
      if (!r) return r.error();
      out = static_cast<T>(*r);
    }
    return {};
  }
  // Numbers and booleans hold no text, so for them this does nothing.
  static void Visit(T& v, const std::string& path, bool secret, const TextVisitor& fn) {
    if constexpr (std::is_same_v<T, std::string>) fn(path, v, secret);
  }
  static void Hash(const T& v, Hasher& h) {
    if constexpr (std::is_same_v<T, std::string>) {
      h.Text(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      h.Float(v);
    } else {
      // A negative number wraps to a large unsigned one, which is fine: equal values still give
      // equal words.
      h.Word(static_cast<std::uint64_t>(v));
    }
  }
};

// Walks an any value to its strings and hands each out as changeable text. Under the path "spec",
// the second item of the array "args" is called "spec.args.1". Only values are visited, not member
// names, and the secret mark applies to everything below.
void VisitValue(const std::string& path, json::Value& v, bool secret, const TextVisitor& fn) {
  if (v.IsString()) {
    fn(path, v.MutableText(), secret);
  } else if (v.IsArray()) {
    auto& items = v.MutableItems();
    for (std::size_t i = 0; i < items.size(); ++i) VisitValue(fmt::format("{}.{}", path, i), items[i], secret, fn);
  } else if (v.IsObject()) {
    for (json::Member& m : v.MutableMembers()) VisitValue(fmt::format("{}.{}", path, m.key), m.value, secret, fn);
  }
}

template <>
struct Codec<json::Value> {
  static std::string TypeName() { return "interface {}"; }
  static bool Unset(const json::Value& v) { return v.IsNull(); }
  static bool IsNull(const json::Value& v) { return v.IsNull(); }
  static void Encode(const json::Value& v, json::Writer& w) { w.WriteValue(v); }
  static Error Decode(const json::Value& v, json::Value& out, const Into&) {
    // Stores the canonical form rather than the value as written, null included, unlike the
    // directly held scalars, which ignore null.
    out = json::Canonical(v);
    return {};
  }
  static void Visit(json::Value& v, const std::string& path, bool secret, const TextVisitor& fn) {
    VisitValue(path, v, secret, fn);
  }
  static void Hash(const json::Value& v, Hasher& h) {
    if (v.IsNull()) return h.Word(0);
    json::Writer w;
    // Put into canonical form again, because a value set by code rather than by Decode need not be
    // in it.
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
      // An absent byte string is written as null, a present empty one as an empty text.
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
    // The decoder's own error is returned and does not name the field.
    if (!raw) return raw.error();
    out = Bytes(std::string_view(*raw));
    return {};
  }
  static void Visit(Bytes&, const std::string&, bool, const TextVisitor&) {}
  static void Hash(const Bytes& v, Hasher& h) {
    // Keeps an absent byte string apart from an empty one.
    h.Word(v.IsNull());
    h.Text(v);
  }
};

// Lists: null makes them absent; an element that is null leaves a value held
// directly as it is and makes a byte string, list, map or any value absent.
template <typename E>
struct Codec<List<E>> {
  // Composed from the element's name: a list of maps of text is "[]map[string]string".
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
    // Elements already there are kept and decoded over. Reading [null, 5] into the list 1, 2, 3
    // first cuts it to 1, 2; the null leaves the 1 and the result is 1, 5.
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
        // Starts from the present element, so that a null item keeps it here too.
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
    // Booleans carry no text, and the elements of a std::vector<bool> could not be passed by
    // reference anyway.
    if constexpr (!std::is_same_v<E, bool>) {
      for (std::size_t i = 0; i < l.size(); ++i) Codec<E>::Visit(l[i], fmt::format("{}.{}", path, i), secret, fn);
    }
  }
  static void Hash(const List<E>& l, Hasher& h) {
    h.Word(l.IsNull());
    // With the size in the hash, nested lists that split the same elements differently feed
    // different words.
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
    // Entries already in the map stay unless the text names their key; {} still makes an absent
    // map present.
    out.SetPresent();
    for (const json::Member& m : v.Members()) {
      E fresh{};
      if constexpr (IsListT<E>::value || IsMapT<E>::value || std::is_same_v<E, Bytes>) {
        if (m.value.IsNull()) {
          out[m.key] = std::move(fresh);
          continue;
        }
      }
      // The entry is stored only after it was read, so a failure leaves the old value of this key.
      // Entries before it have already been replaced.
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
    // Entries are hashed in the map's own order, so equal maps must iterate alike.
    for (const auto& [k, e] : m) {
      h.Text(k);
      Codec<E>::Hash(e, h);
    }
  }
};

// ---------------------------------------------------------------------------
// Unset tests.

// A value held directly that equals its empty value.
bool ScalarZero(Kind k, const void* p) {
  // Only for values held directly. A nullable field holds an optional at its address, which has to
  // go through OptionalPresent.
  return WithScalar(k, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::Unset(As<T>(p));
  });
}

bool OptionalPresent(Kind k, const void* p) {
  return WithScalar(k, [&](auto t) {
    using T = typename decltype(t)::type;
    // Byte strings and any values have a null of their own and no optional around them.
    if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, json::Value>) {
      return false;
    } else {
      return As<std::optional<T>>(p).has_value();
    }
  });
}

// "when set" fields are left out when this holds.
bool OmitWhenSet(const FieldDesc& f, const void* p) {
  // Repeats for four frequent kinds what WithValue would find, saving the detour through the
  // templates. EncodeField does the same, and both must agree with the Codec.
  if (!f.nullable()) {  // the common plain values first
    switch (f.kind) {
      case Kind::kString: return As<std::string>(p).empty();
      case Kind::kBool: return !As<bool>(p);
      case Kind::kInt32: return As<std::int32_t>(p) == 0;
      case Kind::kInt64: return As<std::int64_t>(p) == 0;
      default: break;
    }
  }
  switch (f.kind) {
    case Kind::kCustom:
      if (f.nullable()) return f.custom->opt_value(p) == nullptr;
      return false;  // date-times are always written
    // Absence alone counts: a present record without any set field is still written, as {}.
    case Kind::kRecord: return As<PtrBase>(p).raw == nullptr;
    case Kind::kList:
      // An empty list and an absent one are both left out; the same goes for maps below.
      if (f.elem == Kind::kRecord) return f.model->ops->list_size(p) == 0;
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) return f.model->ops->map_size(p) == 0;
      break;
    default:
      if (f.nullable()) return !OptionalPresent(f.kind, p);
      break;
  }
  return WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::Unset(As<T>(p));
  });
}

// ---------------------------------------------------------------------------
// Writing.

struct EncodeCtx {
  bool mask = false;
};

void EncodeRecord(const ModelDesc& d, const void* obj, json::Writer& w, const EncodeCtx& ctx);

void EncodeOptional(Kind k, const void* p, json::Writer& w) {
  WithScalar(k, [&](auto t) {
    using T = typename decltype(t)::type;
    if constexpr (!std::is_same_v<T, Bytes> && !std::is_same_v<T, json::Value>) {
      const auto& o = As<std::optional<T>>(p);
      if (o) {
        Codec<T>::Encode(*o, w);
      } else {
        w.Null();
      }
    }
  });
}

void EncodeRecordPtr(const ModelDesc& m, const PtrBase& p, json::Writer& w, const EncodeCtx& ctx) {
  if (!p.raw) {
    w.Null();
  } else {
    EncodeRecord(m, p.raw, w, ctx);
  }
}

void EncodeField(const FieldDesc& f, const void* p, json::Writer& w, const EncodeCtx& ctx) {
  // Comes before any look at the value, so nothing below a secret record, list or map is written
  // and even an absent one shows the mask.
  if (ctx.mask && f.secret()) {
    w.String(kMask);
    return;
  }
  if (!f.nullable()) {  // the common plain values first
    switch (f.kind) {
      case Kind::kString: return w.String(As<std::string>(p));
      case Kind::kBool: return w.Bool(As<bool>(p));
      case Kind::kInt32: return w.Int(As<std::int32_t>(p));
      case Kind::kInt64: return w.Int(As<std::int64_t>(p));
      default: break;
    }
  }
  switch (f.kind) {
    case Kind::kCustom:
      if (f.nullable()) {
        // Gives a pointer to the value inside the optional, or null when there is none.
        const void* v = f.custom->opt_value(p);
        if (!v) {
          w.Null();
        } else {
          f.custom->encode(v, w);
        }
        return;
      }
      f.custom->encode(p, w);
      return;
    case Kind::kRecord: EncodeRecordPtr(*f.model, As<PtrBase>(p), w, ctx); return;
    case Kind::kList:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        if (ops.list_is_null(p)) {
          w.Null();
          return;
        }
        w.BeginArray();
        std::size_t n = ops.list_size(p);
        for (std::size_t i = 0; i < n; ++i) {
          // list_at takes a changeable list, hence the cast; the element is only read. Absent
          // elements are written as null.
          EncodeRecordPtr(*f.model, *ops.list_at(const_cast<void*>(p), i), w, ctx);
        }
        w.EndArray();
        return;
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        if (ops.map_is_null(p)) return w.Null();
        w.BeginObject();
        // The callback captures nothing and gets what it needs through a void pointer, so the
        // state is packed into a local struct. It must live until map_each returns.
        struct Ctx {
          json::Writer* w;
          const ModelDesc* m;
          const EncodeCtx* ctx;
        } c{&w, f.model, &ctx};
        ops.map_each(
            p,
            [](void* vc, const std::string& k, const PtrBase& v) {
              auto* c = static_cast<Ctx*>(vc);
              c->w->Key(k);
              EncodeRecordPtr(*c->m, v, *c->w, *c->ctx);
            },
            &c);
        w.EndObject();
        return;
      }
      break;
    default:
      if (f.nullable()) {
        EncodeOptional(f.kind, p, w);
        return;
      }
      break;
  }
  WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    Codec<T>::Encode(As<T>(p), w);
  });
}

// Writes the fields in the order of the descriptor. Whether a field is left out is decided before
// its key is written; once the key is out, a value has to follow.
void EncodeRecord(const ModelDesc& d, const void* obj, json::Writer& w, const EncodeCtx& ctx) {
  w.BeginObject();
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& f = d.fields[i];
    const char* p = At(obj, f);
    if (!f.always() && OmitWhenSet(f, p)) continue;
    w.Key(f.key);
    EncodeField(f, p, w, ctx);
  }
  w.EndObject();
}

// ---------------------------------------------------------------------------
// Reading.

Error DecodeOptional(Kind k, const json::Value& v, void* p, const Into& into) {
  return WithScalar(k, [&](auto t) -> Error {
    using T = typename decltype(t)::type;
    if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, json::Value>) {
      return Error::New("json: unsupported field kind");
    } else {
      auto& o = As<std::optional<T>>(p);
      if (v.IsNull()) {
        o.reset();
        return {};
      }
      // Decodes into a copy of the present value and stores it only on success, so a failure
      // leaves the optional untouched.
      T tmp{};
      if (o) tmp = *o;
      if (Error e = Codec<T>::Decode(v, tmp, into)) return e;
      o = std::move(tmp);
      return {};
    }
  });
}

Error DecodeRecordInto(const ModelDesc& d, void* obj, const json::Value& v, const Into& into);

// A record held by reference: null makes it absent; an object is read into
// the present record (made empty first when absent).
Error DecodeRecordPtr(const ModelDesc& m, PtrBase& p, const json::Value& v, const Into& into) {
  if (v.IsNull()) {
    // PtrBase does not know the record's type, so it is freed through the model's ops, and the
    // pointer is cleared right away so that nothing uses or frees it again.
    if (p.raw) m.ops->destroy(p.raw);
    p.raw = nullptr;
    return {};
  }
  if (!v.IsObject()) return json::TypeError(v, into, m.name);
  if (!p.raw) p.raw = m.ops->make();
  // Members that the JSON does not name keep their values in a record that was already present.
  return DecodeRecordInto(m, p.raw, v, into);
}

// Reads one member's value into the field at p, with failures naming model and key. Lists of
// records reuse the records already present, while map entries are read afresh and replaced.
Error DecodeField(const ModelDesc& d, const FieldDesc& f, void* p, const json::Value& v) {
  const Into in(d, f);
  switch (f.kind) {
    case Kind::kCustom: {
      if (f.nullable()) {
        if (v.IsNull()) {
          f.custom->opt_reset(p);
          return {};
        }
        // Makes the optional hold a value and moves p to it, so the decode below works the same
        // for both cases.
        p = f.custom->opt_emplace(p);
      }
      Error e = f.custom->decode(v, p);
      // A custom decoder does not know the field it reads for; its type errors are made again with
      // the field's name, and its other errors pass unchanged.
      if (e && e.Is("json-type")) return json::TypeError(v, in, f.custom->type_name);
      return e;
    }
    case Kind::kRecord: return DecodeRecordPtr(*f.model, As<PtrBase>(p), v, in);
    case Kind::kList:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        if (v.IsNull()) {
          ops.list_set_null(p);
          return {};
        }
        if (!v.IsArray()) return json::TypeError(v, in, fmt::format("[]*{}", f.model->name));
        const auto& items = v.Items();
        ops.list_resize(p, items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (Error e = DecodeRecordPtr(*f.model, *ops.list_at(p, i), items[i], in)) return e;
        }
        return {};
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        if (v.IsNull()) {
          ops.map_set_null(p);
          return {};
        }
        if (!v.IsObject()) return json::TypeError(v, in, fmt::format("map[string]{}", f.model->name));
        ops.map_set_present(p);  // present also without members
        for (const json::Member& e : v.Members()) {
          PtrBase fresh;
          Error err = DecodeRecordPtr(*f.model, fresh, e.value, in);
          if (!err && !fresh.raw) fresh.raw = f.model->ops->make();  // records are held directly
          // The record goes to the map even when reading it failed, so it has an owner and is
          // freed with the map. The record formerly in the slot is destroyed first, which also
          // covers a key that comes twice.
          PtrBase* slot = ops.map_slot(p, e.key);
          if (slot->raw) f.model->ops->destroy(slot->raw);
          slot->raw = fresh.raw;
          if (err) return err;
        }
        return {};
      }
      break;
    default:
      if (f.nullable()) return DecodeOptional(f.kind, v, p, in);
      break;
  }
  return WithValue(f, [&](auto t) -> Error {
    using T = typename decltype(t)::type;
    return Codec<T>::Decode(v, As<T>(p), in);
  });
}

// An exact match anywhere beats one that differs only in case: with the fields "ID" and "id", the
// key "id" finds the second. Only without an exact match does the second pass take the first field
// that matches regardless of case.
const FieldDesc* FindField(const ModelDesc& d, std::string_view key) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const char* k = d.fields[i].key;
    // Comparing first characters avoids most full comparisons. front() needs a key that is not
    // empty, so the empty key has its own line.
    if (!key.empty() && *k == key.front() && key == k) return &d.fields[i];
    if (key.empty() && !*k) return &d.fields[i];
  }
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (json::FoldEqual(key, d.fields[i].key)) return &d.fields[i];
  }
  return nullptr;
}

// Unknown members are ignored, and members apply in the order they come. A failure leaves the
// earlier fields already changed, so a caller who needs all or nothing must read into a new
// record, as Unmarshal does.
Error DecodeRecordInto(const ModelDesc& d, void* obj, const json::Value& v, const Into& into) {
  if (v.IsNull()) return {};
  if (!v.IsObject()) return json::TypeError(v, into, d.name);
  for (const json::Member& m : v.Members()) {
    const FieldDesc* f = FindField(d, m.key);
    if (!f) continue;
    if (Error e = DecodeField(d, *f, At(obj, *f), m.value)) return e;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reading straight from the text. Records, and lists and maps of records, are
// filled as their members come; every other value is read whole and decoded
// as above, and a text field takes its string directly. The steps are those of
// the Value path, so the two give the same record. A failure only says that
// the text does not decode: Unmarshal then takes the Value path for the
// failure's exact text.

Error StreamRecordInto(const ModelDesc& d, void* obj, json::Reader& r);

// A placeholder whose text Unmarshal discards; only the fact of the failure counts.
Error Stop() { return Error::New("json: not decodable here"); }

Error StreamRecordPtr(const ModelDesc& m, PtrBase& p, json::Reader& r) {
  char c = r.Peek();
  // The first character tells only that null is likely; reading the value checks the rest of the
  // word and moves the reader past it.
  if (c == 'n') {
    json::Value v;
    if (Error e = r.ReadValue(v)) return e;
    if (p.raw) m.ops->destroy(p.raw);
    p.raw = nullptr;
    return {};
  }
  if (c != '{') return Stop();
  if (!p.raw) p.raw = m.ops->make();
  return StreamRecordInto(m, p.raw, r);
}

Error StreamField(const ModelDesc& d, const FieldDesc& f, void* p, json::Reader& r) {
  char c = r.Peek();
  switch (f.kind) {
    case Kind::kRecord: return StreamRecordPtr(*f.model, As<PtrBase>(p), r);
    case Kind::kList:
      // Anything but an array, null included, leaves the switch and goes through DecodeField at
      // the end, which knows those cases.
      if (f.elem != Kind::kRecord || c != '[') break;
      {
        const ModelOps& ops = *f.model->ops;
        if (Error e = r.BeginArray()) return e;
        std::size_t n = 0;
        while (true) {
          auto more = r.NextItem();
          if (!more) return more.error();
          if (!*more) break;
          // The number of items is not known in advance, so the list grows one by one and reuses
          // records that are there. A list of 3 read from 2 items fills the first two and is cut
          // to 2 after the loop.
          if (n >= ops.list_size(p)) ops.list_resize(p, n + 1);
          if (Error e = StreamRecordPtr(*f.model, *ops.list_at(p, n), r)) return e;
          ++n;
        }
        ops.list_resize(p, n);
        return {};
      }
    case Kind::kMap:
      if (f.elem != Kind::kRecord || c != '{') break;
      {
        const ModelOps& ops = *f.model->ops;
        if (Error e = r.BeginObject()) return e;
        ops.map_set_present(p);  // present also without members
        std::string key;
        while (true) {
          auto member = r.NextMember();
          if (!member) return member.error();
          if (!*member) break;
          // Copied because the reader moves on through the value before the key is used to find
          // the slot.
          key.assign(**member);
          PtrBase fresh;
          Error err = StreamRecordPtr(*f.model, fresh, r);
          if (!err && !fresh.raw) fresh.raw = f.model->ops->make();  // records are held directly
          PtrBase* slot = ops.map_slot(p, key);
          if (slot->raw) f.model->ops->destroy(slot->raw);
          slot->raw = fresh.raw;
          if (err) return err;
        }
        return {};
      }
    case Kind::kString:
      if (c != '"') break;
      if (f.nullable()) {
        auto& o = As<std::optional<std::string>>(p);
        // Without a present text there is nothing to read into. A null does not start with a quote
        // and so takes the path below, which resets the optional.
        if (!o) o.emplace();
        return r.ReadString(*o);
      }
      return r.ReadString(As<std::string>(p));
    default: break;
  }
  // The common way out for all that is not streamed. Nothing of the value has been consumed so
  // far: Peek leaves the reader where it is.
  json::Value v;
  if (Error e = r.ReadValue(v)) return e;
  return DecodeField(d, f, p, v);
}

// Must treat members as DecodeRecordInto does: same field lookup, unknown ones skipped, later ones
// applied over earlier ones.
Error StreamRecordInto(const ModelDesc& d, void* obj, json::Reader& r) {
  if (Error e = r.BeginObject()) return e;
  while (true) {
    auto member = r.NextMember();
    if (!member) return member.error();
    if (!*member) return {};
    const FieldDesc* f = FindField(d, **member);
    if (!f) {
      if (Error e = r.Skip()) return e;
      continue;
    }
    if (Error e = StreamField(d, *f, At(obj, *f), r)) return e;
  }
}

// The whole text into `obj`: one record, or null (which leaves it as it is).
Error StreamText(const ModelDesc& d, void* obj, std::string_view text) {
  json::Reader r(text);
  char c = r.Peek();
  if (c == 'n') {
    json::Value v;
    if (Error e = r.ReadValue(v)) return e;
  } else if (c == '{') {
    if (Error e = StreamRecordInto(d, obj, r)) return e;
  } else {
    return Stop();
  }
  return r.Finish();
}

// ---------------------------------------------------------------------------
// Validation.

std::string FieldName(const ModelDesc& d, const FieldDesc& f) {
  if (!d.prefix || !*d.prefix) return f.key;
  // The prefix is joined as it stands, without a dot: "spec." and "name" give "spec.name".
  return std::string(d.prefix) + f.key;
}

// Gives the text that enumeration and format checks compare and that failures quote. Byte strings
// and any values give an empty text.
std::string ScalarText(Kind k, const void* p) {
  return WithScalar(k, [&](auto t) -> std::string {
    using T = typename decltype(t)::type;
    const T& v = As<T>(p);
    if constexpr (std::is_same_v<T, std::string>) {
      return v;
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
      auto s = FormatFloat32(v);
      return s ? *s : std::string("NaN");
    } else if constexpr (std::is_same_v<T, double>) {
      auto s = json::FormatDouble(v);
      return s ? *s : std::string("NaN");
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(v);
    } else {
      return {};
    }
  });
}

// A minimum or maximum of a number: whole numbers are compared as whole
// numbers, floats as floats; 0 counts as unset and passes every bound.
Failure BoundCheck(const Check& c, std::string_view name, Kind k, const void* p) {
  const bool is_min = c.type == Check::kMin;
  return WithScalar(k, [&](auto t) -> Failure {
    using T = typename decltype(t)::type;
    if constexpr (std::is_floating_point_v<T>) {
      const double v = As<T>(p);
      if (v == 0) return {};
      return is_min ? Minimum(name, kBody, v, c.bound, c.flag) : Maximum(name, kBody, v, c.bound, c.flag);
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      const T v = As<T>(p);
      if (v == 0) return {};
      using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
      const auto w = static_cast<Wide>(v);
      return is_min ? MinimumInt(name, kBody, w, c.bound, c.flag) : MaximumInt(name, kBody, w, c.bound, c.flag);
    } else {
      return {};
    }
  });
}

// Runs the checks of a scalar value held at `p` (the value itself, not the
// optional around it). `empty` tells whether it is a direct value equal to its
// empty value.
Failure ScalarChecks(const FieldDesc& f, std::string_view name, Kind k, const void* p, bool empty,
                     const Formats& formats) {
  // Checks run in the order of the descriptor and the first broken one ends the field, so a scalar
  // reports one failure at most.
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    const Check& c = f.checks[i];
    switch (c.type) {
      case Check::kEnum:
        // An unset value passes, unless the check's flag asks for empty values to be tested too.
        if (empty && !c.flag) break;
        if (Failure r = EnumOf(name, kBody, ScalarText(k, p), EnumValues(*c.list))) return r;
        break;
      case Check::kFormat:
        if (empty) break;
        if (Failure r = FormatOf(name, kBody, c.format, ScalarText(k, p), &formats)) return r;
        break;
      case Check::kMin:
      case Check::kMax:
        if (Failure r = BoundCheck(c, name, k, p)) return r;
        break;
      default: break;
    }
  }
  return {};
}

Failure OptionalChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  return WithScalar(f.kind, [&](auto t) -> Failure {
    using T = typename decltype(t)::type;
    if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, json::Value>) {
      return {};
    } else {
      const auto& o = As<std::optional<T>>(p);
      if (HasCheck(f, Check::kRequired) && !o) return Required(name, kBody, false);
      if (!o) return {};
      // Passes false for empty: a present optional was set on purpose, so an empty text in it is
      // still checked against formats and enumerations. A 0 passes its bounds even so, as
      // BoundCheck skips it.
      return ScalarChecks(f, name, f.kind, &*o, false, formats);
    }
  });
}

void HashRecord(const ModelDesc& d, const void* obj, Hasher& h);

void HashRecordPtr(const ModelDesc& m, const PtrBase& p, Hasher& h) {
  // Keeps an absent record apart from a present one whose fields are all empty.
  h.Word(p.raw != nullptr);
  if (p.raw) HashRecord(m, p.raw, h);
}

void HashField(const FieldDesc& f, const void* p, Hasher& h) {
  switch (f.kind) {
    case Kind::kCustom:
      if (f.nullable()) {
        p = f.custom->opt_value(p);
        h.Word(p != nullptr);
        if (!p) return;
      }
      // Custom values are hashed by their text, so values the model calls equal must have equal
      // texts.
      return h.Text(f.custom->text(p));
    case Kind::kRecord: return HashRecordPtr(*f.model, As<PtrBase>(p), h);
    case Kind::kList:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        const std::size_t n = ops.list_size(p);
        h.Word(ops.list_is_null(p));
        h.Word(n);
        for (std::size_t i = 0; i < n; ++i) HashRecordPtr(*f.model, *ops.list_at(const_cast<void*>(p), i), h);
        return;
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        h.Word(ops.map_is_null(p));
        h.Word(ops.map_size(p));
        struct Ctx {
          const ModelDesc* m;
          Hasher* h;
        } c{f.model, &h};
        ops.map_each(
            p,
            [](void* vc, const std::string& k, const PtrBase& v) {
              auto* c = static_cast<Ctx*>(vc);
              c->h->Text(k);
              HashRecordPtr(*c->m, v, *c->h);
            },
            &c);
        return;
      }
      break;
    default:
      if (f.nullable()) {
        return WithScalar(f.kind, [&](auto t) {
          using T = typename decltype(t)::type;
          if constexpr (!std::is_same_v<T, Bytes> && !std::is_same_v<T, json::Value>) {
            const auto& o = As<std::optional<T>>(p);
            // An absent number feeds the word 0, a present 0 feeds 1 and then 0, so the two hash
            // apart.
            h.Word(o.has_value());
            if (o) Codec<T>::Hash(*o, h);
          }
        });
      }
      break;
  }
  WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    Codec<T>::Hash(As<T>(p), h);
  });
}

void HashRecord(const ModelDesc& d, const void* obj, Hasher& h) {
  // Keys are left out: only records of one model are compared, and their fields come in the same
  // order.
  for (std::uint16_t i = 0; i < d.n_fields; ++i) HashField(d.fields[i], At(obj, d.fields[i]), h);
}

template <typename E>
bool HasDuplicates(const List<E>& l) {
  return AnyTwoEqual(
      l.size(),
      [&](std::size_t i) {
        Hasher h;
        Codec<E>::Hash(l[i], h);
        return h.value();
      },
      [&](std::size_t i, std::size_t j) { return l[i] == l[j]; });
}

// Two absent elements are equal; an absent one differs from a present one.
bool RecordListHasDuplicates(const ModelDesc& m, void* p) {
  const ModelOps& ops = *m.ops;
  return AnyTwoEqual(
      ops.list_size(p),
      [&](std::size_t i) {
        Hasher h;
        HashRecordPtr(m, *ops.list_at(p, i), h);
        return h.value();
      },
      [&](std::size_t i, std::size_t j) {
        const PtrBase& a = *ops.list_at(p, i);
        const PtrBase& b = *ops.list_at(p, j);
        if (!a.raw || !b.raw) return a.raw == b.raw;
        return ops.equal(a.raw, b.raw);
      });
}

Failure ListChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  // Absent and empty differ here: an empty list meets the required rule, an absent one does not.
  // An absent list that is not required passes every other check as well.
  bool null = f.elem == Kind::kRecord ? f.model->ops->list_is_null(p) : WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    return Codec<T>::IsNull(As<T>(p));
  });
  if (HasCheck(f, Check::kRequired) && null) return Required(name, kBody, false);
  if (null) return {};
  void* mp = const_cast<void*>(p);
  if (HasCheck(f, Check::kUnique)) {
    bool dup = f.elem == Kind::kRecord ? RecordListHasDuplicates(*f.model, mp) : WithValue(f, [&](auto t) {
      using T = typename decltype(t)::type;
      // WithValue compiles this for scalars and maps too, where HasDuplicates would not fit; the
      // test removes it there.
      if constexpr (IsListT<T>::value) {
        return HasDuplicates(As<T>(p));
      } else {
        return false;
      }
    });
    if (dup) return DuplicateItems(name, kBody);
  }
  if (f.elem == Kind::kRecord) {
    if (!HasCheck(f, Check::kNested)) return {};
    const ModelOps& ops = *f.model->ops;
    std::size_t n = ops.list_size(p);
    for (std::size_t i = 0; i < n; ++i) {
      const PtrBase& e = *ops.list_at(mp, i);
      // Absent elements are not validated. The first element with a failure ends the walk, so
      // later ones go unreported until it is corrected.
      if (!e.raw) continue;
      if (Failure r = Validate(*f.model, e.raw, &formats)) return r.Prefixed(fmt::format("{}.{}", name, i));
    }
    return {};
  }
  if (f.elem == Kind::kString) {
    // Elements of an enumeration type are all checked, empty ones too.
    const auto& l = As<List<std::string>>(p);
    for (std::uint8_t c = 0; c < f.n_checks; ++c) {
      const Check& ch = f.checks[c];
      if (ch.type != Check::kEnum) continue;
      for (std::size_t i = 0; i < l.size(); ++i) {
        // The failure names the element: the second entry of "modes" is "modes.1".
        if (Failure r = EnumOf(fmt::format("{}.{}", name, i), kBody, l[i], EnumValues(*ch.list))) return r;
      }
    }
  }
  return {};
}

Failure MapChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  if (f.elem != Kind::kRecord) return {};
  if (f.model->ops->map_size(p) == 0) return {};
  struct Ctx {
    const FieldDesc* f;
    std::string_view name;
    const Formats* formats;
    bool required;
    bool nested;
    Failure result;
  } c{&f, name, &formats, HasCheck(f, Check::kEntriesRequired), HasCheck(f, Check::kNested), {}};
  // Entries in ascending order of their keys (the map's own order).
  f.model->ops->map_each(
      p,
      [](void* vc, const std::string& key, const PtrBase& v) {
        auto* c = static_cast<Ctx*>(vc);
        // map_each cannot be stopped from here, so after the first failure the remaining entries
        // just return.
        if (c->result) return;
        std::string entry = fmt::format("{}.{}", c->name, key);
        // An entry counts as empty when it has no record or when the model's ops find nothing set
        // in it.
        bool empty = !v.raw || c->f->model->ops->is_empty(v.raw);
        if (c->required && empty) {
          c->result = Required(entry, kBody, false);
          return;
        }
        if (c->nested && v.raw) {
          if (Failure r = Validate(*c->f->model, v.raw, c->formats)) c->result = r.Prefixed(entry);
        }
      },
      &c);
  return c.result;
}

// Gives the first failure of one field, named by prefix and key, and sends each kind to its own
// checks.
Failure FieldChecks(const ModelDesc& d, const FieldDesc& f, const void* obj, const Formats& formats) {
  const char* p = At(obj, f);
  // The key alone needs no text of its own (most models have no prefix).
  std::string prefixed;
  std::string_view name = f.key;
  // name is only a view, so the joined text is kept in prefixed, which has to outlive every use of
  // name below.
  if (d.prefix && *d.prefix) name = prefixed = FieldName(d, f);
  switch (f.kind) {
    case Kind::kRecord: {
      const PtrBase& r = As<PtrBase>(p);
      if (HasCheck(f, Check::kRequired) && !r.raw) return Required(name, kBody, false);
      if (!r.raw || !HasCheck(f, Check::kNested)) return {};
      return Validate(*f.model, r.raw, &formats).Prefixed(name);
    }
    case Kind::kCustom: {
      const void* v = p;
      if (f.nullable()) {
        v = f.custom->opt_value(p);
        if (!v) return HasCheck(f, Check::kRequired) ? Required(name, kBody, false) : Failure();
        if (!HasCheck(f, Check::kFormat)) return {};
        return f.custom->validate(v, formats).Prefixed(name);
      }
      // A zero value counts as unset and passes, as an empty scalar does.
      if (f.custom->is_zero(v) || !HasCheck(f, Check::kFormat)) return {};
      return f.custom->validate(v, formats).Prefixed(name);
    }
    case Kind::kAny: {
      const Check* req = FindCheck(f, Check::kRequired);
      if (!req) return {};
      const auto& v = As<json::Value>(p);
      // Null always fails. With the check's flag set, false, 0 and "" fail too.
      return Required(name, kBody, !v.IsNull() && !(req->flag && EmptyScalar(v)));
    }
    case Kind::kBytes:
      if (HasCheck(f, Check::kRequired)) return Required(name, kBody, !As<Bytes>(p).IsNull());
      return {};
    case Kind::kList: return ListChecks(f, name, p, formats);
    case Kind::kMap: return MapChecks(f, name, p, formats);
    default:
      if (f.nullable()) return OptionalChecks(f, name, p, formats);
      return ScalarChecks(f, name, f.kind, p, ScalarZero(f.kind, p), formats);
  }
}

// ---------------------------------------------------------------------------
// Visiting texts.

void VisitRecord(const ModelDesc& d, void* obj, const std::string& base, bool secret, const TextVisitor& fn);

void VisitField(const FieldDesc& f, void* p, const std::string& path, bool secret, const TextVisitor& fn) {
  // Secrecy is inherited: once a field is marked, every text below it is reported as secret,
  // whatever its own field says.
  secret = secret || f.secret();
  switch (f.kind) {
    // Custom values are not held as text that a visitor could change, so they are passed over.
    case Kind::kCustom: return;
    case Kind::kRecord: {
      auto& r = As<PtrBase>(p);
      if (r.raw) VisitRecord(*f.model, r.raw, path, secret, fn);
      return;
    }
    case Kind::kList:
      if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        std::size_t n = ops.list_size(p);
        for (std::size_t i = 0; i < n; ++i) {
          PtrBase& e = *ops.list_at(p, i);
          if (e.raw) VisitRecord(*f.model, e.raw, fmt::format("{}.{}", path, i), secret, fn);
        }
        return;
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        struct Ctx {
          const FieldDesc* f;
          const std::string* path;
          bool secret;
          const TextVisitor* fn;
        } c{&f, &path, secret, &fn};
        f.model->ops->map_each(
            p,
            [](void* vc, const std::string& k, const PtrBase& v) {
              auto* c = static_cast<Ctx*>(vc);
              // The wrapper is constant but the record it points to is not, so the visitor can
              // still change texts inside map entries.
              if (v.raw) VisitRecord(*c->f->model, v.raw, fmt::format("{}.{}", *c->path, k), c->secret, *c->fn);
            },
            &c);
        return;
      }
      break;
    default:
      if (f.nullable()) {
        // Only an optional text has something to visit; other optional scalars return without a
        // call.
        if (f.kind == Kind::kString) {
          auto& o = As<std::optional<std::string>>(p);
          if (o) fn(path, *o, secret);
        }
        return;
      }
      break;
  }
  WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    Codec<T>::Visit(As<T>(p), path, secret, fn);
  });
}

void VisitRecord(const ModelDesc& d, void* obj, const std::string& base, bool secret, const TextVisitor& fn) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& f = d.fields[i];
    // Paths start at the outermost record without a leading dot: "spec", then "spec.name", and
    // "spec.items.0.name" through a list.
    std::string path = base.empty() ? std::string(f.key) : base + "." + f.key;
    VisitField(f, At(obj, f), path, secret, fn);
  }
}

// Strips zero bytes at both ends only; one inside the text stays and is left to the reader.
std::string_view TrimNul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------

const std::vector<std::string>& EnumValues(const EnumList& list) {
  const auto* v = list.values.load(std::memory_order_acquire);
  if (v) return *v;
  auto parsed = std::make_unique<std::vector<std::string>>();
  Error err = json::Unmarshal(list.json, *parsed);
  if (err) {
    logging::Fatal("cannot read the allowed values of ", list.name, ": ", err.Message());
  }
  const std::vector<std::string>* expected = nullptr;
  // Several threads may parse at once, but only one stores its vector, which is then released and
  // kept for good, so references stay valid. For the others the exchange puts the winner's pointer
  // into expected, and their own copy is freed on return.
  if (list.values.compare_exchange_strong(expected, parsed.get(), std::memory_order_acq_rel)) {
    return *parsed.release();
  }
  return *expected;
}

Error LoadEnums(const EnumList* const* lists, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // A trial parse into a throwaway vector returns a broken list as an Error, before EnumValues
    // would treat it as fatal. The call below then fills the shared copy ahead of its first use.
    std::vector<std::string> probe;
    if (Error e = json::Unmarshal(lists[i]->json, probe)) {
      return Error::Wrap(fmt::format("allowed values of {}", lists[i]->name), e);
    }
    EnumValues(*lists[i]);
  }
  return {};
}

// Goes through all fields, so the result holds the failure of each broken field, in descriptor
// order. Even one failure comes back as a composite, which Prefixed passes on unchanged, so names
// inside nested records stay relative to their own record.
Failure Validate(const ModelDesc& d, const void* obj, const Formats* formats) {
  const Formats& f = formats ? *formats : DefaultFormats();
  std::vector<Failure> failures;
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& fd = d.fields[i];
    if (fd.n_checks == 0) continue;
    if (Failure r = FieldChecks(d, fd, obj, f)) failures.push_back(std::move(r));
  }
  return Failure::Composite(std::move(failures));
}

// Looks the key up exactly, case included. An unknown key gives an empty Failure, just like a
// field that passes, and the field's failure is returned without an outer composite.
Failure ValidateField(const ModelDesc& d, const void* obj, std::string_view key, const Formats* formats) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (key == d.fields[i].key) return FieldChecks(d, d.fields[i], obj, formats ? *formats : DefaultFormats());
  }
  return {};
}

Failure ValidateList(const ListTypeDesc& d, const void* list, const Formats* formats) {
  const ModelOps& ops = *d.elem->ops;
  void* p = const_cast<void*>(list);
  if (ops.list_is_null(list)) return {};
  // The list has no name of its own here; an empty one lets the caller add it with Prefixed.
  if (d.unique && RecordListHasDuplicates(*d.elem, p)) return DuplicateItems("", kBody);
  std::size_t n = ops.list_size(list);
  for (std::size_t i = 0; i < n; ++i) {
    const PtrBase& e = *ops.list_at(p, i);
    if (!e.raw) continue;
    if (Failure r = Validate(*d.elem, e.raw, formats)) return r.Prefixed(std::to_string(i));
  }
  return {};
}

Failure ValidateEnumType(const EnumList& list, std::string_view value) {
  // Made without a name too, so the message starts with " in body"; Prefixed("phase") turns it
  // into "phase in body should be one of ...".
  return EnumOf("", kBody, value, EnumValues(list));
}

void Encode(const ModelDesc& d, const void* obj, json::Writer& w) { EncodeRecord(d, obj, w, EncodeCtx{}); }

Result<std::string> Marshal(const ModelDesc& d, const void* obj) {
  json::Writer w;
  EncodeRecord(d, obj, w, EncodeCtx{});
  return w.Take();
}

Result<std::string> MarshalMasked(const ModelDesc& d, const void* obj) {
  json::Writer w;
  EncodeRecord(d, obj, w, EncodeCtx{true});
  return w.Take();
}

Error Decode(const ModelDesc& d, void* obj, const json::Value& v) {
  // Reads straight into obj, so a failure can leave it partly changed; Unmarshal avoids that.
  return DecodeRecordInto(d, obj, v, "value");
}

// All or nothing: both paths read into a new record, and obj is replaced only on success. Since
// the new record starts out empty, members missing from the text do not keep their old values in
// obj, and the text "null" leaves it like a newly made record.
Error Unmarshal(const ModelDesc& d, void* obj, std::string_view text) {
  text = TrimNul(text);
  void* fresh = d.ops->make();
  // An Error is true when something failed, so the negation means success.
  if (!StreamText(d, fresh, text)) {
    d.ops->move_assign(obj, fresh);
    // The record has been moved from but its memory still belongs to this function, so it is
    // destroyed here as well.
    d.ops->destroy(fresh);
    return {};
  }
  // The text does not decode: the Value path names the failure.
  d.ops->destroy(fresh);
  auto v = json::Parse(text);
  if (!v) return v.error();
  fresh = d.ops->make();
  Error e = DecodeRecordInto(d, fresh, *v, "value");
  if (!e) d.ops->move_assign(obj, fresh);
  d.ops->destroy(fresh);
  return e;
}

void EncodeList(const ListTypeDesc& d, const void* list, json::Writer& w) {
  // A field descriptor made on the spot sends the list through the code for lists of records
  // inside a model. The list's address is passed directly, so the offset plays no part.
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  EncodeField(f, list, w, EncodeCtx{});
}

Error DecodeList(const ListTypeDesc& d, void* list, const json::Value& v) {
  // Exists only for failure texts: a wrong type is reported as "field list." followed by the list
  // type's name.
  static const ModelDesc kHolder{"list", nullptr, 0, nullptr, nullptr};
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  return DecodeField(kHolder, f, list, v);
}

void VisitTexts(const ModelDesc& d, void* obj, const TextVisitor& fn) { VisitRecord(d, obj, "", false, fn); }

}  // namespace nerith::openapi
