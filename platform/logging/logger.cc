/*
 * Turns log calls into masked, formatted lines and writes them to a file descriptor or a group of
 * writers. Logger::Log is the path each entry takes: mask the message, then under one lock run the
 * hooks, format and write, and after the lock is released handle a closed pipe or end the process.
 * Output, formatter and hooks share that lock, while the exit and broken-pipe callbacks are
 * process-wide atomics.
 */
#include "platform/logging/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/logging/mask.h"

namespace nerith::logging {

namespace detail {

// Errors are collected apart from the other values and put last. The pieces "pull failed: ", 3, 4
// and an error "timeout" give "pull failed: 3 4: timeout". As prev skips errors, two numbers with
// an error between them still count as neighbours and get a blank.
std::string JoinEntry(const std::vector<Piece>& pieces) {
  std::string message, errors;
  const Piece* prev = nullptr;
  for (const Piece& p : pieces) {
    if (p.is_error) {
      if (!errors.empty()) errors += ": ";
      errors += p.text;
      continue;
    }
    if (prev && !prev->is_text && !p.is_text) message.push_back(' ');
    message += p.text;
    prev = &p;
  }
  // "Failed to get the key. " and "failed for: " bring their own separator.
  while (!message.empty() && (message.back() == ' ' || message.back() == ':' || message.back() == '.')) {
    message.pop_back();
  }
  // Reached when the other values held nothing but separators; the errors then stand alone without
  // a leading ": ".
  if (message.empty()) return errors;
  return message + ": " + errors;
}

}  // namespace detail

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Panic: return "panic";
    case Level::Fatal: return "fatal";
    case Level::Error: return "error";
    case Level::Warn: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

// Replaces the value in place when the key exists, so keys set this way stay unique and keep their
// first position.
void Entry::SetField(std::string key, std::string value) {
  for (auto& [k, v] : fields) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  fields.emplace_back(std::move(key), std::move(value));
}

namespace {

// A function-local static is ready even when another file's static initialiser calls the setter.
// Null means no callback is installed, so setting nullptr restores the default.
std::atomic<ExitFunc>& exitFunc() {
  static std::atomic<ExitFunc> f{nullptr};
  return f;
}
std::atomic<BrokenPipeFunc>& brokenPipeFunc() {
  static std::atomic<BrokenPipeFunc> f{nullptr};
  return f;
}

// An empty value is quoted so that it shows as "" instead of nothing. The loop uses unsigned char
// because std::isalnum is undefined for negative values.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
          c == '+')) {
      return true;
    }
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// A steady clock keeps the elapsed seconds in coloured lines unaffected by changes of the wall
// clock.
const auto kProcessStart = std::chrono::steady_clock::now();

class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(TextFormatterOptions o) : opts_(o) {}

  nerith::Result<std::string> Format(Entry& e) override {
    // Sorts a copy, which leaves the entry's own fields in insertion order.
    auto fields = e.fields;
    std::sort(fields.begin(), fields.end(), [](auto& a, auto& b) { return a.first < b.first; });
    auto val = [&](std::string_view v) {
      return (!opts_.disable_quote && NeedsQuoting(v)) ? Quote(v) : std::string(v);
    };
    std::string out;
    if (opts_.force_colors) {
      int color = 36;  // info: blue-ish cyan
      switch (e.level) {
        case Level::Debug:
        case Level::Trace: color = 37; break;
        case Level::Warn: color = 33; break;
        case Level::Error:
        case Level::Fatal:
        case Level::Panic: color = 31; break;
        default: break;
      }
      std::string name(LevelName(e.level));
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      // Cuts the tag to four letters, "WARNING" to "WARN". No level name is shorter than four, so
      // resize never pads with null characters.
      name.resize(4);
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kProcessStart).count();
      std::string msg = e.message;
      while (!msg.empty() && msg.back() == '\n') msg.pop_back();
      // Seconds are padded to at least four digits (7 gives 0007) and the message to 44 columns,
      // so that fields after short messages line up.
      out = fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {:<44}", color, name, secs, msg);
      for (auto& [k, v] : fields) out += fmt::format(" \x1b[{}m{}\x1b[0m={}", color, k, val(v));
    } else {
      // The time contains colons, so it comes out quoted unless quoting is disabled.
      out = "time=" + val(Rfc3339Local(e.time)) + " level=" + std::string(LevelName(e.level)) + " msg=" + val(e.message);
      for (auto& [k, v] : fields) out += " " + k + "=" + val(v);
    }
    out.push_back('\n');
    return out;
  }

 private:
  TextFormatterOptions opts_;
};

