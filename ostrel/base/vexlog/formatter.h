// The back-end logger's two line formats.
//
//   <reset>Dec  7 09:04:05.123 <colour>INFO[ [file/func] [user:req] ]<reset>[message] [key=value \b]
//
// The reset and colour sequences appear in the coloured form only; the
// caller text only when caller reporting is on. Control characters in the
// message, keys and values are written escaped (\n, \t, \xNN, ...), so a
// value cannot start a line of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fieldlog/fieldlog.h"

namespace nerith::vexlog {

// The colour code of a level: 31 panic to error, 33 warning, 37 debug and
// trace, 36 info.
int LevelColor(fieldlog::Level l);

// Keeps what follows the last "/" unless that "/" is the first character.
std::string TrimFileName(std::string_view name);

// `s` with control characters escaped.
std::string EscapeControl(std::string_view s);

// The line of an entry, coloured when a colour code is given.
std::string FormatLine(const fieldlog::Entry& entry, std::optional<int> color);

// Coloured lines.
class OstrelFormatter final : public fieldlog::Formatter {
 public:
  Result<std::string> Format(const fieldlog::Entry& entry) override;
};

// Plain lines.
class OstrelTextFormatter final : public fieldlog::Formatter {
 public:
  Result<std::string> Format(const fieldlog::Entry& entry) override;
};

}  // namespace nerith::vexlog
