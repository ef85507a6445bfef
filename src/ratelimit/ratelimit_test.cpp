#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace sg::ratelimit {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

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

TEST(RateLimiter, StartsFullThenRefusesUntilTheFirstTick) {
  auto limiter = NewRateLimiter(hours(1), 3);
  ASSERT_TRUE(limiter.ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*limiter)->Get(), std::nullopt) << i;
  Status refused = (*limiter)->Get();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->message(), "rate limited");
  EXPECT_EQ(*refused, ErrRateLimited());
}

TEST(RateLimiter, RefillsOneTokenPerIntervalUpToTheCapacity) {
  auto made = NewRateLimiter(milliseconds(20), 2);
  ASSERT_TRUE(made.ok());
  RateLimiter& limiter = **made;
  ASSERT_EQ(limiter.Get(), std::nullopt);
  ASSERT_EQ(limiter.Get(), std::nullopt);
  ASSERT_TRUE(limiter.Get().has_value());

  // A token comes back after an interval (polled, so a slow machine only makes this slower).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (limiter.Get().has_value()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no token was refilled";
    std::this_thread::sleep_for(milliseconds(2));
  }

  // Many intervals of idling fill the bucket to its capacity and no further. Stopping the
  // refill first makes the count exact.
  std::this_thread::sleep_for(milliseconds(300));
  limiter.Stop();
  int taken = 0;
  while (!limiter.Get().has_value()) ++taken;
  EXPECT_EQ(taken, 2);
  limiter.Stop();  // idempotent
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
