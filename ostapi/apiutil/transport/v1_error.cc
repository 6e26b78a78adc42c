#include "ostapi/apiutil/transport/v1_error.h"

namespace nerith::ostapi::transport {

void V1Error::WriteJson(json::Writer& w) const {
  json::ObjectWriter o(w);
  o.FieldOmitEmpty("code", Code);
  if (Details && !Details->IsNull()) o.Field("details", *Details);
  o.FieldOmitEmpty("message", Message);
  o.FieldOmitEmpty("ref", Ref);
}

Error V1Error::ReadJson(const json::Value& v) {
  auto r = json::ObjectReader::Of(v, "V1Error");
  if (!r) return r.error();
  if (auto e = r->Read("code", Code)) return e;
  if (const json::Value* d = r->Get("details")) {
    if (d->IsNull()) {
      Details.reset();
    } else {
      Details = *d;
    }
  }
  if (auto e = r->Read("message", Message)) return e;
  return r->Read("ref", Ref);
}

std::string DetailsText(const std::optional<json::Value>& d) {
  if (!d || d->IsNull()) return "<nil>";
  if (d->IsString()) return d->Text();
  auto m = json::Marshal(*d);
  return m ? *m : std::string("<invalid>");
}

}  // namespace nerith::ostapi::transport
