// Standard base64 (RFC 4648, with padding).
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::encoding {

std::string Base64Encode(std::string_view in);

// Decodes padded standard base64. White space is not allowed inside; a length
// that is not a multiple of 4 or a character outside the alphabet fails with
// "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view in);

}  // namespace nerith::encoding
