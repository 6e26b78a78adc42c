// Request contexts: cancellation, an optional deadline and keyed values.
//
// A context is immutable once made and shared by pointer. A child inherits
// its parent's deadline, cancellation and values. Keys are a pair of a key
// kind and a text: two keys are equal only when both are equal, so entries of
// different kinds never shadow each other.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/error.h"

namespace nerith::http {

struct ContextKey {
  std::string kind;  // empty for a plain text key
  std::string name;
  bool operator==(const ContextKey&) const = default;
};

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The empty context: no deadline, never cancelled, no values.
  static ContextPtr Background();
  static ContextPtr WithValue(ContextPtr parent, ContextKey key, std::any value);
  static std::pair<ContextPtr, CancelFunc> WithCancel(ContextPtr parent);
  static std::pair<ContextPtr, CancelFunc> WithDeadline(ContextPtr parent, Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(ContextPtr parent, Clock::duration timeout);

  // The value stored under key here or in an ancestor, or null.
  const std::any* Value(const ContextKey& key) const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // True once cancelled or past the deadline.
  bool Done() const { return static_cast<bool>(Err()); }
  // "context canceled", "context deadline exceeded" (kind "deadline"), or empty.
  Error Err() const;

  struct Node;
  explicit Context(std::shared_ptr<Node> n) : node_(std::move(n)) {}

 private:
  std::shared_ptr<Node> node_;
};

Error DeadlineExceeded();
Error Canceled();

}  // namespace nerith::http
