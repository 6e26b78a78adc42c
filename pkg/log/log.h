// Logger set-up: the log file, the version field, colours and syslog.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/errors/error.h"
#include "platform/logging/logger.h"

namespace nerith::log {

// A formatter that stamps every entry with the field "version" and renders it
// with the inner formatter.
struct ZorvikLogger : logging::Formatter {
  std::string Version;
  std::shared_ptr<logging::Formatter> Formatter;

  ZorvikLogger(std::string version, std::shared_ptr<logging::Formatter> inner)
      : Version(std::move(version)), Formatter(std::move(inner)) {}
  Result<std::string> Format(logging::Entry& entry) override;
};

// Sends the process log to the rolling file at `path` (and to standard output
// with toStdout), stamps entries with the tool's version, and with useSyslog
// copies every entry to the local syslog service when it can be reached.
// When the file cannot be opened, one warning goes to the previous output and
// the log is discarded from then on.
void InitLogger(const std::string& path, bool toStdout, bool useSyslog);

// Whether the process was started as a system service. An error means the
// answer is unknown.
using ServiceDetector = std::function<Result<bool>()>;
Result<bool> IsSystemService();
// Replaces the detection (tests); an empty function restores the default.
void SetServiceDetector(ServiceDetector detector);

// A hook that copies every entry to the local syslog service, or null when
// that service cannot be reached.
std::shared_ptr<logging::Hook> NewSyslogHook();

}  // namespace nerith::log
