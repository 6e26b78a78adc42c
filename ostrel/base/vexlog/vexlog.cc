/*
 * Turns logging calls into entries and passes them to a structured logger that clones share. Log
 * picks the level and the field tables for an operation, CreateEntry merges those tables and uses
 * up the one-shot ones, and the shared instance gets the finished entry. A change of level,
 * formatter or output therefore reaches each clone, while field tables belong to one logger. The
 * caller-report switch is global and is set again whenever a base logger is made.
 */
#include "ostrel/base/vexlog/vexlog.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <typeinfo>

#include "ostrel/base/vexlog/formatter.h"
#include "platform/fieldlog/fieldlog.h"
#include "platform/logging/logger.h"
#include "platform/text/format.h"

namespace nerith::vexlog {

namespace {

using fieldlog::Level;

// The caller-report switch: on until the first logger is made.
std::atomic<bool> g_report_caller{true};

// Held while either pointer below is replaced. It is not recursive, so code holding it must not
// call NewBaseLogger.
std::mutex g_mu;
std::shared_ptr<fieldlog::Logger> g_instance;  // the instance last made
std::unique_ptr<Logger> g_default;

// The name this package gives the structured-logging facility in guard texts.
constexpr std::string_view kFacility = "fieldlog";

// Creates the table if absent; on a duplicate key the new value wins, and other keys stay.
void Merge(std::optional<Fields>& into, const Fields& from) {
  if (!into) into.emplace();
  for (const auto& [k, v] : from) into->insert_or_assign(k, v);
}

// The qualified name of a function from its signature: without the result
// type and the parameter list.
std::string QualifiedName(std::string_view sig) {
  // Brackets are counted so that a "(" or space inside template arguments does not end the name:
  // "void A<int (*)()>::B(int)" is first cut to "void A<int (*)()>::B", then the backward scan
  // stops at the space after "void" and gives "A<int (*)()>::B".
  int depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  // Without a "(" the position is npos and the whole signature is kept.
  std::string_view head = sig.substr(0, open);
  depth = 0;
  for (std::size_t i = head.size(); i-- > 0;) {
    char c = head[i];
    if (c == '>') ++depth;
    if (c == '<') --depth;
    if (c == ' ' && depth == 0) return std::string(head.substr(i + 1));
  }
  return std::string(head);
}

std::string Demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  // The demangler allocates with malloc, so the buffer is freed here, after its text was copied;
  // freeing null does nothing.
  std::free(d);
  return out;
}

std::shared_ptr<fieldlog::Formatter> FormatterNamed(std::string_view name) {
  if (name == "json") return fieldlog::NewJSONFormatter();
  if (name == "text") return std::make_shared<OstrelTextFormatter>();
  if (name == "text-color") return std::make_shared<OstrelFormatter>();
  return nullptr;
}

class BaseLogger final : public Logger {
 public:
  BaseLogger(std::shared_ptr<fieldlog::Logger> config, bool ctx) : config_(std::move(config)), ctx_(ctx) {}

  std::unique_ptr<Logger> Clone() const override { return CloneAs(ctx_); }

  // The instance is shared but the tables are copied, pending one-shot fields included. A table
  // absent here is present but empty in the copy, which adds nothing to a line.
  std::unique_ptr<BaseLogger> CloneAs(bool ctx) const {
    auto c = std::make_unique<BaseLogger>(config_, ctx);
    c->log_fields_ = log_fields_.value_or(vexlog::Fields{});
    c->ctx_fields_ = ctx_fields_.value_or(vexlog::Fields{});
    c->debug_fields_ = debug_fields_.value_or(vexlog::Fields{});
    c->req_fields_ = req_fields_.value_or(vexlog::Fields{});
    return c;
  }

  const vexlog::Fields& CtxFields(const vexlog::Fields& fields) override {
    if (ctx_) {
      (void)HandlePanicError(std::string(kFacility) + " CtxFields failed", [&] { Merge(ctx_fields_, fields); });
    }
    return fields;
  }

