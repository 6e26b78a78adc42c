// Writing records as JSON: keys in field order, "when set" fields left out
// when unset, secret fields masked on request.
#include <optional>

#include "platform/openapi/model_internal.h"

namespace nerith::openapi {

using namespace detail;

namespace {

// The fixed length keeps the output from showing how long the hidden value is.
constexpr std::string_view kMask = "********";

struct EncodeCtx {
  bool mask = false;
};

void EncodeRecord(const ModelDesc& d, const void* obj, json::Writer& w, const EncodeCtx& ctx);

// Writes the held value, or null when the optional is empty. The compile-time test keeps Bytes and
// json::Value from being read as std::optional; Bytes, for one, tracks absence itself.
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
  // Masking comes before any look at the value, so a secret record, list or null is also replaced
  // by the one mask string and nothing below it is encoded.
  if (ctx.mask && f.secret()) {
    w.String(kMask);
    return;
  }
  // Nullable fields have to bypass this shortcut, because As would read their storage as the bare
  // type.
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
        // A null pointer from opt_value stands for an absent value; otherwise it points at the
        // value that encode expects.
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
        // Absent and empty lists differ in the output: null for the first, [] for the second. Maps
        // below follow the same rule with null and {}.
        if (ops.list_is_null(p)) {
          w.Null();
          return;
        }
        w.BeginArray();
        std::size_t n = ops.list_size(p);
        for (std::size_t i = 0; i < n; ++i) {
          // list_at takes a non-const pointer, so constness is cast away; the element is only read
          // here.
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
        // Carries the locals through the void pointer of map_each, whose callback cannot capture.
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
  // Reached by the remaining non-nullable scalars and by lists and maps whose elements are not
  // records.
  WithValue(f, [&](auto t) {
    using T = typename decltype(t)::type;
    Codec<T>::Encode(As<T>(p), w);
  });
}

void EncodeRecord(const ModelDesc& d, const void* obj, json::Writer& w, const EncodeCtx& ctx) {
  w.BeginObject();
  for (std::uint16_t i = 0; i < d.n_fields; ++i) {
    const FieldDesc& f = d.fields[i];
    const char* p = At(obj, f);
    // The omission test runs before masking. An unset secret field that is written only when set
    // is therefore missing from masked output too, while one that is always written shows the mask
    // even when empty.
    if (!f.always() && OmitWhenSet(f, p)) continue;
    w.Key(f.key);
    EncodeField(f, p, w, ctx);
  }
  w.EndObject();
}

}  // namespace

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

// Wraps the list in a temporary field descriptor to reuse the record-list branch of EncodeField.
// No key is written, since EncodeRecord is what adds keys, and masking stays off.
void EncodeList(const ListTypeDesc& d, const void* list, json::Writer& w) {
  FieldDesc f{d.name, 0, Kind::kList, Kind::kRecord, 0, d.elem, nullptr, nullptr, 0};
  EncodeField(f, list, w, EncodeCtx{});
}

}  // namespace nerith::openapi
