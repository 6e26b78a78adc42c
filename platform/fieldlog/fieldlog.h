// A structured logger whose entries carry a field table of dynamic values.
//
// An instance holds an output writer, a formatter and a level (stored and
// read atomically); it serialises formatting and writing. Entries hold a
// field table, a time, a level and a message. The levels and writers are
// those of the process logger (platform/logging).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/logging/logger.h"
#include "platform/text/value.h"

namespace nerith::fieldlog {

using logging::Level;
using Fields = text::Table;

// The level of a name in any letter case: "panic", "fatal", "error", "warn"
// or "warning", "info", "debug", "trace"; nullopt for any other name.
std::optional<Level> ParseLevel(std::string_view name);

struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string message;
  Fields fields;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual Result<std::string> Format(const Entry& entry) = 0;
};

// One JSON object per line: the fields and the keys "level", "msg" and
// "time" (RFC 3339, local time), keys in ascending byte order, "<", ">" and
// "&" escaped. A field named like one of the three keys is kept under
// "fields." and its name. A field that has no JSON form (a float that is not
// finite, a table with keys that are not texts) fails the entry.
std::shared_ptr<Formatter> NewJSONFormatter();

// The JSON form of a value (records as their text); an error when it has none.
Error AppendJSON(std::string& out, const text::Value& v);

class Logger {
 public:
  // Writes to standard output with the JSON formatter at level info.
  Logger();
  Logger(std::shared_ptr<logging::Writer> out, std::shared_ptr<Formatter> formatter, Level level);

  void SetLevel(Level l) { level_.store(static_cast<int>(l), std::memory_order_relaxed); }
  Level GetLevel() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  // A line is written when its level is at or below the instance's level.
  bool Enabled(Level l) const { return static_cast<int>(l) <= level_.load(std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<logging::Writer> w);
  void SetFormatter(std::shared_ptr<Formatter> f);
  std::shared_ptr<Formatter> GetFormatter() const;

  // Formats and writes one entry (no level check). A formatter failure is
  // reported on standard error and the entry is dropped.
  void Log(const Entry& entry);

 private:
  std::atomic<int> level_;
  mutable std::mutex mu_;
  std::shared_ptr<logging::Writer> out_;
  std::shared_ptr<Formatter> formatter_;
};

}  // namespace nerith::fieldlog
