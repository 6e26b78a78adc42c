// The quoted form of a text used by "%q" in messages: double quotes around
// it, with \a \b \f \n \r \t \v \\ and \" escaped, other control characters
// as \xNN (below 0x80) or \uNNNN, bytes that are not valid UTF-8 as \xNN,
// and every other character kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace nerith::text {

std::string Quote(std::string_view s);

}  // namespace nerith::text
