// The utility library's own levelled logger.
//
// Separate from the program's process-wide logger: its own underlying
// instance, writing to standard output, configured only through the
// operations below. Entries carry the caller as the fields "file"
// ("path:line") and "func".
#pragma once

#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/logging/logger.h"

namespace nerith::logger {

using Fields = std::map<std::string, std::string>;

class Logger {
 public:
  virtual ~Logger() = default;
  // `where` is the caller to report; by default the call site.
  virtual void Debug(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  virtual void Error(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  // Writes the entry and ends the process with status 1, whatever the level.
  [[noreturn]] virtual void Fatal(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  virtual void Info(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  // Writes the entry and aborts the process.
  [[noreturn]] virtual void Panic(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  // "json" or "text"; any other name changes nothing.
  virtual void SetFormatter(std::string_view name) = 0;
  // A level name (any case); a name that is no level lets only panic entries through.
  virtual void SetLogLevel(std::string_view name) = 0;
  virtual void Trace(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  virtual void Warn(std::string_view msg, std::source_location where = std::source_location::current()) = 0;
  // A logger over the most recent underlying instance with only these fields.
  virtual std::unique_ptr<Logger> WithFields(Fields fields) = 0;
};

// A new underlying instance writing to standard output; level "" is info.
std::unique_ptr<Logger> newEntryLogger(bool report_caller, bool json, std::string_view level);

// The default instance, made on first use.
Logger& Default();

// Parses a level name as the structured logger names them; false when it names none.
bool ParseLevel(std::string_view name, logging::Level& out);

// Redirects the output of the most recent underlying instance (tests).
void SetOutputForTesting(std::shared_ptr<logging::Writer> w);

}  // namespace nerith::logger
