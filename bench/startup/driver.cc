// Times the start-up scheme registrations in-process: the first run (which
// also builds each group's registration table and loggers) and the mean of
// later runs into fresh schemes. Prints one line of key=value pairs.
#include <chrono>
#include <cstdio>

#include "pkg/service-handler/k8s/scheme.h"

int main() {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto t0 = Clock::now();
  nerith::k8s_handler::InitScheme();
  double first = ms(Clock::now() - t0);
  constexpr int kRuns = 200;
  std::size_t kinds = 0;
  auto t1 = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    nerith::k8s::Scheme s;
    for (const auto& r : nerith::k8s_handler::Registrations()) (void)r.add(s);
    kinds = s.Size();
  }
  double again = ms(Clock::now() - t1) / kRuns;
  std::printf("kinds=%zu first_ms=%.3f again_ms=%.3f\n", kinds, first, again);
}
