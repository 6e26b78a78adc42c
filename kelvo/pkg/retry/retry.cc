/*
 * Runs an operation until it succeeds or its retries run out, sending a notice before each repeat
 * through Print, which masks URL passwords and writes to stdout or to the function given to
 * SetOutput.
 */
#include "kelvo/pkg/retry/retry.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/logging/mask.h"

namespace nerith::retry {

namespace {
std::mutex& OutMu() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& Out() {
  static std::function<void(std::string_view)> out;
  return out;
}
}  // namespace

void SetOutput(std::function<void(std::string_view)> out) {
  std::lock_guard lk(OutMu());
  Out() = std::move(out);
}

void Print(std::string_view text) {
  // A notice names the URL that failed: its password is masked.
  const std::string shown = logging::MaskUrlPasswords(std::string(text));
  // Held while the output function runs, so that function must not call Print or SetOutput itself.
  std::lock_guard lk(OutMu());
  if (Out()) {
    Out()(shown);
    return;
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

// With retries = 2 there are up to three runs; a negative count runs nothing and returns no error.
Error RetryOp(const std::string& label, int retries, std::chrono::nanoseconds delay, const std::function<Error()>& fn) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Error err;
  for (int left = retries, n = 0; left >= 0; --left, ++n) {
    if (n > 0) Print(fmt::format("retrying ({}/{}): {} ", n, retries, label));
    err = fn();
    if (!err) return {};
    if (left == 0) break;  // no sleep after the last run
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      std::uniform_int_distribution<int64_t> dist(0, delay.count() - 1);
      // From 100 ns the next delay is 200 to 249 ns: the draw is 0 to 99, halved as an integer.
      delay = delay * 2 + std::chrono::nanoseconds(dist(rng) / 2);
    }
  }
  return err;
}

}  // namespace nerith::retry
