/*
 * Supplies the process-wide clocks: RealClock reads the standard system and steady clocks and
 * waits on a private condition variable that only a stop request can wake, and CoarseClock changes
 * only the wall reading. Each is created on first call and never destroyed.
 */
#include "base/clock.h"

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sg {
namespace {

class RealClock : public Clock {
 public:
  WallTime Now() override { return std::chrono::system_clock::now(); }

  MonotonicTime Monotonic() override { return std::chrono::steady_clock::now(); }

  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }

  bool WaitUntil(MonotonicTime deadline, std::stop_token stop) override {
    // Nothing else waits on these: the stop request alone wakes the wait early.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (deadline == MonotonicTime::max()) {
      // The predicate is always false, so this returns only once stop is requested.
      cv.wait(lock, stop, [] { return false; });
      return false;
    }
    cv.wait_until(lock, stop, deadline, [] { return false; });
    // Returns at the deadline or on stop; when both have happened, stop wins and the result is
    // false.
    return !stop.stop_requested();
  }
};

class CoarseClock final : public RealClock {
 public:
  WallTime Now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    // Seconds plus nanoseconds from the coarse realtime clock, converted to system_clock's
    // duration.
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
  }
};

}  // namespace

Clock& SystemClock() {
  static Clock& clock = *new RealClock();
  return clock;
}

Clock& CoarseSystemClock() {
  static Clock& clock = *new CoarseClock();
  return clock;
}

}  // namespace sg
