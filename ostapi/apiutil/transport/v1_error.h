// The management API's error body as the transport reads and builds it.
#pragma once

#include <string>

#include "ostapi/models/base.h"
#include "platform/json/json.h"

namespace nerith::ostapi::transport {

using V1Error = models::V1Error;

// Details in plain text: "<nil>" when absent, a text as itself, anything
// else as compact JSON.
std::string DetailsText(const json::Value& d);

}  // namespace nerith::ostapi::transport
