/*
 * Forwards the catalogue's lookups to the i18n library, wrapping the data map in a Value for use
 * as template values.
 */
#include "ostrel/base/vexerr/localize.h"

#include "kelvo/i18n/i18n.h"

namespace ostrel::base::vexerr::detail {

std::string ByID(std::string_view id) { return nerith::i18n::WithID(id); }

std::string ByTemplate(std::string_view id, const DataMap& data) { return nerith::i18n::WithTemplate(id, Value(data)); }

bool Exists(std::string_view id) { return nerith::i18n::IsExists(id); }

}  // namespace ostrel::base::vexerr::detail
