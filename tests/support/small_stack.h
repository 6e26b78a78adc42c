// Runs a function on a thread with a small stack, to show that code which
// recurses per nesting level stays within the stack of an ordinary thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace nerith::testing_support {

// Frames are many times larger under AddressSanitizer: a level of the JSON
// parser takes about sixteen times the stack of an ordinary build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackScale = 32;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kStackScale = 32;
#else
inline constexpr size_t kStackScale = 1;
#endif
#else
inline constexpr size_t kStackScale = 1;
#endif

// Runs fn on a new thread whose stack holds `bytes` and waits for it.
inline void RunOnStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes * kStackScale);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  int rc = pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(t, nullptr);
}

}  // namespace nerith::testing_support
