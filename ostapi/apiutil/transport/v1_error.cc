/*
 * Turns a JSON value into readable text, falling back to "<invalid>" when it cannot be marshalled.
 */
#include "ostapi/apiutil/transport/v1_error.h"

namespace nerith::ostapi::transport {

std::string DetailsText(const json::Value& d) {
  if (d.IsNull()) return "<nil>";
  if (d.IsString()) return d.Text();
  auto m = json::Marshal(d);
  return m ? *m : std::string("<invalid>");
}

}  // namespace nerith::ostapi::transport
