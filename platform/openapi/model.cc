#include "platform/openapi/model.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "platform/logging/logger.h"

namespace nerith::openapi {

namespace {

constexpr std::string_view kBody = "body";
constexpr std::string_view kMask = "********";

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

bool HasCheck(const FieldDesc& f, Check::Type t) {
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    if (f.checks[i].type == t) return true;
  }
  return false;
}

std::string_view KindType(Kind k) {
  switch (k) {
    case Kind::kString: return "string";
    case Kind::kBool: return "bool";
    case Kind::kInt8: return "int8";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kFloat64: return "float64";
    case Kind::kAny: return "interface {}";
    default: return "value";
  }
}

// ---------------------------------------------------------------------------
// Unset tests.

bool ScalarZero(Kind k, const void* p) {
  switch (k) {
    case Kind::kString: return As<std::string>(p).empty();
    case Kind::kBool: return !As<bool>(p);
    case Kind::kInt8: return As<std::int8_t>(p) == 0;
    case Kind::kInt32: return As<std::int32_t>(p) == 0;
    case Kind::kInt64: return As<std::int64_t>(p) == 0;
    case Kind::kFloat64: return As<double>(p) == 0;
    default: return false;
  }
}

bool OptionalPresent(Kind k, const void* p) {
  switch (k) {
    case Kind::kString: return As<std::optional<std::string>>(p).has_value();
    case Kind::kBool: return As<std::optional<bool>>(p).has_value();
    case Kind::kInt8: return As<std::optional<std::int8_t>>(p).has_value();
    case Kind::kInt32: return As<std::optional<std::int32_t>>(p).has_value();
    case Kind::kInt64: return As<std::optional<std::int64_t>>(p).has_value();
    case Kind::kFloat64: return As<std::optional<double>>(p).has_value();
    default: return false;
  }
}

bool ListNull(const FieldDesc& f, const void* p) {
  switch (f.elem) {
    case Kind::kString: return As<List<std::string>>(p).IsNull();
    case Kind::kInt32: return As<List<std::int32_t>>(p).IsNull();
    case Kind::kInt64: return As<List<std::int64_t>>(p).IsNull();
    case Kind::kFloat64: return As<List<double>>(p).IsNull();
    case Kind::kAny: return As<List<json::Value>>(p).IsNull();
    case Kind::kRecord: return f.model->ops->list_is_null(p);
    default: return true;
  }
}

std::size_t ListSize(const FieldDesc& f, const void* p) {
  switch (f.elem) {
    case Kind::kString: return As<List<std::string>>(p).size();
    case Kind::kInt32: return As<List<std::int32_t>>(p).size();
    case Kind::kInt64: return As<List<std::int64_t>>(p).size();
    case Kind::kFloat64: return As<List<double>>(p).size();
    case Kind::kAny: return As<List<json::Value>>(p).size();
    case Kind::kRecord: return f.model->ops->list_size(p);
    default: return 0;
  }
}

bool MapNull(const FieldDesc& f, const void* p) {
  switch (f.elem) {
    case Kind::kString: return As<Map<std::string>>(p).IsNull();
    case Kind::kAny: return As<Map<json::Value>>(p).IsNull();
    case Kind::kList: return As<Map<List<std::string>>>(p).IsNull();
    case Kind::kMap: return As<Map<Map<std::string>>>(p).IsNull();
    case Kind::kRecord: return f.model->ops->map_is_null(p);
    default: return true;
  }
}

std::size_t MapSize(const FieldDesc& f, const void* p) {
  switch (f.elem) {
    case Kind::kString: return As<Map<std::string>>(p).size();
    case Kind::kAny: return As<Map<json::Value>>(p).size();
    case Kind::kList: return As<Map<List<std::string>>>(p).size();
    case Kind::kMap: return As<Map<Map<std::string>>>(p).size();
    case Kind::kRecord: return f.model->ops->map_size(p);
    default: return 0;
  }
}

// "when set" fields are left out when this holds.
bool OmitWhenSet(const FieldDesc& f, const void* p) {
  switch (f.kind) {
    case Kind::kAny: return As<json::Value>(p).IsNull();
    case Kind::kCustom: return false;  // date-times are always written
    case Kind::kRecord: return As<PtrBase>(p).raw == nullptr;
    case Kind::kList: return ListSize(f, p) == 0;
    case Kind::kMap: return MapSize(f, p) == 0;
    default: return f.nullable() ? !OptionalPresent(f.kind, p) : ScalarZero(f.kind, p);
  }
}

// ---------------------------------------------------------------------------
// Writing.

struct EncodeCtx {
  bool mask = false;
};

void EncodeRecord(const ModelDesc& d, const void* obj, json::Writer& w, const EncodeCtx& ctx);

void EncodeScalar(Kind k, const void* p, json::Writer& w) {
  switch (k) {
    case Kind::kString: w.String(As<std::string>(p)); break;
    case Kind::kBool: w.Bool(As<bool>(p)); break;
    case Kind::kInt8: w.Int(As<std::int8_t>(p)); break;
    case Kind::kInt32: w.Int(As<std::int32_t>(p)); break;
    case Kind::kInt64: w.Int(As<std::int64_t>(p)); break;
    case Kind::kFloat64: w.Double(As<double>(p)); break;
    default: w.Null();
  }
}

template <typename T>
void EncodeScalarOptional(const void* p, json::Writer& w) {
  const auto& o = As<std::optional<T>>(p);
  if (o) {
    w.Write(*o);
  } else {
    w.Null();
  }
}

void EncodeOptional(Kind k, const void* p, json::Writer& w) {
  switch (k) {
    case Kind::kString: EncodeScalarOptional<std::string>(p, w); break;
    case Kind::kBool: EncodeScalarOptional<bool>(p, w); break;
    case Kind::kInt8: EncodeScalarOptional<std::int8_t>(p, w); break;
    case Kind::kInt32: EncodeScalarOptional<std::int32_t>(p, w); break;
    case Kind::kInt64: EncodeScalarOptional<std::int64_t>(p, w); break;
    case Kind::kFloat64: EncodeScalarOptional<double>(p, w); break;
    default: w.Null();
  }
}

template <typename L>
void EncodeSimpleList(const void* p, json::Writer& w) {
  const auto& l = As<L>(p);
  if (l.IsNull()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& e : l) w.Write(e);
  w.EndArray();
}

void EncodeRecordPtr(const ModelDesc& m, const PtrBase& p, json::Writer& w, const EncodeCtx& ctx) {
  if (!p.raw) {
    w.Null();
  } else {
    EncodeRecord(m, p.raw, w, ctx);
  }
}

void EncodeField(const FieldDesc& f, const void* p, json::Writer& w, const EncodeCtx& ctx) {
  if (ctx.mask && f.secret()) {
    w.String(kMask);
    return;
  }
  switch (f.kind) {
    case Kind::kAny: w.WriteValue(As<json::Value>(p)); return;
    case Kind::kCustom: f.custom->encode(p, w); return;
    case Kind::kRecord: EncodeRecordPtr(*f.model, As<PtrBase>(p), w, ctx); return;
    case Kind::kList:
      switch (f.elem) {
        case Kind::kString: EncodeSimpleList<List<std::string>>(p, w); return;
        case Kind::kInt32: EncodeSimpleList<List<std::int32_t>>(p, w); return;
        case Kind::kInt64: EncodeSimpleList<List<std::int64_t>>(p, w); return;
        case Kind::kFloat64: EncodeSimpleList<List<double>>(p, w); return;
        case Kind::kAny: EncodeSimpleList<List<json::Value>>(p, w); return;
        case Kind::kRecord: {
          const ModelOps& ops = *f.model->ops;
          if (ops.list_is_null(p)) {
            w.Null();
            return;
          }
          w.BeginArray();
          std::size_t n = ops.list_size(p);
          for (std::size_t i = 0; i < n; ++i) {
            EncodeRecordPtr(*f.model, *ops.list_at(const_cast<void*>(p), i), w, ctx);
          }
          w.EndArray();
          return;
        }
        default: w.Null(); return;
      }
    case Kind::kMap:
      switch (f.elem) {
        case Kind::kString: {
          const auto& m = As<Map<std::string>>(p);
          if (m.IsNull()) return w.Null();
          w.Write(static_cast<const std::map<std::string, std::string>&>(m));
          return;
        }
        case Kind::kAny: {
          const auto& m = As<Map<json::Value>>(p);
          if (m.IsNull()) return w.Null();
          w.Write(static_cast<const std::map<std::string, json::Value>&>(m));
          return;
        }
        case Kind::kList: {
          const auto& m = As<Map<List<std::string>>>(p);
          if (m.IsNull()) return w.Null();
          w.BeginObject();
          for (const auto& [k, v] : m) {
            w.Key(k);
            EncodeSimpleList<List<std::string>>(&v, w);
          }
          w.EndObject();
          return;
        }
        case Kind::kMap: {
          const auto& m = As<Map<Map<std::string>>>(p);
          if (m.IsNull()) return w.Null();
          w.BeginObject();
          for (const auto& [k, v] : m) {
            w.Key(k);
            if (v.IsNull()) {
              w.Null();
            } else {
              w.Write(static_cast<const std::map<std::string, std::string>&>(v));
            }
          }
          w.EndObject();
          return;
        }
        case Kind::kRecord: {
          const ModelOps& ops = *f.model->ops;
          if (ops.map_is_null(p)) return w.Null();
          w.BeginObject();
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
        default: w.Null(); return;
      }
    default:
      if (f.nullable()) {
        EncodeOptional(f.kind, p, w);
      } else {
        EncodeScalar(f.kind, p, w);
      }
  }
}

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

std::string Into(const ModelDesc& d, const FieldDesc& f) { return fmt::format("field {}.{}", d.name, f.key); }

Error DecodeScalar(Kind k, const json::Value& v, void* p, std::string_view into) {
  switch (k) {
    case Kind::kString: {
      if (!v.IsString()) return json::TypeError(v, into, "string");
      As<std::string>(p) = v.Text();
      return {};
    }
    case Kind::kBool: {
      auto r = json::ToBool(v, into);
      if (!r) return r.error();
      As<bool>(p) = *r;
      return {};
    }
    case Kind::kInt8: {
      auto r = json::ToInt(v, 8, into);
      if (!r) return r.error();
      As<std::int8_t>(p) = static_cast<std::int8_t>(*r);
      return {};
    }
    case Kind::kInt32: {
      auto r = json::ToInt(v, 32, into);
      if (!r) return r.error();
      As<std::int32_t>(p) = static_cast<std::int32_t>(*r);
      return {};
    }
    case Kind::kInt64: {
      auto r = json::ToInt(v, 64, into);
      if (!r) return r.error();
      As<std::int64_t>(p) = *r;
      return {};
    }
    case Kind::kFloat64: {
      auto r = json::ToDouble(v, into);
      if (!r) return r.error();
      As<double>(p) = *r;
      return {};
    }
    default: return Error::New("json: unsupported field kind");
  }
}

template <typename T>
Error DecodeOptionalOf(Kind k, const json::Value& v, void* p, std::string_view into) {
  auto& o = As<std::optional<T>>(p);
  if (v.IsNull()) {
    o.reset();
    return {};
  }
  T tmp{};
  if (o) tmp = *o;
  if (Error e = DecodeScalar(k, v, &tmp, into)) return e;
  o = std::move(tmp);
  return {};
}

Error DecodeOptional(Kind k, const json::Value& v, void* p, std::string_view into) {
  switch (k) {
    case Kind::kString: return DecodeOptionalOf<std::string>(k, v, p, into);
    case Kind::kBool: return DecodeOptionalOf<bool>(k, v, p, into);
    case Kind::kInt8: return DecodeOptionalOf<std::int8_t>(k, v, p, into);
    case Kind::kInt32: return DecodeOptionalOf<std::int32_t>(k, v, p, into);
    case Kind::kInt64: return DecodeOptionalOf<std::int64_t>(k, v, p, into);
    case Kind::kFloat64: return DecodeOptionalOf<double>(k, v, p, into);
    default: return Error::New("json: unsupported field kind");
  }
}

Error DecodeRecordInto(const ModelDesc& d, void* obj, const json::Value& v, std::string_view into);

// A record held by reference: null makes it absent; an object is read into
// the present record (made empty first when absent).
Error DecodeRecordPtr(const ModelDesc& m, PtrBase& p, const json::Value& v, std::string_view into) {
  if (v.IsNull()) {
    if (p.raw) m.ops->destroy(p.raw);
    p.raw = nullptr;
    return {};
  }
  if (!v.IsObject()) return json::TypeError(v, into, m.name);
  if (!p.raw) p.raw = m.ops->make();
  return DecodeRecordInto(m, p.raw, v, into);
}

template <typename T>
Error DecodeSimpleList(Kind elem, const json::Value& v, void* p, std::string_view into) {
  auto& l = As<List<T>>(p);
  if (v.IsNull()) {
    l.SetNull();
    return {};
  }
  if (!v.IsArray()) return json::TypeError(v, into, fmt::format("[]{}", KindType(elem)));
  const auto& items = v.Items();
  l.resize(items.size());
  l.SetPresent();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if constexpr (std::is_same_v<T, json::Value>) {
      l[i] = json::Canonical(items[i]);
    } else {
      if (items[i].IsNull()) continue;  // null leaves the element as it is
      if (Error e = DecodeScalar(elem, items[i], &l[i], into)) return e;
    }
  }
  return {};
}

Error DecodeStringMap(const json::Value& v, Map<std::string>& m, std::string_view into) {
  if (v.IsNull()) {
    m.SetNull();
    return {};
  }
  if (!v.IsObject()) return json::TypeError(v, into, "map[string]string");
  m.SetPresent();
  for (const json::Member& e : v.Members()) {
    std::string s;
    if (!e.value.IsNull()) {
      if (!e.value.IsString()) return json::TypeError(e.value, into, "string");
      s = e.value.Text();
    }
    m[e.key] = std::move(s);
  }
  return {};
}

Error DecodeField(const ModelDesc& d, const FieldDesc& f, void* p, const json::Value& v) {
  std::string into;
  auto in = [&]() -> std::string_view {
    if (into.empty()) into = Into(d, f);
    return into;
  };
  switch (f.kind) {
    case Kind::kAny:
      As<json::Value>(p) = json::Canonical(v);
      return {};
    case Kind::kCustom: {
      Error e = f.custom->decode(v, p);
      if (e && e.Is("json-type")) return json::TypeError(v, in(), f.custom->type_name);
      return e;
    }
    case Kind::kRecord: return DecodeRecordPtr(*f.model, As<PtrBase>(p), v, in());
    case Kind::kList:
      switch (f.elem) {
        case Kind::kString: return DecodeSimpleList<std::string>(f.elem, v, p, in());
        case Kind::kInt32: return DecodeSimpleList<std::int32_t>(f.elem, v, p, in());
        case Kind::kInt64: return DecodeSimpleList<std::int64_t>(f.elem, v, p, in());
        case Kind::kFloat64: return DecodeSimpleList<double>(f.elem, v, p, in());
        case Kind::kAny: return DecodeSimpleList<json::Value>(f.elem, v, p, in());
        case Kind::kRecord: {
          const ModelOps& ops = *f.model->ops;
          if (v.IsNull()) {
            ops.list_set_null(p);
            return {};
          }
          if (!v.IsArray()) return json::TypeError(v, in(), fmt::format("[]*{}", f.model->name));
          const auto& items = v.Items();
          ops.list_resize(p, items.size());
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (Error e = DecodeRecordPtr(*f.model, *ops.list_at(p, i), items[i], in())) return e;
          }
          return {};
        }
        default: return Error::New("json: unsupported list kind");
      }
    case Kind::kMap:
      switch (f.elem) {
        case Kind::kString: return DecodeStringMap(v, As<Map<std::string>>(p), in());
        case Kind::kAny: {
          auto& m = As<Map<json::Value>>(p);
          if (v.IsNull()) {
            m.SetNull();
            return {};
          }
          if (!v.IsObject()) return json::TypeError(v, in(), "map[string]interface {}");
          m.SetPresent();
          for (const json::Member& e : v.Members()) m[e.key] = json::Canonical(e.value);
          return {};
        }
        case Kind::kList: {
          auto& m = As<Map<List<std::string>>>(p);
          if (v.IsNull()) {
            m.SetNull();
            return {};
          }
          if (!v.IsObject()) return json::TypeError(v, in(), "map[string][]string");
          m.SetPresent();
          for (const json::Member& e : v.Members()) {
            List<std::string> l;
            if (Error err = DecodeSimpleList<std::string>(Kind::kString, e.value, &l, in())) return err;
            m[e.key] = std::move(l);
          }
          return {};
        }
        case Kind::kMap: {
          auto& m = As<Map<Map<std::string>>>(p);
          if (v.IsNull()) {
            m.SetNull();
            return {};
          }
          if (!v.IsObject()) return json::TypeError(v, in(), "map[string]map[string]string");
          m.SetPresent();
          for (const json::Member& e : v.Members()) {
            Map<std::string> inner;
            if (Error err = DecodeStringMap(e.value, inner, in())) return err;
            m[e.key] = std::move(inner);
          }
          return {};
        }
        case Kind::kRecord: {
          const ModelOps& ops = *f.model->ops;
          if (v.IsNull()) {
            ops.map_set_null(p);
            return {};
          }
          if (!v.IsObject()) return json::TypeError(v, in(), fmt::format("map[string]{}", f.model->name));
          for (const json::Member& e : v.Members()) {
            PtrBase fresh;
            Error err = DecodeRecordPtr(*f.model, fresh, e.value, in());
            if (!err && !fresh.raw) fresh.raw = f.model->ops->make();  // records are held directly
            PtrBase* slot = ops.map_slot(p, e.key);
            if (slot->raw) f.model->ops->destroy(slot->raw);
            slot->raw = fresh.raw;
            if (err) return err;
          }
          return {};
        }
        default: return Error::New("json: unsupported map kind");
      }
    default:
      if (f.nullable()) return DecodeOptional(f.kind, v, p, in());
      if (v.IsNull()) return {};  // null leaves a value held directly as it is
      return DecodeScalar(f.kind, v, p, in());
  }
}

