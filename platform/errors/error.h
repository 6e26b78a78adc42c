// The one error type of the program.
//
// An Error is either empty (no error) or holds a message, an optional wrapped
// cause, an optional kind (a short machine-readable tag) and an optional code
// (an HTTP-like status, 0 when unset). Copies share the same immutable state.
//
// The text of a wrapped error reads "context: cause" and nests the same way.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

namespace nerith {

class Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  static Error New(std::string message, std::string kind = {}, int code = 0);

  // fmt-formatted new error, like Go's fmt.Errorf without %w.
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return New(fmt::format(f, std::forward<Args>(args)...));
  }

  // An error whose text is "<context>: <cause text>" and that keeps the cause
  // attached (Go's %w). An empty cause gives an empty error.
  static Error Wrap(std::string context, const Error& cause);

  // An error with its own full text that keeps `cause` attached; used where a
  // format places the cause somewhere other than after "context: ".
  static Error WithCause(std::string text, const Error& cause);

  explicit operator bool() const { return static_cast<bool>(state_); }
  bool ok() const { return !state_; }

  // The full text (context and causes). Empty for the empty error.
  const std::string& Message() const;
  // The attached cause, or the empty error.
  Error Cause() const;
  // The kind of this error, or of the nearest cause that has one.
  std::string_view Kind() const;
  // The code of this error, or of the nearest cause that has one; 0 if none.
  int Code() const;
  // True when this error or any error in its cause chain has this kind.
  bool Is(std::string_view kind) const;

  // Returns a copy carrying kind and code (the cause is kept).
  Error WithKind(std::string kind, int code = 0) const;

  // Returns a copy carrying a structured detail of type T (message, kind,
  // code and cause are kept). Detail<T>() reads it back from this error or
  // the nearest cause that carries a T; nullptr when none does.
  template <typename T>
  Error WithDetail(T detail) const {
    return WithDetailImpl(std::make_shared<const T>(std::move(detail)), typeid(T));
  }
  template <typename T>
  const T* Detail() const {
    return static_cast<const T*>(DetailImpl(typeid(T)));
  }

 private:
  struct State {
    std::string message;
    std::string kind;
    int code = 0;
    std::shared_ptr<const State> cause;
    std::shared_ptr<const void> detail;
    const std::type_info* detail_type = nullptr;
  };
  explicit Error(std::shared_ptr<const State> s) : state_(std::move(s)) {}
  Error WithDetailImpl(std::shared_ptr<const void> detail, const std::type_info& type) const;
  const void* DetailImpl(const std::type_info& type) const;
  std::shared_ptr<const State> state_;
};

// Result of a function that produces a value or fails.
template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace nerith

template <>
struct fmt::formatter<nerith::Error> : fmt::formatter<std::string_view> {
  auto format(const nerith::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Message()) : std::string_view("<nil>"), ctx);
  }
};