// Borrows the descriptor and never closes it.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  nerith::Error Write(std::string_view b) override {
    while (!b.empty()) {
      // write() may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with
      // the remaining 6. A call interrupted by a signal is simply repeated.
      ssize_t n = ::write(fd_, b.data(), b.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // Only EPIPE gets the kind that Logger::Log tests for. It is seen here only if SIGPIPE is
        // ignored, blocked or handled, since by default that signal ends the process.
        return nerith::Error::New("write failed", errno == EPIPE ? std::string(kBrokenPipe) : std::string());
      }
      b.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

class FanOutWriter final : public Writer {
 public:
  explicit FanOutWriter(std::vector<std::shared_ptr<Writer>> w) : ws_(std::move(w)) {}
  nerith::Error Write(std::string_view b) override {
    for (auto& w : ws_) {
      // The first failure ends the pass: writers before it already have the bytes, those after it
      // do not get them.
      if (auto e = w->Write(b)) return e;
    }
    return {};
  }
  void Flush() override {
    for (auto& w : ws_) w->Flush();
  }

 private:
  std::vector<std::shared_ptr<Writer>> ws_;
};

}  // namespace

std::shared_ptr<Formatter> NewTextFormatter(TextFormatterOptions options) {
  return std::make_shared<TextFormatter>(options);
}

std::shared_ptr<Writer> StderrWriter() {
  static auto w = std::make_shared<FdWriter>(2);
  return w;
}
std::shared_ptr<Writer> StdoutWriter() {
  static auto w = std::make_shared<FdWriter>(1);
  return w;
}
std::shared_ptr<Writer> FanOut(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<FanOutWriter>(std::move(writers));
}

Logger::Logger() : level_(static_cast<int>(Level::Info)), out_(StderrWriter()), formatter_(NewTextFormatter()) {}

void Logger::SetOutput(std::shared_ptr<Writer> w) {
  std::lock_guard lk(mu_);
  out_ = std::move(w);
}
// The returned pointer shares ownership, so the writer stays alive for the caller even if
// SetOutput replaces it meanwhile.
std::shared_ptr<Writer> Logger::Output() const {
  std::lock_guard lk(mu_);
  return out_;
}
void Logger::SetFormatter(std::shared_ptr<Formatter> f) {
  std::lock_guard lk(mu_);
  formatter_ = std::move(f);
}
std::shared_ptr<Formatter> Logger::GetFormatter() const {
  std::lock_guard lk(mu_);
  return formatter_;
}
void Logger::AddHook(std::shared_ptr<Hook> h) {
  std::lock_guard lk(mu_);
  hooks_.push_back(std::move(h));
}

void Logger::Log(Level l, std::string message) {
  Entry e;
  e.level = l;
  e.time = std::chrono::system_clock::now();
  // No URL password reaches an output or a hook: the message is masked once,
  // before anything sees it. (An entry gets no fields but the ones its
  // formatter adds.)
  e.message = MaskUrlPasswords(std::move(message));
  bool broken = false;
  {
    // Held through hooks, formatting and writing, so entries of different threads do not
    // interleave. The mutex is not recursive: a hook, formatter or writer must not log to this
    // logger or call its locking methods.
    std::lock_guard lk(mu_);
    // Hooks run before formatting, so they do not see fields the formatter adds, and they run even
    // if formatting or writing fails.
    for (auto& h : hooks_) h->Fire(e);
    if (auto text = formatter_->Format(e)) {
      // A failed write loses the entry; it is not tried again.
      if (auto err = out_->Write(*text)) broken = err.Is(kBrokenPipe);
    } else {
      std::fprintf(stderr, "Failed to obtain reader, %s\n", text.error().Message().c_str());
    }
    if (l <= Level::Fatal) out_->Flush();
  }
  // Runs after the lock is released, so the callback may itself log without deadlock.
  if (broken) {
    if (BrokenPipeFunc f = brokenPipeFunc().load()) f();
  }
  // Panic and Fatal are the two lowest values, so both end the process here. C streams are flushed
  // by hand because _Exit does not do it. The final _Exit must stay: Fatal and Fatalf tell the
  // compiler that Log does not return.
  if (l <= Level::Fatal) {
    std::fflush(nullptr);
    if (ExitFunc f = exitFunc().load()) f(1);
    std::_Exit(1);
  }
}

void SetExitFunc(ExitFunc f) { exitFunc().store(f); }
void SetBrokenPipeFunc(BrokenPipeFunc f) { brokenPipeFunc().store(f); }

std::string Rfc3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  std::string out = buf;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that division works on a positive number: an offset of -12600
    // seconds gives 3 hours and 30 minutes, written "-03:30".
    off = std::labs(off);
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

Logger& StandardLogger() {
  static Logger* l = new Logger();  // never destroyed: tasks may log during exit
  return *l;
}

}  // namespace nerith::logging
