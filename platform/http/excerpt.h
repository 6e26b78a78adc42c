// A peer's words inside one of our error messages.
#pragma once

#include <string>
#include <string_view>

namespace nerith::http {

// What a peer said, as an error message shows it: without surrounding
// blanks, and cut after 512 bytes with "..." when longer.
std::string Excerpt(std::string_view said);

}  // namespace nerith::http
