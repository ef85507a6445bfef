#include "ratelimit/ratelimit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace sg::ratelimit {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::ElementsAre;

TEST(NewRateLimiter, RefusesNonPositiveValuesSizeFirst) {
  struct Case {
    nanoseconds limit;
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {std::chrono::seconds(1), 0, "limit must be greater than zero"},
      {std::chrono::seconds(1), -1, "limit must be greater than zero"},
      {nanoseconds(0), 0, "limit must be greater than zero"},
      {-std::chrono::seconds(1), -5, "limit must be greater than zero"},
      {nanoseconds(0), 5, "invalid limit"},
      {-std::chrono::seconds(1), 5, "invalid limit"},
  };
  for (const Case& c : cases) {
    auto got = NewRateLimiter(c.limit, c.size);
    ASSERT_FALSE(got.ok()) << c.limit.count() << " " << c.size;
    EXPECT_EQ(got.error().message(), c.want) << c.limit.count() << " " << c.size;
  }
}

// Takes tokens until the first refusal; returns how many it got.
int64_t Drain(RateLimiter& limiter) {
  int64_t taken = 0;
  while (!limiter.Get().has_value()) ++taken;
  return taken;
}

class RateLimiterTest : public ::testing::Test {
 protected:
  RateLimiter& Make(nanoseconds limit, int64_t size) {
    auto made = NewRateLimiter(limit, size, clock_);
    EXPECT_TRUE(made.ok());
    limiter_ = std::move(made).value();
    return *limiter_;
  }
  // Moves time on by `d` and waits until the refill thread has dealt with it and waits for its
  // next tick; false when it does not.
  [[nodiscard]] bool Pass(nanoseconds d) {
    const size_t waits = clock_.deadlines().size();
    clock_.Advance(d);
    return clock_.AwaitWaits(waits + 1);
  }
  // The ticks the refill thread has waited for, in milliseconds after creation.
  std::vector<int64_t> TicksMs() const {
    std::vector<int64_t> out;
    for (auto d : clock_.deadlines()) out.push_back((d - start_) / milliseconds(1));
    return out;
  }

  testutil::FakeClock clock_;
  const Clock::MonotonicTime start_ = clock_.Monotonic();
  std::unique_ptr<RateLimiter> limiter_;
};

TEST_F(RateLimiterTest, StartsFullThenRefusesUntilTheFirstTick) {
  RateLimiter& limiter = Make(hours(1), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Get(), std::nullopt) << i;
  Status refused = limiter.Get();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message(), "rate limited");
  EXPECT_EQ(*refused, ErrRateLimited());

  // The first tick is due a full interval after creation, and not a moment before.
  ASSERT_TRUE(clock_.AwaitWaits(1));
  EXPECT_THAT(TicksMs(), ElementsAre(3'600'000));
  clock_.Advance(hours(1) - nanoseconds(1));
  EXPECT_TRUE(limiter.Get().has_value());
  ASSERT_TRUE(Pass(nanoseconds(1)));
  EXPECT_EQ(Drain(limiter), 1);
}

TEST_F(RateLimiterTest, RefillsOneTokenPerTickUpToTheCapacity) {
  RateLimiter& limiter = Make(milliseconds(20), 2);
  EXPECT_EQ(Drain(limiter), 2);
  ASSERT_TRUE(clock_.AwaitWaits(1));

  ASSERT_TRUE(Pass(milliseconds(20)));
  EXPECT_EQ(Drain(limiter), 1);

  // Many ticks while nobody asks fill the bucket to its capacity and no further.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Pass(milliseconds(20))) << i;
  EXPECT_EQ(Drain(limiter), 2);
  EXPECT_THAT(TicksMs(), ElementsAre(20, 40, 60, 80, 100, 120, 140));
}

TEST_F(RateLimiterTest, ALateWakeUpKeepsTheTickGridAndDropsTheTicksMissed) {
  RateLimiter& limiter = Make(milliseconds(20), 5);
  EXPECT_EQ(Drain(limiter), 5);
  ASSERT_TRUE(clock_.AwaitWaits(1));

  // Woken 3.5 intervals late: one token for the missed ticks, and the next tick on the grid.
  ASSERT_TRUE(Pass(milliseconds(70)));
  EXPECT_EQ(Drain(limiter), 1);
  ASSERT_TRUE(Pass(milliseconds(10)));
  EXPECT_EQ(Drain(limiter), 1);
  EXPECT_THAT(TicksMs(), ElementsAre(20, 80, 100));
}

TEST_F(RateLimiterTest, NoTokenAfterStop) {
  RateLimiter& limiter = Make(milliseconds(20), 1);
  EXPECT_EQ(Drain(limiter), 1);
  ASSERT_TRUE(clock_.AwaitWaits(1));
  limiter.Stop();
  clock_.Advance(hours(1));
  EXPECT_EQ(Drain(limiter), 0);
  EXPECT_THAT(TicksMs(), ElementsAre(20));
  limiter.Stop();  // idempotent
}

TEST_F(RateLimiterTest, AnIntervalPastTheClocksEndNeverTicks) {
  RateLimiter& limiter = Make(nanoseconds::max(), 1);
  EXPECT_EQ(Drain(limiter), 1);
  ASSERT_TRUE(clock_.AwaitWaits(1));
  EXPECT_TRUE(clock_.deadlines() == std::vector{Clock::MonotonicTime::max()});
  clock_.Advance(hours(24 * 365 * 100));
  limiter.Stop();
  EXPECT_EQ(Drain(limiter), 0);
}

TEST(RateLimiter, ConcurrentCallersNeverShareAToken) {
  constexpr int64_t kSize = 1000;
  auto made = NewRateLimiter(hours(1), kSize);
  ASSERT_TRUE(made.ok());
  std::atomic<int64_t> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!(*made)->Get().has_value()) granted.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), kSize);
}

TEST(RateLimiter, ExtremeSizeAndIntervalAreCheapAndStopPromptly) {
  auto made = NewRateLimiter(nanoseconds::max(), std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(made.ok());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ((*made)->Get(), std::nullopt);
  (*made)->Stop();
}

}  // namespace
}  // namespace sg::ratelimit
