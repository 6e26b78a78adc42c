// Visiting the texts of a record, depth first in field order, with the dotted
// key path of each and whether it lies below a secret field.
#include <optional>

#include "platform/openapi/model_internal.h"

namespace nerith::openapi {

namespace detail {

// Recurses through arrays and objects and calls fn for strings only; numbers, booleans and nulls
// are passed over, and object keys serve as path parts. With path "a" and the value {"b":["x"]},
// fn is called once, with "a.b.0".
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

}  // namespace detail

using namespace detail;

namespace {

void VisitRecord(const ModelDesc& d, void* obj, const std::string& base, bool secret, const TextVisitor& fn);

void VisitField(const FieldDesc& f, void* p, const std::string& path, bool secret, const TextVisitor& fn) {
  // Secrecy is inherited: once a field on the way down is secret, everything below it is reported
  // as secret, whatever its own flag says.
  secret = secret || f.secret();
  switch (f.kind) {
    // Texts inside custom fields are not reported to fn.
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
          // Absent elements are skipped but still counted, so the index in the path is the real
          // list position: in [null, record] the record's path ends in ".1".
          if (e.raw) VisitRecord(*f.model, e.raw, fmt::format("{}.{}", path, i), secret, fn);
        }
        return;
      }
      break;
    case Kind::kMap:
      if (f.elem == Kind::kRecord) {
        // map_each takes a plain function pointer, which rules out a capturing lambda, so the
        // locals travel through this struct. It points into the current frame, which outlives the
        // call.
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
        return;
      }
      break;
    default:
      // Nullable scalars must not reach WithValue below, which reads the bare type, while a
      // nullable string is stored as std::optional. The other nullable kinds end here without a
      // call to fn.
      if (f.nullable()) {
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
    // The top level has an empty base, so paths start without a dot: "spec", then "spec.name".
    std::string path = base.empty() ? std::string(f.key) : base + "." + f.key;
    VisitField(f, At(obj, f), path, secret, fn);
  }
}

}  // namespace

void VisitTexts(const ModelDesc& d, void* obj, const TextVisitor& fn) { VisitRecord(d, obj, "", false, fn); }

}  // namespace nerith::openapi
