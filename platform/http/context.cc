/*
 * Each context is a node linked to its parent's node, so deriving one adds a node and leaves the
 * ancestors alone. Value, Deadline and Err walk from the newest node to the root, which is how a
 * parent's cancel or deadline reaches its children. The cancel flag is atomic because it may
 * change after the context is handed out.
 */
#include "platform/http/context.h"

namespace nerith::http {

struct Context::Node {
  std::shared_ptr<Node> parent;
  std::optional<ContextKey> key;
  std::any value;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

Error DeadlineExceeded() { return Error::New("context deadline exceeded", "deadline"); }
Error Canceled() { return Error::New("context canceled", "canceled"); }

ContextPtr Context::Background() {
  static const ContextPtr bg = std::make_shared<const Context>(std::make_shared<Node>());
  return bg;
}

ContextPtr Context::WithValue(ContextPtr parent, ContextKey key, std::any value) {
  auto n = std::make_shared<Node>();
  n->parent = parent ? parent->node_ : Background()->node_;
  n->key = std::move(key);
  n->value = std::move(value);
  return std::make_shared<const Context>(std::move(n));
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(ContextPtr parent) {
  auto n = std::make_shared<Node>();
  n->parent = parent ? parent->node_ : Background()->node_;
  n->cancelled = std::make_shared<std::atomic<bool>>(false);
  auto flag = n->cancelled;
  // The function holds the flag and not the node, so it may be called repeatedly or after the
  // context is gone.
  return {std::make_shared<const Context>(std::move(n)), [flag] { flag->store(true); }};
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(ContextPtr parent, Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(std::move(parent));
  // Written before the caller receives the context, so no holder sees the deadline change.
  const_cast<Node&>(*ctx->node_).deadline = deadline;
  return {ctx, cancel};
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(ContextPtr parent, Clock::duration timeout) {
  return WithDeadline(std::move(parent), Clock::now() + timeout);
}

const std::any* Context::Value(const ContextKey& key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    // The nearest node wins: a child's entry hides its parent's under an equal key.
    if (n->key && *n->key == key) return &n->value;
  }
  return nullptr;
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> d;
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->deadline && (!d || *n->deadline < *d)) d = n->deadline;
  }
  return d;
}

Error Context::Err() const {
  auto now = Clock::now();
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    // Cancellation is checked first, so a node both cancelled and expired reports "canceled".
    if (n->cancelled && n->cancelled->load()) return Canceled();
    if (n->deadline && now >= *n->deadline) return DeadlineExceeded();
  }
  return {};
}

}  // namespace nerith::http
