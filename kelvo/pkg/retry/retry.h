// The bounded retry loop of the API client runtime.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/errors/error.h"

namespace nerith::retry {

// Runs fn at most retries + 1 times until it returns no error. Before every
// run but the first it prints "retrying (%d/%d): %s " (no line feed) on
// standard output. Between runs it sleeps the current delay, which then grows
// to 2 * d + r / 2 (r uniform in [0, d)); a delay of zero or less means no
// sleeping. There is no sleep after the last run. Returns the error of the
// last run, or nothing after a successful one.
Error RetryOp(const std::string& label, int retries, std::chrono::nanoseconds delay, const std::function<Error()>& fn);

// Where the notices go; standard output unless a test replaces it.
void SetOutput(std::function<void(std::string_view)> out);
void Print(std::string_view text);

}  // namespace nerith::retry
