#pragma once

// A clock for tests: time moves only when the test says so.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/clock.h"

namespace sg::testutil {

/// Starts at the wall time given (by default a fixed one) and a fixed monotonic reading. The two
/// move apart, as the real ones may: SetNow and AdvanceNow move the wall clock; Advance moves the
/// monotonic clock and wakes every WaitUntil whose deadline it reaches. Sleep records the pause
/// and advances by it, so code that sleeps runs at once.
/// Thread safety: every member may be called from any thread.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime now = WallTime(std::chrono::seconds(1'700'000'000))) : now_(now) {}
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
    deadlines_.push_back(deadline);
    cv_.notify_all();
    return cv_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  }

  /// Sets what Now() returns from here on.
  void SetNow(WallTime t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }

  /// Moves the wall clock by `d`, back when negative.
  void AdvanceNow(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<WallTime::duration>(d);
  }

  /// Moves the monotonic clock on by `d` and wakes the waits it ends.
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

  /// The deadlines WaitUntil was called with, in order.
  std::vector<MonotonicTime> deadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

  /// Blocks until WaitUntil has been entered `n` times in all: a thread that loops on it has
  /// then finished the work of its previous `n` - 1 wake-ups and waits again. False when that
  /// has not happened within a minute of real time, so that a faulty loop fails its test rather
  /// than hanging it.
  [[nodiscard]] bool AwaitWaits(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return deadlines_.size() >= n; });
  }

 private:
  // Guards every member below; cv_ announces a change of monotonic_ or deadlines_.
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  WallTime now_;
  MonotonicTime monotonic_{std::chrono::hours(1000)};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::vector<MonotonicTime> deadlines_;
};

}  // namespace sg::testutil
