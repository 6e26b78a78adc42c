// Message texts by message ID, from the process-wide message catalogue.
//
// These never fail towards the caller: a message that cannot be rendered is
// logged at error level and its ID is handed back. Only the first locale
// counts (an Accept-Language value such as "de-AT" or "de, en;q=0.5"); none
// means the default locale "en".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/value.h"

namespace nerith::i18n {

std::string WithID(std::string_view message_id, const std::vector<std::string>& locales = {});
// The message rendered with `data` (its template reads e.g. {{.name}} of a table).
std::string WithTemplate(std::string_view message_id, const text::Value& data,
                         const std::vector<std::string>& locales = {});
// Whether the message renders for the locale without error.
bool IsExists(std::string_view message_id, const std::vector<std::string>& locales = {});

}  // namespace nerith::i18n
