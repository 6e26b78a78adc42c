// The catalogue's way to the translation files (the localisation functions
// of the message catalogue, default language). Not for callers.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/base/vexerr/vexerr.h"

namespace ostrel::base::vexerr::detail {

// The text of the message ID, or the ID itself when the files lack it.
std::string ByID(std::string_view id);
// The same, with the data as the text's template values.
std::string ByTemplate(std::string_view id, const DataMap& data);
// True when the files hold a message under the ID.
bool Exists(std::string_view id);

}  // namespace ostrel::base::vexerr::detail
