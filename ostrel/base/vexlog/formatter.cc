/*
 * Builds one text line from a log entry; both formatter classes hand over to FormatLine and differ
 * only in the colour they pass. FormatLine works on a copy of the entry's fields: CallerString
 * first takes out the caller and request fields, and what remains is printed as key=value pairs.
 * The caller-report switch is read for each line, so a change to it takes effect on the next one.
 */
#include "ostrel/base/vexlog/formatter.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "ostrel/base/vexlog/vexlog.h"
#include "platform/text/format.h"

namespace nerith::vexlog {

int LevelColor(fieldlog::Level l) {
  switch (l) {
    case fieldlog::Level::Panic:
    case fieldlog::Level::Fatal:
    case fieldlog::Level::Error: return 31;
    case fieldlog::Level::Warn: return 33;
    case fieldlog::Level::Debug:
    case fieldlog::Level::Trace: return 37;
    default: return 36;
  }
}

std::string TrimFileName(std::string_view name) {
  auto at = name.rfind('/');
  if (at == std::string_view::npos || at == 0) return std::string(name);
  return std::string(name.substr(at + 1));
}

std::string EscapeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // A C1 control character in UTF-8.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[++i]));
      continue;
    }
    // Bytes from 0x80 up pass unchanged, which keeps other multi-byte UTF-8 text whole.
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string StampOf(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder is negative for times before 1970; -1 becomes 999, so the field stays within 0
  // to 999.
  if (ms < 0) ms += 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{} {:>2} {:02}:{:02}:{:02}.{:03}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, ms);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Text(const text::Value& v, std::string_view verb) {
  return EscapeControl(text::Sprintf(verb, std::span<const text::Value>(&v, 1)));
}

std::optional<text::Value> Take(fieldlog::Fields& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) return std::nullopt;
  // Copied out before the erase, which ends the life of the stored value.
  text::Value v = it->second;
  f.erase(it);
  return v;
}

// " [file/func] " and the request's "[user:req] ", taking those fields out.
std::string CallerString(fieldlog::Fields& f) {
  std::optional<text::Value> file = Take(f, "file");
  std::optional<text::Value> func = Take(f, "func");
  std::string out = " [" + Text(file.value_or(text::Value()), "%s") + "/" + Text(func.value_or(text::Value()), "%s") + "] ";
  std::optional<text::Value> req = Take(f, "reqId");
  std::optional<text::Value> user = Take(f, "userId");
  // A request without a user shows the word reqId in the user's place, as in "[reqId:42] ".
  if (req) out += "[" + (user ? Text(*user, "%s") : std::string("reqId")) + ":" + Text(*req, "%s") + "] ";
  return out;
}

}  // namespace

std::string FormatLine(const fieldlog::Entry& entry, std::optional<int> color) {
  const std::string reset = color ? "\x1b[0m" : "";
  const std::string paint = color ? fmt::format("\x1b[{}m", *color) : "";
  fieldlog::Fields fields = entry.fields;
  std::string out = reset + StampOf(entry.time) + " " + paint + Upper(logging::LevelName(entry.level));
  // When this step is skipped, file, func, reqId and userId stay in the table and print as
  // ordinary pairs below.
  if (ReportCaller() && !fields.empty()) out += CallerString(fields);
  out += reset + "[" + EscapeControl(entry.message) + "] ";
  if (!fields.empty()) {
    out += "[";
    for (const auto& [k, v] : fields) out += paint + EscapeControl(k) + "=" + reset + Text(v, "%v") + " ";
    // On a terminal the backspace moves over the last pair's trailing space, so "]" takes its
    // place; in a file the byte remains.
    out += "\b]";
  }
  out += "\n";
  return out;
}

Result<std::string> OstrelFormatter::Format(const fieldlog::Entry& entry) {
  return FormatLine(entry, LevelColor(entry.level));
}

Result<std::string> OstrelTextFormatter::Format(const fieldlog::Entry& entry) {
  return FormatLine(entry, std::nullopt);
}

}  // namespace nerith::vexlog
