/*
 * Builds errors as chains of shared, immutable states, each pointing to its cause. The With
 * methods copy a state and change the copy, so other holders of the original see no change. Kind,
 * Code, Is and the detail lookup walk from the outermost error inwards and stop at the first
 * match.
 */
#include "platform/errors/error.h"

#include <cctype>
#include <cstring>

#include "platform/errors/errno_text.h"

namespace nerith {

std::string ErrnoText(int errnum) {
  std::string t = std::strerror(errnum);
  // A second lower-case letter tells a word from an abbreviation: "No such file" is changed, "I/O
  // error" is not.
  if (t.size() > 1 && std::isupper(static_cast<unsigned char>(t[0])) &&
      std::islower(static_cast<unsigned char>(t[1]))) {
    t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  }
  return t;
}

namespace {
const std::string& EmptyText() {
  // Message returns a reference, so the empty error needs a string that outlives the call.
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::New(std::string message, std::string kind, int code) {
  auto s = std::make_shared<State>();
  s->message = std::move(message);
  s->kind = std::move(kind);
  s->code = code;
  return Error(std::move(s));
}

Error Error::Wrap(std::string context, const Error& cause) {
  if (!cause) return Error();
  auto s = std::make_shared<State>();
  // Kind and code stay unset here, so lookups fall through to the cause.
  s->message = std::move(context) + ": " + cause.Message();
  s->cause = cause.state_;
  return Error(std::move(s));
}

Error Error::WithCause(std::string text, const Error& cause) {
  auto s = std::make_shared<State>();
  s->message = std::move(text);
  s->cause = cause.state_;
  return Error(std::move(s));
}

const std::string& Error::Message() const { return state_ ? state_->message : EmptyText(); }

Error Error::Cause() const { return state_ ? Error(state_->cause) : Error(); }

// The view points into a state of this chain and is valid only while some Error keeps that state
// alive.
std::string_view Error::Kind() const {
  for (const State* s = state_.get(); s; s = s->cause.get()) {
    if (!s->kind.empty()) return s->kind;
  }
  return {};
}

int Error::Code() const {
  for (const State* s = state_.get(); s; s = s->cause.get()) {
    if (s->code != 0) return s->code;
  }
  return 0;
}

bool Error::Is(std::string_view kind) const {
  for (const State* s = state_.get(); s; s = s->cause.get()) {
    if (s->kind == kind) return true;
  }
  return false;
}

Error Error::WithKind(std::string kind, int code) const {
  // Starting from an empty error still yields a non-empty one, with no message.
  auto s = std::make_shared<State>(state_ ? *state_ : State{});
  s->kind = std::move(kind);
  s->code = code;
  return Error(std::move(s));
}

Error Error::WithDetailImpl(std::shared_ptr<const void> detail, const std::type_info& type) const {
  auto s = std::make_shared<State>(state_ ? *state_ : State{});
  s->detail = std::move(detail);
  s->detail_type = &type;
  return Error(std::move(s));
}

const void* Error::DetailImpl(const std::type_info& type) const {
  for (const State* s = state_.get(); s; s = s->cause.get()) {
    // Compares type_info by value, as one type may have several such objects. The match is what
    // makes the caller's cast from void valid.
    if (s->detail_type && *s->detail_type == type) return s->detail.get();
  }
  return nullptr;
}

}  // namespace nerith
