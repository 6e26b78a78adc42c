/*
 * Pairs the English message text with its file name.
 */
#include "ostrel/base/vexerr/messages.h"

namespace ostrel::base::vexerr {

std::pair<std::string, std::string> MessageFileEn() { return {"vexerr.en.json", std::string(MessagesEnText())}; }

}  // namespace ostrel::base::vexerr
