// The process-wide levelled logger.
//
// Levels: error, warn, info (default), debug, trace, plus fatal (logs, flushes
// and ends the process with status 1 at once, from any thread, through the
// exit function of SetExitFunc). Entries are rendered by a replaceable
// formatter and written to a replaceable output; hooks see every entry. The
// level is an atomic value.
//
// Two ways to make a message:
//   Info(a, b, c)              values joined like a plain print: a blank only
//                              between two neighbours that are both not texts;
//                              an entry that holds errors beside other values
//                              reads "<the other values>: <the errors>";
//   Infof("x {} y", a, b)      fmt formatting.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/errors/error.h"

namespace nerith::logging {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

std::string_view LevelName(Level l);  // "error", "warning", "info", ...

// A time in RFC 3339 form, local time, whole seconds ("Z" for UTC).
std::string Rfc3339Local(std::chrono::system_clock::time_point t);

struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string message;
  // Fields in insertion order; a formatter may sort them.
  std::vector<std::pair<std::string, std::string>> fields;

  void SetField(std::string key, std::string value);
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual nerith::Result<std::string> Format(Entry& entry) = 0;
};

// Text formatter: time="..." level=info msg="..." key=value ... (keys sorted).
// With colors on, the level is a coloured tag, like "INFO[0000] message key=value".
struct TextFormatterOptions {
  bool force_colors = false;
  bool disable_quote = false;
};
std::shared_ptr<Formatter> NewTextFormatter(TextFormatterOptions options = {});

class Writer {
 public:
  virtual ~Writer() = default;
  virtual nerith::Error Write(std::string_view bytes) = 0;
  virtual void Flush() {}
};

std::shared_ptr<Writer> StderrWriter();
std::shared_ptr<Writer> StdoutWriter();
// Every write goes to each writer in order; an empty list discards everything.
std::shared_ptr<Writer> FanOut(std::vector<std::shared_ptr<Writer>> writers);

class Hook {
 public:
  virtual ~Hook() = default;
  virtual void Fire(const Entry& entry) = 0;
};

class Logger {
 public:
  Logger();

  void SetLevel(Level l) { level_.store(static_cast<int>(l), std::memory_order_relaxed); }
  Level GetLevel() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
  bool Enabled(Level l) const { return static_cast<int>(l) <= level_.load(std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<Writer> w);
  std::shared_ptr<Writer> Output() const;
  void SetFormatter(std::shared_ptr<Formatter> f);
  std::shared_ptr<Formatter> GetFormatter() const;
  void AddHook(std::shared_ptr<Hook> h);

  // Writes one entry (no level check). A fatal entry ends the process.
  void Log(Level l, std::string message);

 private:
  std::atomic<int> level_;
  mutable std::mutex mu_;
  std::shared_ptr<Writer> out_;
  std::shared_ptr<Formatter> formatter_;
  std::vector<std::shared_ptr<Hook>> hooks_;
};

// The one process logger.
Logger& StandardLogger();

// How a fatal entry ends the process: by default std::_Exit. A program that
// has clean-up to run on every way out installs its own; the function must
// not return (when it does, std::_Exit follows).
using ExitFunc = void (*)(int status);
void SetExitFunc(ExitFunc f);

// The kind of the error of a write to a pipe or socket that nobody reads any
// more (EPIPE), as the writers of StderrWriter and StdoutWriter return it.
inline constexpr std::string_view kBrokenPipe = "broken pipe";

// Called, outside the logger's lock, after an entry could not be written
// because its output is a closed pipe (by default nothing is called). A
// program that ends on SIGPIPE installs its way out here, so that the thread
// that met the closed pipe goes no further. The entry itself is lost; the
// logger never retries it.
using BrokenPipeFunc = void (*)();
void SetBrokenPipeFunc(BrokenPipeFunc f);

// ---- message building ----

namespace detail {
template <typename T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
void Append(std::string& out, const T& v) {
  if constexpr (IsText<T>) {
    out.append(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

template <typename T, typename... Rest>
void Join(std::string& out, const T& first, const Rest&... rest) {
  Append(out, first);
  if constexpr (sizeof...(Rest) > 0) {
    using Next = std::tuple_element_t<0, std::tuple<Rest...>>;
    if (!IsText<T> && !IsText<Next>) out.push_back(' ');
    Join(out, rest...);
  }
}
}  // namespace detail

// Joins values the way a plain print does.
template <typename... Args>
std::string Sprint(const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) > 0) detail::Join(out, args...);
  return out;
}

namespace detail {
template <typename T>
constexpr bool IsError = std::is_same_v<T, nerith::Error>;

// One value of an entry as text, and whether it was a text or an error.
struct Piece {
  std::string text;
  bool is_text = false;
  bool is_error = false;
};
template <typename T>
Piece MakePiece(const T& v) {
  Piece p;
  Append(p.text, v);
  p.is_text = IsText<T>;
  p.is_error = IsError<T>;
  return p;
}
std::string JoinEntry(const std::vector<Piece>& pieces);
}  // namespace detail

// The message of a log entry made of values. Without errors, or with errors
// only, it is the plain print. Otherwise the other values, joined as a plain
// print (and stripped of a trailing separator of their own), come first, then
// ": " and the errors, so an error is never glued to its message:
// EntryText(err, "Failed to create tar") is "Failed to create tar: <err>".
template <typename... Args>
std::string EntryText(const Args&... args) {
  constexpr bool any_error = (detail::IsError<Args> || ...);
  constexpr bool all_errors = (detail::IsError<Args> && ...);
  if constexpr (!any_error || all_errors) {
    return Sprint(args...);
  } else {
    return detail::JoinEntry({detail::MakePiece(args)...});
  }
}

#define NERITH_LOG_LEVEL_FUNCS(Name, Lvl)                                          \
  template <typename... Args>                                                      \
  void Name(const Args&... args) {                                                 \
    auto& l = StandardLogger();                                                    \
    if (l.Enabled(Level::Lvl)) l.Log(Level::Lvl, EntryText(args...));              \
  }                                                                                \
  template <typename... Args>                                                      \
  void Name##f(fmt::format_string<Args...> f, Args&&... args) {                    \
    auto& l = StandardLogger();                                                    \
    if (l.Enabled(Level::Lvl)) l.Log(Level::Lvl, fmt::format(f, std::forward<Args>(args)...)); \
  }

NERITH_LOG_LEVEL_FUNCS(Error, Error)
NERITH_LOG_LEVEL_FUNCS(Warn, Warn)
NERITH_LOG_LEVEL_FUNCS(Info, Info)
NERITH_LOG_LEVEL_FUNCS(Debug, Debug)
NERITH_LOG_LEVEL_FUNCS(Trace, Trace)
#undef NERITH_LOG_LEVEL_FUNCS

// Logs at fatal level and ends the process with status 1. Never returns.
template <typename... Args>
[[noreturn]] void Fatal(const Args&... args) {
  StandardLogger().Log(Level::Fatal, EntryText(args...));
  __builtin_unreachable();
}
template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  StandardLogger().Log(Level::Fatal, fmt::format(f, std::forward<Args>(args)...));
  __builtin_unreachable();
}

}  // namespace nerith::logging
