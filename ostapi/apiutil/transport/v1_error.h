// The management API's error body as the transport reads and builds it.
#pragma once

#include <optional>
#include <string>

#include "platform/json/json.h"

namespace nerith::ostapi::transport {

struct V1Error {
  std::string Code;                    // "code"
  std::optional<json::Value> Details;  // "details", any value
  std::string Message;                 // "message"
  std::string Ref;                     // "ref"

  void WriteJson(json::Writer& w) const;
  Error ReadJson(const json::Value& v);
  bool operator==(const V1Error&) const = default;
};

// Details in plain text: "<nil>" when absent, a text as itself, anything
// else as compact JSON.
std::string DetailsText(const std::optional<json::Value>& d);

}  // namespace nerith::ostapi::transport