const FieldDesc* FindField(const ModelDesc& d, std::string_view key) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (key == d.fields[i].key) return &d.fields[i];
  }
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (json::FoldEqual(key, d.fields[i].key)) return &d.fields[i];
  }
  return nullptr;
}

Error DecodeRecordInto(const ModelDesc& d, void* obj, const json::Value& v, std::string_view into) {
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
// Validation.

std::string FieldName(const ModelDesc& d, const FieldDesc& f) {
  if (!d.prefix || !*d.prefix) return f.key;
  return std::string(d.prefix) + f.key;
}

std::string ScalarText(Kind k, const void* p) {
  switch (k) {
    case Kind::kString: return As<std::string>(p);
    case Kind::kBool: return As<bool>(p) ? "true" : "false";
    case Kind::kInt8: return std::to_string(As<std::int8_t>(p));
    case Kind::kInt32: return std::to_string(As<std::int32_t>(p));
    case Kind::kInt64: return std::to_string(As<std::int64_t>(p));
    case Kind::kFloat64: {
      auto s = json::FormatDouble(As<double>(p));
      return s ? *s : std::string("NaN");
    }
    default: return {};
  }
}

double ScalarNumber(Kind k, const void* p) {
  switch (k) {
    case Kind::kInt8: return As<std::int8_t>(p);
    case Kind::kInt32: return As<std::int32_t>(p);
    case Kind::kInt64: return static_cast<double>(As<std::int64_t>(p));
    case Kind::kFloat64: return As<double>(p);
    default: return 0;
  }
}

// Runs the checks of a scalar value held at `p` (the value itself, not the
// optional around it). `empty` tells whether it is a direct value equal to its
// empty value.
Failure ScalarChecks(const FieldDesc& f, std::string_view name, Kind k, const void* p, bool empty,
                     const Formats& formats) {
  for (std::uint8_t i = 0; i < f.n_checks; ++i) {
    const Check& c = f.checks[i];
    switch (c.type) {
      case Check::kEnum:
        if (empty && !c.flag) break;
        if (Failure r = EnumOf(name, kBody, ScalarText(k, p), EnumValues(*c.list))) return r;
        break;
      case Check::kFormat:
        if (empty) break;
        if (Failure r = FormatOf(name, kBody, c.format, ScalarText(k, p), &formats)) return r;
        break;
      case Check::kMin:
      case Check::kMax: {
        if (ScalarNumber(k, p) == 0) break;  // 0 counts as unset for bounds
        bool is_min = c.type == Check::kMin;
        Failure r;
        if (k == Kind::kFloat64) {
          r = is_min ? Minimum(name, kBody, As<double>(p), c.bound, c.flag)
                     : Maximum(name, kBody, As<double>(p), c.bound, c.flag);
        } else {
          auto v = static_cast<std::int64_t>(ScalarNumber(k, p));
          auto b = static_cast<std::int64_t>(c.bound);
          r = is_min ? MinimumInt(name, kBody, v, b, c.flag) : MaximumInt(name, kBody, v, b, c.flag);
        }
        if (r) return r;
        break;
      }
      default: break;
    }
  }
  return {};
}

template <typename T>
Failure OptionalChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  const auto& o = As<std::optional<T>>(p);
  if (HasCheck(f, Check::kRequired) && !o) return Required(name, kBody, false);
  if (!o) return {};
  return ScalarChecks(f, name, f.kind, &*o, false, formats);
}

