/*
 * Calls a function in a loop on the caller's thread, keeping its latest error, until success, a
 * final error or the last allowed attempt.
 */
#include "pkg/utils/retry.h"

#include <thread>

namespace nerith::utils {

Error Retry(const std::function<Error()>& fn, std::chrono::nanoseconds delay, unsigned attempts,
            const Sleeper& sleep) {
  Error last;
  for (unsigned i = 0; i < attempts; ++i) {
    last = fn();
    if (!last) return {};
    if (i + 1 == attempts || last.Is(kFinal)) break;
    if (sleep) {
      sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
  return last;
}

}  // namespace nerith::utils
