#pragma once

// Where the service reads the time and waits for it: one seam, so that tests can hold time still
// or move it at will.

#include <chrono>
#include <stop_token>

namespace sg {

/// The wall clock, the monotonic clock and waiting on the latter.
/// Thread safety: every member may be called from any number of threads at once.
class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonotonicTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  /// The time of day, which may step when the system's clock is set.
  virtual WallTime Now() = 0;
  /// A reading that never steps back, for elapsed times and deadlines.
  virtual MonotonicTime Monotonic() = 0;
  /// Returns after `d` of monotonic time.
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
  /// Returns true once Monotonic() has reached `deadline`, or false as soon as `stop` is
  /// requested, whichever comes first. MonotonicTime::max() waits for `stop` alone.
  virtual bool WaitUntil(MonotonicTime deadline, std::stop_token stop) = 0;
};

/// The system's clocks. Lives until the process ends.
Clock& SystemClock();

/// The system's clocks, with Now() read from the coarse wall clock: up to a few milliseconds
/// behind, but cheaper to read, for tests run before every line of a log. Lives until the process
/// ends.
Clock& CoarseSystemClock();

}  // namespace sg