template <typename L>
bool HasDuplicates(const L& l) {
  for (std::size_t i = 1; i < l.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (l[i] == l[j]) return true;
    }
  }
  return false;
}

bool RecordListHasDuplicates(const ModelDesc& m, void* p) {
  const ModelOps& ops = *m.ops;
  std::size_t n = ops.list_size(p);
  for (std::size_t i = 1; i < n; ++i) {
    const PtrBase& a = *ops.list_at(p, i);
    for (std::size_t j = 0; j < i; ++j) {
      const PtrBase& b = *ops.list_at(p, j);
      if (!a.raw || !b.raw) {
        if (a.raw == b.raw) return true;
        continue;
      }
      if (ops.equal(a.raw, b.raw)) return true;
    }
  }
  return false;
}

bool SimpleListHasDuplicates(const FieldDesc& f, const void* p) {
  switch (f.elem) {
    case Kind::kString: return HasDuplicates(As<List<std::string>>(p));
    case Kind::kInt32: return HasDuplicates(As<List<std::int32_t>>(p));
    case Kind::kInt64: return HasDuplicates(As<List<std::int64_t>>(p));
    case Kind::kFloat64: return HasDuplicates(As<List<double>>(p));
    case Kind::kAny: return HasDuplicates(As<List<json::Value>>(p));
    default: return false;
  }
}

