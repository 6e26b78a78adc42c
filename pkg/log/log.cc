/*
 * Sets up the process-wide logger: where its lines go, how they are formatted, and whether they
 * also reach syslog. InitLogger drives the rest: it collects writers, wraps the formatter so that
 * entries carry a version field, asks IsSystemService whether to switch to coloured text, and adds
 * the syslog hook on request. A custom service detector is shared state behind a mutex and has to
 * be set before InitLogger to affect it.
 */
#include "pkg/log/log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pkg/fs/fs.h"
#include "pkg/utils/log_writer.h"
#include "pkg/version/version.h"

namespace nerith::log {

// Sets the field on the caller's own entry, so it is still there after the call.
Result<std::string> ZorvikLogger::Format(logging::Entry& entry) {
  entry.SetField("version", Version);
  return Formatter->Format(entry);
}

namespace {

struct Detection {
  std::mutex mu;
  ServiceDetector fn;
};
Detection& detection() {
  static Detection d;
  return d;
}

// Without a link to the service manager the tool can only tell that it *is*
// a service (the manager marks its units' environment); it cannot tell that
// it is not one, so that case stays unknown and the plain format is kept.
Result<bool> defaultServiceDetection() {
  // An empty variable counts as unset and gives the error, not false.
  const char* id = std::getenv("INVOCATION_ID");
  if (id && *id) return true;
  return Fail(Error::New("cannot tell whether the process runs as a system service"));
}

bool syslogReachable() {
  for (const char* path : {"/dev/log", "/var/run/syslog", "/var/run/log"}) {
    // A connect fails when the socket type differs from the listener's, so both types are tried on
    // each path.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
      bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (ok) return true;
    }
  }
  return false;
}

class SyslogHook final : public logging::Hook {
 public:
  SyslogHook() : text_(logging::NewTextFormatter()) { ::openlog(nullptr, LOG_PID, LOG_USER); }

  void Fire(const logging::Entry& entry) override {
    // Format takes a mutable entry, while the hook is handed a const one.
    logging::Entry copy = entry;
    auto line = text_->Format(copy);
    if (!line) return;
    int priority = LOG_INFO;
    switch (entry.level) {
      case logging::Level::Panic:
      case logging::Level::Fatal: priority = LOG_CRIT; break;
      case logging::Level::Error: priority = LOG_ERR; break;
      case logging::Level::Warn: priority = LOG_WARNING; break;
      case logging::Level::Info: priority = LOG_INFO; break;
      case logging::Level::Debug:
      case logging::Level::Trace: priority = LOG_DEBUG; break;
    }
    ::syslog(priority, "%s", line->c_str());
  }

 private:
  std::shared_ptr<logging::Formatter> text_;
};

}  // namespace

Result<bool> IsSystemService() {
  ServiceDetector fn;
  {
    auto& d = detection();
    std::lock_guard lk(d.mu);
    // Copied out so that the detector runs without the lock; one that calls SetServiceDetector
    // would otherwise deadlock.
    fn = d.fn;
  }
  return fn ? fn() : defaultServiceDetection();
}

// An empty detector brings back the default detection.
void SetServiceDetector(ServiceDetector detector) {
  auto& d = detection();
  std::lock_guard lk(d.mu);
  d.fn = std::move(detector);
}

std::shared_ptr<logging::Hook> NewSyslogHook() {
  if (!syslogReachable()) return nullptr;
  return std::make_shared<SyslogHook>();
}

void InitLogger(const std::string& path, bool toStdout, bool useSyslog) {
  auto& logger = logging::StandardLogger();
  std::vector<std::shared_ptr<logging::Writer>> writers;
  auto file = utils::GetZorvikLogWriter(fs::OSFS(), path);
  if (!file) {
    // Not fatal: setup goes on without the file. The warning is logged before SetOutput, so it
    // goes to the previous output.
    logging::Warnf("failed to open log file {}: {}", path, file.error());
  } else {
    writers.push_back(*file);
  }
  if (toStdout) writers.push_back(logging::StdoutWriter());
  logger.SetOutput(logging::FanOut(std::move(writers)));

  logger.SetFormatter(std::make_shared<ZorvikLogger>(version::Version, logger.GetFormatter()));

  auto service = IsSystemService();
  // Needs a definite "no". The default detection gives only true or an error, so colours require a
  // detector that returns false.
  if (service && !*service) {
    logging::TextFormatterOptions opts;
    opts.force_colors = true;
    opts.disable_quote = true;
    logger.SetFormatter(std::make_shared<ZorvikLogger>(version::Version, logging::NewTextFormatter(opts)));
  }

  if (useSyslog) {
    // The hook is null when no syslog socket accepts a connection; logging then carries on without
    // it.
    if (auto hook = NewSyslogHook()) logger.AddHook(hook);
  }
}

}  // namespace nerith::log
