// The management back end's levelled logger.
//
// A Logger writes through a shared structured-logger instance (output,
// formatter, level) and adds one-shot fields for the next line, request
// fields for every line, context and one-shot debug fields for the lines of
// a context logger, and the caller's file, line and function when caller
// reporting is on. Lines are plain ("text"), coloured ("text-color") or JSON.
//
// Messages are formats with values, like printf: the format must be a
// literal, so that a caller's text can only ever reach a line as a value.
//
// One Logger object is used by one thread at a time; Clone gives each
// request its own.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/text/value.h"

namespace nerith::logging {
class Writer;
}

namespace nerith::vexlog {

// A field table: text keys, dynamic values.
using Fields = text::Table;

// A message format and the place it was written at (the caller fields).
class Message {
 public:
  template <std::size_t N>
  consteval Message(const char (&format)[N], std::source_location where = std::source_location::current())
      : format_(format, N - 1), where_(where) {}
  std::string_view format() const { return format_; }
  const std::source_location& where() const { return where_; }

 private:
  std::string_view format_;
  std::source_location where_;
};

// The level operations.
enum class Op { Error, ErrorWithAlert, Warn, Info, CtxInfo, Debug, Trace };

class Logger {
 public:
  virtual ~Logger() = default;

  // A new logger over the same instance with its own copies of the tables.
  virtual std::unique_ptr<Logger> Clone() const = 0;
  // Merges into the context table on a context logger (nothing otherwise);
  // returns its argument.
  virtual const vexlog::Fields& CtxFields(const vexlog::Fields& fields) = 0;
  // One-shot debug fields for the next line that takes them.
  virtual Logger& DebugField(std::string key, text::Value value) = 0;
  virtual Logger& DebugFields(const vexlog::Fields& fields) = 0;
  // One-shot fields for the next line.
  virtual Logger& Field(std::string key, text::Value value) = 0;
  virtual Logger& Fields(const vexlog::Fields& fields) = 0;
  // True exactly at level debug.
  virtual bool IsDebugLevel() const = 0;
  // Merges into the request table, used by every line; returns this logger.
  virtual Logger& RequestFields(const vexlog::Fields& fields) = 0;
  // "json", "text" or "text-color"; any other name changes nothing.
  virtual void SetFormatter(std::string_view name) = 0;
  // Sets the instance's level for every logger over it. An unknown name
  // keeps the level and writes one warning naming it.
  virtual void SetLogLevel(std::string_view name) = 0;
  virtual void SetOutput(std::shared_ptr<logging::Writer> out) = 0;

  // Writes one line for a level operation.
  virtual void Log(Op op, const Message& message, std::span<const text::Value> values) = 0;

  template <typename... A>
  void CtxInfo(Message m, const A&... a) { Emit(Op::CtxInfo, m, a...); }
  template <typename... A>
  void Debug(Message m, const A&... a) { Emit(Op::Debug, m, a...); }
  template <typename... A>
  void Error(Message m, const A&... a) { Emit(Op::Error, m, a...); }
  // Logs as Error with the one-shot fields replaced by alert=true.
  template <typename... A>
  void ErrorWithAlert(Message m, const A&... a) { Emit(Op::ErrorWithAlert, m, a...); }
  template <typename... A>
  void Info(Message m, const A&... a) { Emit(Op::Info, m, a...); }
  template <typename... A>
  void Trace(Message m, const A&... a) { Emit(Op::Trace, m, a...); }
  template <typename... A>
  void Warn(Message m, const A&... a) { Emit(Op::Warn, m, a...); }

 private:
  template <typename... A>
  void Emit(Op op, const Message& m, const A&... a) {
    const std::array<text::Value, sizeof...(A)> values{text::Value(a)...};
    Log(op, m, std::span<const text::Value>(values.data(), values.size()));
  }
};

// A plain logger over a new instance that writes to standard output; it
// becomes the shared instance, and the caller-report switch takes
// `report_caller`. JSON lines when `json` is set; otherwise coloured lines
// for the formatter name "text-color" and plain lines for any other. An empty
// level name is "info"; an unknown one is "info" with one warning naming it.
std::unique_ptr<Logger> NewBaseLogger(bool report_caller, bool json, std::string_view formatter,
                                      std::string_view level);
// A context logger: a copy of `from` that takes context and debug fields.
std::unique_ptr<Logger> NewContextLogger(const Logger& from);

// The default logger (plain lines, level info, standard output), made by
// InitApplog on first use.
Logger& Default();
// Makes the default logger afresh (references to the previous one end).
void InitApplog();

// Whether caller fields are added to every line.
bool ReportCaller();

// Runs `op`; when it fails with an exception, prints "Panic recovered : ",
// `text`, the failure and a stack trace to standard output and returns the
// failure as an error; otherwise returns no error.
nerith::Error HandlePanicError(std::string_view text, const std::function<void()>& op);

}  // namespace nerith::vexlog