Failure ListChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  bool null = ListNull(f, p);
  if (HasCheck(f, Check::kRequired) && null) return Required(name, kBody, false);
  if (null) return {};
  void* mp = const_cast<void*>(p);
  if (HasCheck(f, Check::kUnique)) {
    bool dup = f.elem == Kind::kRecord ? RecordListHasDuplicates(*f.model, mp) : SimpleListHasDuplicates(f, p);
    if (dup) return DuplicateItems(name, kBody);
  }
  if (f.elem == Kind::kRecord) {
    if (!HasCheck(f, Check::kNested)) return {};
    const ModelOps& ops = *f.model->ops;
    std::size_t n = ops.list_size(p);
    for (std::size_t i = 0; i < n; ++i) {
      const PtrBase& e = *ops.list_at(mp, i);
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
        if (Failure r = EnumOf(fmt::format("{}.{}", name, i), kBody, l[i], EnumValues(*ch.list))) return r;
      }
    }
  }
  return {};
}

Failure MapChecks(const FieldDesc& f, std::string_view name, const void* p, const Formats& formats) {
  if (f.elem != Kind::kRecord) return {};
  if (MapSize(f, p) == 0) return {};
  struct Ctx {
    const FieldDesc* f;
    std::string_view name;
    const Formats* formats;
    bool required;
    bool nested;
    Failure result;
  } c{&f, name, &formats, HasCheck(f, Check::kEntriesRequired), HasCheck(f, Check::kNested), {}};
  f.model->ops->map_each(
      p,
      [](void* vc, const std::string& key, const PtrBase& v) {
        auto* c = static_cast<Ctx*>(vc);
        if (c->result) return;
        std::string entry = fmt::format("{}.{}", c->name, key);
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

Failure FieldChecks(const ModelDesc& d, const FieldDesc& f, const void* obj, const Formats& formats) {
  const char* p = At(obj, f);
  std::string name = FieldName(d, f);
  switch (f.kind) {
    case Kind::kRecord: {
      const PtrBase& r = As<PtrBase>(p);
      if (HasCheck(f, Check::kRequired) && !r.raw) return Required(name, kBody, false);
      if (!r.raw || !HasCheck(f, Check::kNested)) return {};
      return Validate(*f.model, r.raw, &formats).Prefixed(name);
    }
    case Kind::kCustom: {
      if (f.custom->is_zero(p) || !HasCheck(f, Check::kFormat)) return {};
      return f.custom->validate(p, formats).Prefixed(name);
    }
    case Kind::kAny:
      if (HasCheck(f, Check::kRequired)) return Required(name, kBody, !As<json::Value>(p).IsNull());
      return {};
    case Kind::kList: return ListChecks(f, name, p, formats);
    case Kind::kMap: return MapChecks(f, name, p, formats);
    default:
      if (f.nullable()) {
        switch (f.kind) {
          case Kind::kString: return OptionalChecks<std::string>(f, name, p, formats);
          case Kind::kBool: return OptionalChecks<bool>(f, name, p, formats);
          case Kind::kInt8: return OptionalChecks<std::int8_t>(f, name, p, formats);
          case Kind::kInt32: return OptionalChecks<std::int32_t>(f, name, p, formats);
          case Kind::kInt64: return OptionalChecks<std::int64_t>(f, name, p, formats);
          case Kind::kFloat64: return OptionalChecks<double>(f, name, p, formats);
          default: return {};
        }
      }
      return ScalarChecks(f, name, f.kind, p, ScalarZero(f.kind, p), formats);
  }
}

// ---------------------------------------------------------------------------
// Visiting texts.

void VisitValue(std::string path, json::Value& v, bool secret, const TextVisitor& fn) {
  if (v.IsString()) {
    fn(path, v.MutableText(), secret);
  } else if (v.IsArray()) {
    auto& items = v.MutableItems();
    for (std::size_t i = 0; i < items.size(); ++i) VisitValue(fmt::format("{}.{}", path, i), items[i], secret, fn);
  } else if (v.IsObject()) {
    for (json::Member& m : v.MutableMembers()) VisitValue(fmt::format("{}.{}", path, m.key), m.value, secret, fn);
  }
}

void VisitRecord(const ModelDesc& d, void* obj, const std::string& base, bool secret, const TextVisitor& fn);

void VisitField(const FieldDesc& f, void* p, const std::string& path, bool secret, const TextVisitor& fn) {
  secret = secret || f.secret();
  switch (f.kind) {
    case Kind::kString:
      if (f.nullable()) {
        auto& o = As<std::optional<std::string>>(p);
        if (o) fn(path, *o, secret);
      } else {
        fn(path, As<std::string>(p), secret);
      }
      return;
    case Kind::kAny: VisitValue(path, As<json::Value>(p), secret, fn); return;
    case Kind::kRecord: {
      auto& r = As<PtrBase>(p);
      if (r.raw) VisitRecord(*f.model, r.raw, path, secret, fn);
      return;
    }
    case Kind::kList:
      if (f.elem == Kind::kString) {
        auto& l = As<List<std::string>>(p);
        for (std::size_t i = 0; i < l.size(); ++i) fn(fmt::format("{}.{}", path, i), l[i], secret);
      } else if (f.elem == Kind::kAny) {
        auto& l = As<List<json::Value>>(p);
        for (std::size_t i = 0; i < l.size(); ++i) VisitValue(fmt::format("{}.{}", path, i), l[i], secret, fn);
      } else if (f.elem == Kind::kRecord) {
        const ModelOps& ops = *f.model->ops;
        std::size_t n = ops.list_size(p);
        for (std::size_t i = 0; i < n; ++i) {
          PtrBase& e = *ops.list_at(p, i);
          if (e.raw) VisitRecord(*f.model, e.raw, fmt::format("{}.{}", path, i), secret, fn);
        }
      }
      return;
    case Kind::kMap:
      if (f.elem == Kind::kString) {
        for (auto& [k, v] : As<Map<std::string>>(p)) fn(fmt::format("{}.{}", path, k), v, secret);
      } else if (f.elem == Kind::kAny) {
        for (auto& [k, v] : As<Map<json::Value>>(p)) VisitValue(fmt::format("{}.{}", path, k), v, secret, fn);
      } else if (f.elem == Kind::kList) {
        for (auto& [k, l] : As<Map<List<std::string>>>(p)) {
          for (std::size_t i = 0; i < l.size(); ++i) fn(fmt::format("{}.{}.{}", path, k, i), l[i], secret);
        }
      } else if (f.elem == Kind::kMap) {
        for (auto& [k, m] : As<Map<Map<std::string>>>(p)) {
          for (auto& [k2, v] : m) fn(fmt::format("{}.{}.{}", path, k, k2), v, secret);
        }
      } else if (f.elem == Kind::kRecord) {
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
              if (v.raw) VisitRecord(*c->f->model, v.raw, fmt::format("{}.{}", *c->path, k), c->secret, *c->fn);
            },
            &c);
      }
      return;
    default: return;
  }
}

void VisitRecord(const ModelDesc& d, void* obj, const std::string& base, bool secret, const TextVisitor& fn) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& f = d.fields[i];
    std::string path = base.empty() ? std::string(f.key) : base + "." + f.key;
    VisitField(f, At(obj, f), path, secret, fn);
  }
}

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
  if (list.values.compare_exchange_strong(expected, parsed.get(), std::memory_order_acq_rel)) {
    return *parsed.release();
  }
  return *expected;
}