  Logger& DebugField(std::string key, text::Value value) override {
    // Replaces the pending table rather than merging: after setting "a" and then "b", only "b" is
    // left. DebugFields, Field and Fields work the same way.
    debug_fields_ = vexlog::Fields{{std::move(key), std::move(value)}};
    return *this;
  }
  Logger& DebugFields(const vexlog::Fields& fields) override {
    debug_fields_ = fields;
    return *this;
  }
  Logger& Field(std::string key, text::Value value) override {
    log_fields_ = vexlog::Fields{{std::move(key), std::move(value)}};
    return *this;
  }
  Logger& Fields(const vexlog::Fields& fields) override {
    log_fields_ = fields;
    return *this;
  }

  bool IsDebugLevel() const override { return config_->GetLevel() == Level::Debug; }

  Logger& RequestFields(const vexlog::Fields& fields) override {
    // A failure is reported by the guard; the logger stays usable.
    (void)HandlePanicError(std::string(kFacility) + " RequestFields failed", [&] { Merge(req_fields_, fields); });
    return *this;
  }

  void SetFormatter(std::string_view name) override {
    if (auto f = FormatterNamed(name)) config_->SetFormatter(std::move(f));
  }

  void SetLogLevel(std::string_view name) override {
    if (auto l = fieldlog::ParseLevel(name)) {
      config_->SetLevel(*l);
      return;
    }
    // The warning is an ordinary line of this logger, so it uses up any pending one-shot log
    // fields.
    Warn("unknown log level %q, the level stays %s", name, std::string(logging::LevelName(config_->GetLevel())));
  }

  void SetOutput(std::shared_ptr<logging::Writer> out) override { config_->SetOutput(std::move(out)); }

  void Log(Op op, const Message& message, std::span<const text::Value> values) override {
    Level level = Level::Info;
    bool ctx = true;
    bool debug = true;
    switch (op) {
      case Op::ErrorWithAlert:
        // Drops fields set by an earlier Field or Fields call, then continues as Error.
        log_fields_ = vexlog::Fields{{"alert", text::Value("true")}};
        [[fallthrough]];
      case Op::Error: level = Level::Error; break;
      case Op::Warn:
        level = Level::Warn;
        // Pending debug fields are kept for a later line.
        debug = false;
        break;
      case Op::Info:
      case Op::CtxInfo:
        ctx = op == Op::CtxInfo;
        // Info lines take debug fields only while debug output is enabled; otherwise the fields
        // stay pending.
        debug = config_->Enabled(Level::Debug) && debug_fields_.has_value();
        break;
      case Op::Debug: level = Level::Debug; break;
      case Op::Trace: level = Level::Trace; break;
    }
    // Runs before the level check on purpose of order: a suppressed line still uses up its
    // one-shot fields, which would otherwise turn up on the next line written.
    fieldlog::Entry entry = CreateEntry(ctx, debug, message.where());
    if (!config_->Enabled(level)) return;
    entry.level = level;
    entry.time = std::chrono::system_clock::now();
    entry.message = text::Sprintf(message.format(), values);
    config_->Log(entry);
  }

 private:
  fieldlog::Entry CreateEntry(bool ctx, bool debug, const std::source_location& where) {
    fieldlog::Entry e;
    auto add = [&](const vexlog::Fields& f) {
      for (const auto& [k, v] : f) e.fields.insert_or_assign(k, v);
    };
    // Tables are added from here down and a later one wins on the same key: caller, request,
    // one-shot, context, debug. A request field named "file" thus replaces the caller's.
    if (g_report_caller.load(std::memory_order_relaxed)) {
      const char* file = where.file_name();
      if (file && *file) {
        e.fields.insert_or_assign("file", text::Value(TrimFileName(file) + ":" + std::to_string(where.line())));
        e.fields.insert_or_assign("func", text::Value(TrimFileName(QualifiedName(where.function_name()))));
      } else {
        e.fields.insert_or_assign("file", text::Value("unknown:0"));
        e.fields.insert_or_assign("func", text::Value("unknown"));
      }
    }
    if (req_fields_) add(*req_fields_);
    if (log_fields_) {
      add(*log_fields_);
      log_fields_.reset();
    }
    if (ctx && ctx_ && ctx_fields_) add(*ctx_fields_);
    // The reset happens only when the fields are really added, so a logger without the context
    // flag leaves them pending.
    if (debug && ctx_ && debug_fields_) {
      add(*debug_fields_);
      debug_fields_.reset();
    }
    return e;
  }

