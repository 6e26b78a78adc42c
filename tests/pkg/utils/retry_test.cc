/*
 * Checks how often Retry runs its function, which error it returns and when it waits. All but the
 * last test pass a sleeper that records the waits instead of sleeping, so long intervals cost no
 * time.
 */
#include "pkg/utils/retry.h"

#include <vector>

#include <gtest/gtest.h>

namespace nerith::utils {
namespace {

using namespace std::chrono_literals;

// The sleeper keeps a pointer to its Recorder, which must therefore outlive the Retry call.
struct Recorder {
  std::vector<std::chrono::nanoseconds> waits;
  Sleeper sleeper() {
    return [this](std::chrono::nanoseconds d) { waits.push_back(d); };
  }
};

TEST(Retry, SucceedsOnSecondAttemptAfterOneWait) {
  Recorder rec;
  int runs = 0;
  Error err = Retry([&] { return ++runs == 1 ? Error::New("first") : Error(); }, 10s, 3, rec.sleeper());
  EXPECT_FALSE(err);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(rec.waits, std::vector<std::chrono::nanoseconds>{10s});
}

TEST(Retry, ReturnsOnlyTheLastErrorWithoutTrailingWait) {
  Recorder rec;
  int runs = 0;
  Error err = Retry([&] { return Error::Format("attempt {}", ++runs); }, 5s, 3, rec.sleeper());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "attempt 3");
  // Waits fall only between attempts: three attempts, two waits.
  EXPECT_EQ(rec.waits.size(), 2u);
}

TEST(Retry, ZeroAttemptsNeverRuns) {
  Recorder rec;
  int runs = 0;
  EXPECT_FALSE(Retry([&] { ++runs; return Error::New("x"); }, 1s, 0, rec.sleeper()));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(rec.waits.empty());
}

TEST(Retry, DefaultSleeperWaits) {
  int runs = 0;
  EXPECT_FALSE(Retry([&] { return ++runs < 2 ? Error::New("x") : Error(); }, 1ms, 2));
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace nerith::utils
