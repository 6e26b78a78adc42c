// Reading straight from the text. Records, and lists and maps of records, are
// filled as their members come; every other value is read whole and decoded
// as model_read.cc does, and a text field takes its string directly. The steps
// are those of the Value path, so the two give the same record. A failure only
// says that the text does not decode: Unmarshal then takes the Value path for
// the failure's exact text.
#include <optional>

#include "platform/openapi/model_internal.h"

namespace nerith::openapi::detail {

namespace {

Error StreamRecordInto(const ModelDesc& d, void* obj, json::Reader& r);

Error Stop() { return Error::New("json: not decodable here"); }

Error StreamRecordPtr(const ModelDesc& m, PtrBase& p, json::Reader& r) {
  char c = r.Peek();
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
      if (f.elem != Kind::kRecord || c != '[') break;
      {
        const ModelOps& ops = *f.model->ops;
        if (Error e = r.BeginArray()) return e;
        std::size_t n = 0;
        while (true) {
          auto more = r.NextItem();
          if (!more) return more.error();
          if (!*more) break;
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
        if (!o) o.emplace();
        return r.ReadString(*o);
      }
      return r.ReadString(As<std::string>(p));
    default: break;
  }
  json::Value v;
  if (Error e = r.ReadValue(v)) return e;
  return DecodeField(d, f, p, v);
}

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

}  // namespace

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

}  // namespace nerith::openapi::detail