  // Shared with clones; setters on it affect them all.
  std::shared_ptr<fieldlog::Logger> config_;
  std::optional<vexlog::Fields> log_fields_;
  std::optional<vexlog::Fields> ctx_fields_;
  std::optional<vexlog::Fields> debug_fields_;
  // Not reset after a line, unlike the one-shot tables.
  std::optional<vexlog::Fields> req_fields_;
  bool ctx_ = false;
};

void WriteOut(std::string_view s) { (void)logging::StdoutWriter()->Write(s); }

}  // namespace

std::unique_ptr<Logger> NewBaseLogger(bool report_caller, bool json, std::string_view formatter,
                                      std::string_view level) {
  // An empty name is settled before parsing, so that only an unknown name leaves this absent and
  // causes the warning below.
  std::optional<Level> parsed = level.empty() ? std::optional<Level>(Level::Info) : fieldlog::ParseLevel(level);
  std::shared_ptr<fieldlog::Formatter> f;
  if (json) {
    f = fieldlog::NewJSONFormatter();
  } else if (formatter == "text-color") {
    f = std::make_shared<OstrelFormatter>();
  } else {
    f = std::make_shared<OstrelTextFormatter>();
  }
  auto instance = std::make_shared<fieldlog::Logger>(logging::StdoutWriter(), std::move(f), parsed.value_or(Level::Info));
  {
    std::lock_guard lk(g_mu);
    g_instance = instance;
  }
  // Applies to the whole process, existing loggers included, and is set before the warning so that
  // line already follows it.
  g_report_caller.store(report_caller, std::memory_order_relaxed);
  auto out = std::make_unique<BaseLogger>(std::move(instance), false);
  if (!parsed) out->Warn("unknown log level %q, the level stays %s", level, "info");
  return out;
}

std::unique_ptr<Logger> NewContextLogger(const Logger& from) {
  // Another Logger implementation has no context flag to set here and is simply cloned.
  if (auto* b = dynamic_cast<const BaseLogger*>(&from)) return b->CloneAs(true);
  return from.Clone();
}

void InitApplog() {
  // Made before the lock is taken, because NewBaseLogger locks the same mutex and would deadlock.
  // It also turns caller reporting off.
  auto l = NewBaseLogger(false, false, "", "");
  std::lock_guard lk(g_mu);
  g_default = std::move(l);
}

Logger& Default() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Keeps a logger that an earlier InitApplog call has already made.
    if (!g_default) InitApplog();
  });
  return *g_default;
}

bool ReportCaller() { return g_report_caller.load(std::memory_order_relaxed); }

nerith::Error HandlePanicError(std::string_view text, const std::function<void()>& op) {
  std::string what;
  std::string type;
  try {
    op();
    return {};
  } catch (const std::exception& e) {
    what = e.what();
    type = Demangled(typeid(e).name());
  } catch (...) {
    what = "unknown failure";
    type = "unknown";
  }
  void* frames[32];
  // The stack has already unwound to this function, so the frames show the way to the guard, not
  // the throw; at most 32 are taken.
  int n = backtrace(frames, 32);
  std::string out = "Panic recovered : " + EscapeControl(text) + "\n";
  out += "PANIC: " + EscapeControl(what) + "\n";
  out += "Stack Trace:\n" + type + ": " + EscapeControl(what) + "\n";
  if (char** names = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) out += std::string(names[i]) + "\n";
    // The names share one malloc block, so a single free releases them all; if the lookup returns
    // null, the frames are left out.
    std::free(names);
  }
  out += "\n";
  // Goes straight to standard output, not through a logger, so logger methods can use this guard
  // without re-entering themselves.
  WriteOut(out);
  return nerith::Error::New(std::string(text) + ": " + what);
}

}  // namespace nerith::vexlog
