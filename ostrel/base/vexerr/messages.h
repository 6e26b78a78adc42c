// The catalogue's English message texts, as a message file of the message
// catalogue: a text for every kind's message ID and for the other IDs the
// catalogue looks up ("CausedBy", "user", ...). Install it with the message
// files of the program (kelvo/i18n/install.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ostrel::base::vexerr {

// The JSON text of the file.
std::string_view MessagesEnText();
// The file as (path, bytes): "vexerr.en.json", language "en".
std::pair<std::string, std::string> MessageFileEn();

}  // namespace ostrel::base::vexerr
