// Retry with a fixed delay.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::utils {

// Waits for the given time; the default sleeps the calling thread.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;

// The kind of an error that another attempt cannot mend (a peer whose
// certificate is not trusted): Retry returns it at once.
inline constexpr std::string_view kFinal = "final";

// Runs `fn` up to `attempts` times until it returns no error, waiting `delay`
// between two runs (never after the last). Returns the last run's error, or
// success; with 0 attempts `fn` never runs and the result is success. An
// error of kind kFinal ends the attempts at once.
Error Retry(const std::function<Error()>& fn, std::chrono::nanoseconds delay, unsigned attempts,
            const Sleeper& sleep = {});

}  // namespace nerith::utils
