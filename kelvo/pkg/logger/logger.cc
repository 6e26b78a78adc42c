/*
 * Writes levelled entries as text or JSON lines to an output that loggers over the same underlying
 * instance share. The level methods all go through write(), which filters by level, stamps the
 * time, adds the logger's fields and the caller, formats the entry and writes it under the
 * instance's lock. Process-wide state remembers the newest instance; WithFields and
 * SetOutputForTesting act on that one, which need not be the instance of the logger at hand.
 */
#include "kelvo/pkg/logger/logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/chrono.h>

#include "platform/json/json.h"

namespace nerith::logger {

namespace {

class JsonFormatter final : public logging::Formatter {
 public:
  Result<std::string> Format(logging::Entry& e) override {
    std::vector<std::pair<std::string, std::string>> all = e.fields;
    all.emplace_back("level", std::string(logging::LevelName(e.level)));
    all.emplace_back("msg", e.message);
    all.emplace_back("time", fmt::format("{:%FT%TZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(e.time))));
    // Sorting gives a stable key order however the fields were set: file, func, level, msg, time
    // for an entry without extra fields.
    std::sort(all.begin(), all.end());
    json::Writer w;
    w.BeginObject();
    for (const auto& [k, v] : all) {
      w.Key(k);
      w.String(v);
    }
    w.EndObject();
    auto text = w.Take();
    if (!text) return Fail(text.error());
    return *text + "\n";
  }
};

std::shared_ptr<logging::Formatter> makeFormatter(bool json) {
  if (json) return std::make_shared<JsonFormatter>();
  return logging::NewTextFormatter();
}

// One underlying structured-logger instance.
struct Instance {
  logging::Logger log;
  // Held across Write and Flush, so lines from several loggers on one instance do not mix.
  std::mutex write_mu;
};

// mu guards latest; report_caller is atomic because write() reads it without the lock.
struct State {
  std::mutex mu;
  std::shared_ptr<Instance> latest;
  std::atomic<bool> report_caller{true};
};
State& state() {
  static State s;
  return s;
}

class EntryLogger final : public Logger {
 public:
  EntryLogger(std::shared_ptr<Instance> inst, Fields fields) : inst_(std::move(inst)), fields_(std::move(fields)) {}

  void Debug(std::string_view m, std::source_location w) override { write(logging::Level::Debug, m, w); }
  void Error(std::string_view m, std::source_location w) override { write(logging::Level::Error, m, w); }
  void Info(std::string_view m, std::source_location w) override { write(logging::Level::Info, m, w); }
  void Trace(std::string_view m, std::source_location w) override { write(logging::Level::Trace, m, w); }
  void Warn(std::string_view m, std::source_location w) override { write(logging::Level::Warn, m, w); }
  [[noreturn]] void Fatal(std::string_view m, std::source_location w) override {
    // Forced past the level check: at level panic the entry would otherwise be dropped and the
    // process would end without a message.
    write(logging::Level::Fatal, m, w, /*force=*/true);
    // _Exit runs no atexit handlers or static destructors, so the flush inside write() is what
    // gets the line out.
    std::_Exit(1);
  }
  [[noreturn]] void Panic(std::string_view m, std::source_location w) override {
    write(logging::Level::Panic, m, w);
    std::abort();
  }
  void SetFormatter(std::string_view name) override {
    if (name == "json") inst_->log.SetFormatter(makeFormatter(true));
    else if (name == "text") inst_->log.SetFormatter(makeFormatter(false));
  }
  void SetLogLevel(std::string_view name) override {
    logging::Level l;
    // ParseLevel leaves l unset on failure, so it needs a value before SetLevel reads it.
    if (!ParseLevel(name, l)) l = logging::Level::Panic;
    inst_->log.SetLevel(l);
  }
  // The new logger does not inherit this logger's fields. latest is not null here, since an
  // EntryLogger exists only after newEntryLogger has stored an instance.
  std::unique_ptr<Logger> WithFields(Fields fields) override {
    std::shared_ptr<Instance> latest;
    {
      std::lock_guard g(state().mu);
      latest = state().latest;
    }
    return std::make_unique<EntryLogger>(std::move(latest), std::move(fields));
  }

 private:
  void write(logging::Level l, std::string_view msg, const std::source_location& where, bool force = false) {
    if (!force && !inst_->log.Enabled(l)) return;
    logging::Entry e;
    e.level = l;
    e.time = std::chrono::system_clock::now();
    e.message = std::string(msg);
    for (const auto& [k, v] : fields_) e.SetField(k, v);
    if (state().report_caller.load()) {
      if (where.file_name() && *where.file_name()) {
        e.SetField("file", fmt::format("{}:{}", where.file_name(), where.line()));
        e.SetField("func", where.function_name());
      } else {
        e.SetField("file", "unknown:0");
        e.SetField("func", "unknown");
      }
    }
    auto fmtr = inst_->log.GetFormatter();
    auto out = inst_->log.Output();
    if (!fmtr || !out) return;
    // Formatted before the lock is taken, so lines from two threads may land slightly out of time
    // order.
    auto line = fmtr->Format(e);
    if (!line) return;
    std::lock_guard g(inst_->write_mu);
    (void)out->Write(*line);
    out->Flush();
  }

  std::shared_ptr<Instance> inst_;
  Fields fields_;
};

}  // namespace

// Compares a lower-cased copy, so "WARN" and "Warning" both give Warn. Without a match, out stays
// untouched and the caller picks the fallback.
bool ParseLevel(std::string_view name, logging::Level& out) {
  std::string n(name);
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, logging::Level> table[] = {
      {"panic", logging::Level::Panic}, {"fatal", logging::Level::Fatal}, {"error", logging::Level::Error},
      {"warn", logging::Level::Warn},   {"warning", logging::Level::Warn}, {"info", logging::Level::Info},
      {"debug", logging::Level::Debug}, {"trace", logging::Level::Trace},
  };
  for (const auto& [k, l] : table) {
    if (n == k) {
      out = l;
      return true;
    }
  }
  return false;
}

// An empty level keeps Info, while an unknown name falls to Panic. The instance is configured
// before it is published as latest, so a concurrent WithFields cannot pick it up half set up.
std::unique_ptr<Logger> newEntryLogger(bool report_caller, bool json, std::string_view level) {
  logging::Level l = logging::Level::Info;
  if (!level.empty() && !ParseLevel(level, l)) l = logging::Level::Panic;
  auto inst = std::make_shared<Instance>();
  inst->log.SetFormatter(makeFormatter(json));
  inst->log.SetOutput(logging::StdoutWriter());
  inst->log.SetLevel(l);
  {
    std::lock_guard g(state().mu);
    state().latest = inst;
  }
  if (report_caller) state().report_caller.store(true);
  return std::make_unique<EntryLogger>(std::move(inst), Fields{});
}

// Making the default instance also makes it the latest, so a first call after another
// newEntryLogger moves later WithFields calls over to the default.
Logger& Default() {
  static std::unique_ptr<Logger> d = newEntryLogger(false, false, "");
  return *d;
}

// Default() runs first so that there is an instance to redirect, and outside the lock, because its
// first call takes the same non-recursive mutex.
void SetOutputForTesting(std::shared_ptr<logging::Writer> w) {
  (void)Default();
  std::lock_guard g(state().mu);
  if (state().latest) state().latest->log.SetOutput(std::move(w));
}

}  // namespace nerith::logger
