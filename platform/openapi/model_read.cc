// Reading records from a parsed JSON value (Go's rules: keys matched exactly
// or without regard to case, unknown keys ignored, a wrong type fails), and
// Unmarshal, which reads a whole text into a fresh record.
#include <optional>

#include "platform/openapi/model_internal.h"

namespace nerith::openapi {

namespace detail {

namespace {

// Decodes into a copy and stores it only on success, so a failed read leaves the optional as it
// was. Byte strings and raw JSON values have no optional form here and give an error.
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
      T tmp{};
      // The copy starts from the value already held, so the codec sees the earlier contents rather
      // than a blank.
      if (o) tmp = *o;
      if (Error e = Codec<T>::Decode(v, tmp, into)) return e;
      o = std::move(tmp);
      return {};
    }
  });
}

// A record held by reference: null makes it absent; an object is read into
// the present record (made empty first when absent).
Error DecodeRecordPtr(const ModelDesc& m, PtrBase& p, const json::Value& v, const Into& into) {
  if (v.IsNull()) {
    // The reference owns its record through a bare pointer, so the record must be destroyed before
    // the pointer is cleared.
    if (p.raw) m.ops->destroy(p.raw);
    p.raw = nullptr;
    return {};
  }
  if (!v.IsObject()) return json::TypeError(v, into, m.name);
  // A present record is kept, so a repeated key merges: {"a":{"x":1},"a":{"y":2}} leaves both x
  // and y set.
  if (!p.raw) p.raw = m.ops->make();
  return DecodeRecordInto(m, p.raw, v, into);
}

}  // namespace

// `p` is the address of the field itself, not of its record; `d` and `f` also supply the place
// named in type errors. StreamField and DecodeList rely on this function too.
Error DecodeField(const ModelDesc& d, const FieldDesc& f, void* p, const json::Value& v) {
  const Into in(d, f);
  switch (f.kind) {
    case Kind::kCustom: {
      if (f.nullable()) {
        if (v.IsNull()) {
          f.custom->opt_reset(p);
          return {};
        }
        // From here `p` is the value inside the optional, which stays present even if the decode
        // below fails.
        p = f.custom->opt_emplace(p);
      }
      Error e = f.custom->decode(v, p);
      // Only a type mismatch is reworded to name the field and its type; other errors pass through
      // unchanged.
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
          // Each member is read into a new record, so a repeated key replaces the earlier entry
          // instead of merging with it: {"a":{"x":1},"a":{"y":2}} keeps only y.
          PtrBase fresh;
          Error err = DecodeRecordPtr(*f.model, fresh, e.value, in);
          if (!err && !fresh.raw) fresh.raw = f.model->ops->make();  // records are held directly
          PtrBase* slot = ops.map_slot(p, e.key);
          // The map takes the new record before any error is returned, so a partly read record
          // still has an owner. The record it replaces must be destroyed first.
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
  // Reached by lists and maps of anything but records, and by plain values that are not nullable.
  return WithValue(f, [&](auto t) -> Error {
    using T = typename decltype(t)::type;
    return Codec<T>::Decode(v, As<T>(p), in);
  });
}

// Two passes let an exact key win over an earlier field that differs only in case: with fields
// "Id" and "id", the key "id" finds the second. Null means unknown.
const FieldDesc* FindField(const ModelDesc& d, std::string_view key) {
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const char* k = d.fields[i].key;
    if (!key.empty() && *k == key.front() && key == k) return &d.fields[i];
    if (key.empty() && !*k) return &d.fields[i];
  }
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    if (json::FoldEqual(key, d.fields[i].key)) return &d.fields[i];
  }
  return nullptr;
}

// Members are applied in text order straight into `obj`; on failure the fields read before it keep
// their new values.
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

}  // namespace detail

using namespace detail;

namespace {

std::string_view TrimNul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

Error Decode(const ModelDesc& d, void* obj, const json::Value& v) {
  return DecodeRecordInto(d, obj, v, "value");
}

// Both attempts fill a separate record, so `obj` is untouched unless the text decodes.
Error Unmarshal(const ModelDesc& d, void* obj, std::string_view text) {
  text = TrimNul(text);
  void* fresh = d.ops->make();
  if (!StreamText(d, fresh, text)) {
    d.ops->move_assign(obj, fresh);
    d.ops->destroy(fresh);
    return {};
  }
  // The text does not decode: the Value path names the failure.
  d.ops->destroy(fresh);
  auto v = json::Parse(text);
  if (!v) return v.error();
  // The second attempt needs its own empty record, or values left by the failed streaming pass
  // would mix in.
  fresh = d.ops->make();
  Error e = DecodeRecordInto(d, fresh, *v, "value");
  if (!e) d.ops->move_assign(obj, fresh);
  d.ops->destroy(fresh);
  return e;
}

Error DecodeList(const ListTypeDesc& d, void* list, const json::Value& v) {
  // A list outside any record is read as if it were a field: this holder has no fields and only
  // gives DecodeField an owner to name.
  static const ModelDesc kHolder{"list", nullptr, 0, nullptr, nullptr};
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  return DecodeField(kHolder, f, list, v);
}

}  // namespace nerith::openapi
