#pragma once

// A clock for tests: time moves only when the test says so.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/clock.h"

namespace sg::testutil {

/// Starts at a fixed wall time and monotonic reading. The wall clock stays where SetNow puts it;
/// Advance moves the monotonic clock and wakes every WaitUntil whose deadline it reaches. Sleep
/// records the pause and advances by it, so code that sleeps runs at once.
/// Thread safety: every member may be called from any thread.
class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  WallTime Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  MonotonicTime Monotonic() override {
    std::lock_guard lock(mu_);
    return monotonic_;
  }

  void Sleep(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
    }
    Advance(d);
  }

  bool WaitUntil(MonotonicTime deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    ++waits_;
    cv_.notify_all();
    return cv_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  }

  void SetNow(WallTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

  void Advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      monotonic_ += d;
    }
    cv_.notify_all();
  }

  /// The pauses asked of Sleep, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  /// Blocks until WaitUntil has been entered `n` times in all: a thread that loops on it has
  /// then finished the work of its previous `n` - 1 wake-ups and waits again.
  void AwaitWaits(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waits_ >= n; });
  }

 private:
  // Guards every member below; cv_ announces a change of monotonic_ or waits_.
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  WallTime now_{std::chrono::seconds(1'700'000'000)};
  MonotonicTime monotonic_{std::chrono::hours(1000)};
  std::vector<std::chrono::nanoseconds> sleeps_;
  size_t waits_ = 0;
};

}  // namespace sg::testutil
