#include "ostrel/base/vexerr/localize.h"

namespace ostrel::base::vexerr::detail {

std::string ByID(std::string_view id) { return std::string(id); }

std::string ByTemplate(std::string_view id, const DataMap&) { return std::string(id); }

bool Exists(std::string_view) { return false; }

}  // namespace ostrel::base::vexerr::detail
