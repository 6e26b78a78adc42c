// Times the start-up scheme registrations of both schemes in-process (the
// first run, which also builds each group's registration table and loggers,
// and the mean of later runs into fresh schemes) and the filling of the error
// index. Prints one line of key=value pairs; first_ms covers all that start-up
// does of them.
#include <chrono>
#include <cstdio>

#include "nerith/client/scheme.h"
#include "ostrel/base/vexerr/index.h"
#include "pkg/service-handler/k8s/scheme.h"

int main() {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto t0 = Clock::now();
  nerith::k8s_handler::InitScheme();
  nerith::client::InitScheme();
  auto t_index = Clock::now();
  ostrel::base::vexerr::Init();
  double index = ms(Clock::now() - t_index);
  double first = ms(Clock::now() - t0);
  constexpr int kRuns = 200;
  std::size_t kinds = 0;
  auto t1 = Clock::now();
  for (int i = 0; i < kRuns; ++i) {
    nerith::k8s::Scheme s;
    nerith::k8s::Scheme c;
    for (const auto& r : nerith::k8s_handler::Registrations()) (void)r.add(s);
    for (const auto& r : nerith::client::Registrations()) (void)r.add(c);
    kinds = s.Size() + c.Size();
  }
  double again = ms(Clock::now() - t1) / kRuns;
  std::printf("kinds=%zu first_ms=%.3f again_ms=%.3f index_ms=%.3f index_entries=%zu\n", kinds, first, again, index,
              ostrel::base::vexerr::KindConstructors().size());
}
