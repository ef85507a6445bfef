/*
 * Runs the same checks on both system clocks through one parameterized suite: readings against the
 * standard clocks, WaitUntil and Sleep against deadlines past, present and near, and WaitUntil
 * returning false when stop comes before or during the wait.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sg {
namespace {

using namespace std::chrono_literals;

class RealClocks : public ::testing::TestWithParam<Clock*> {};

TEST_P(RealClocks, ReadTheSystemsClocks) {
  Clock& clock = *GetParam();
  const auto wall = clock.Now();
  // The coarse reading may lag a few milliseconds, so one second covers both clocks.
  EXPECT_LT(std::chrono::abs(wall - std::chrono::system_clock::now()), 1s);
  const auto before = std::chrono::steady_clock::now();
  const auto reading = clock.Monotonic();
  EXPECT_GE(reading, before);
  EXPECT_LE(reading, std::chrono::steady_clock::now());
}

TEST_P(RealClocks, WaitUntilReturnsTrueOnceTheDeadlineHasPassed) {
  Clock& clock = *GetParam();
  // Deadlines of -1000ms and 0ms have already passed, so the wait must return true at once.
  for (const std::chrono::milliseconds delay : {-1000ms, 0ms, 20ms}) {
    const auto deadline = clock.Monotonic() + delay;
    std::stop_source never;
    EXPECT_TRUE(clock.WaitUntil(deadline, never.get_token())) << delay.count();
    EXPECT_GE(clock.Monotonic(), deadline);
  }
  const auto deadline = clock.Monotonic() + 20ms;
  clock.Sleep(20ms);
  EXPECT_GE(clock.Monotonic(), deadline);
}

TEST_P(RealClocks, WaitUntilReturnsFalseWhenStopped) {
  Clock& clock = *GetParam();
  // The max deadline takes the path that waits for stop alone.
  for (const auto deadline : {clock.Monotonic() + 1h, Clock::MonotonicTime::max()}) {
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(clock.WaitUntil(deadline, stopped.get_token()));

    // A stop from another thread ends a wait that has begun (or is about to).
    std::stop_source source;
    auto waited = std::async(std::launch::async,
                             [&] { return clock.WaitUntil(deadline, source.get_token()); });
    // The stop may land before the thread starts waiting or during the wait; either way the result
    // must be false.
    source.request_stop();
    EXPECT_FALSE(waited.get());
  }
}

INSTANTIATE_TEST_SUITE_P(System, RealClocks,
                         ::testing::Values(&SystemClock(), &CoarseSystemClock()),
                         [](const auto& info) { return info.index == 0 ? "Fine" : "Coarse"; });

}  // namespace
}  // namespace sg