Error LoadEnums(const EnumList* const* lists, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> probe;
    if (Error e = json::Unmarshal(lists[i]->json, probe)) {
      return Error::Wrap(fmt::format("allowed values of {}", lists[i]->name), e);
    }
    EnumValues(*lists[i]);
  }
  return {};
}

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
  return DecodeRecordInto(d, obj, v, "value");
}

Error Unmarshal(const ModelDesc& d, void* obj, std::string_view text) {
  auto v = json::Parse(TrimNul(text));
  if (!v) return v.error();
  void* fresh = d.ops->make();
  Error e = DecodeRecordInto(d, fresh, *v, "value");
  if (!e) d.ops->move_assign(obj, fresh);
  d.ops->destroy(fresh);
  return e;
}

void EncodeList(const ListTypeDesc& d, const void* list, json::Writer& w) {
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  EncodeField(f, list, w, EncodeCtx{});
}

Error DecodeList(const ListTypeDesc& d, void* list, const json::Value& v) {
  static const ModelDesc kHolder{"list", nullptr, 0, nullptr, nullptr};
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  return DecodeField(kHolder, f, list, v);
}

void VisitTexts(const ModelDesc& d, void* obj, const TextVisitor& fn) { VisitRecord(d, obj, "", false, fn); }

}  // namespace nerith::openapi
