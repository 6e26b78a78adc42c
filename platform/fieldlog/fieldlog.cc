/*
 * Turns log entries into single JSON lines and writes them to a replaceable output. The formatter
 * merges an entry's fields with its level, message and time into one table, which a recursive
 * encoder appends to a string. The logger holds one mutex over formatting and writing, and the
 * same mutex guards swapping either part; the level is atomic and is left to the caller to check.
 */
#include "platform/fieldlog/fieldlog.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/text/format.h"

namespace nerith::fieldlog {

std::optional<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "panic") return Level::Panic;
  if (lower == "fatal") return Level::Fatal;
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

// Lists and tables recurse and append straight to out, so after an error out holds a partial text
// that the caller has to discard.
Error AppendJSON(std::string& out, const text::Value& v) {
  using text::Type;
  switch (v.type()) {
    case Type::Null: out += "null"; return {};
    case Type::Bool: out += v.AsBool() ? "true" : "false"; return {};
    case Type::String: json::AppendQuoted(out, v.AsString()); return {};
    case Type::Float32:
    case Type::Float64: {
      // JSON has no notation for NaN or the infinities.
      if (!std::isfinite(v.AsFloat())) return Error::New("json: unsupported value: " + text::ToText(v));
      auto r = json::FormatDouble(v.AsFloat());
      if (!r) return r.error();
      out += *r;
      return {};
    }
    case Type::List: {
      out += '[';
      bool first = true;
      for (const auto& e : v.AsList()) {
        if (!first) out += ',';
        first = false;
        if (auto err = AppendJSON(out, e)) return err;
      }
      out += ']';
      return {};
    }
    case Type::Table: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.AsTable()) {
        if (!first) out += ',';
        first = false;
        json::AppendQuoted(out, k);
        out += ':';
        if (auto err = AppendJSON(out, e)) return err;
      }
      out += '}';
      return {};
    }
    case Type::AnyTable: return Error::New("json: unsupported type: " + v.TypeName());
    case Type::Object: json::AppendQuoted(out, v.AsObject()->Text()); return {};
    default:
      // The kinds left over are written as integers. Signed and unsigned take separate paths,
      // since a uint64 above 9223372036854775807 would not fit a signed read.
      if (v.IsSigned()) {
        out += std::to_string(v.AsInt());
      } else {
        out += std::to_string(v.AsUint());
      }
      return {};
  }
}

namespace {

class JSONFormatter final : public Formatter {
 public:
  Result<std::string> Format(const Entry& e) override {
    Fields data;
    for (const auto& [k, v] : e.fields) {
      // A field "msg" becomes "fields.msg", which leaves the plain key free for the entry's own
      // message set after the loop.
      if (k == "level" || k == "msg" || k == "time") {
        data.insert_or_assign("fields." + k, v);
      } else {
        data.insert_or_assign(k, v);
      }
    }
    data.insert_or_assign("level", text::Value(std::string(logging::LevelName(e.level))));
    data.insert_or_assign("msg", text::Value(e.message));
    data.insert_or_assign("time", text::Value(logging::Rfc3339Local(e.time)));
    std::string out;
    if (auto err = AppendJSON(out, text::Value(std::move(data)))) {
      return std::unexpected(Error::Wrap("failed to marshal fields to JSON", err));
    }
    out += '\n';
    return out;
  }
};

}  // namespace

std::shared_ptr<Formatter> NewJSONFormatter() { return std::make_shared<JSONFormatter>(); }

Logger::Logger() : Logger(logging::StdoutWriter(), NewJSONFormatter(), Level::Info) {}

Logger::Logger(std::shared_ptr<logging::Writer> out, std::shared_ptr<Formatter> formatter, Level level)
    : level_(static_cast<int>(level)), out_(std::move(out)), formatter_(std::move(formatter)) {}

void Logger::SetOutput(std::shared_ptr<logging::Writer> w) {
  std::lock_guard lk(mu_);
  out_ = std::move(w);
}

void Logger::SetFormatter(std::shared_ptr<Formatter> f) {
  std::lock_guard lk(mu_);
  formatter_ = std::move(f);
}

std::shared_ptr<Formatter> Logger::GetFormatter() const {
  std::lock_guard lk(mu_);
  return formatter_;
}

void Logger::Log(const Entry& entry) {
  // Held until the write returns, so lines of concurrent callers do not mix and neither the writer
  // nor the formatter changes halfway. A formatter or writer that calls back into this logger's
  // Log or setters would deadlock.
  std::lock_guard lk(mu_);
  auto text = formatter_->Format(entry);
  if (!text) {
    std::fprintf(stderr, "Failed to obtain reader, %s\n", text.error().Message().c_str());
    return;
  }
  // Failures go to standard error rather than through the logger, which would need the mutex
  // already held here.
  if (auto err = out_->Write(*text)) std::fprintf(stderr, "Failed to write to log, %s\n", err.Message().c_str());
}

}  // namespace nerith::fieldlog
