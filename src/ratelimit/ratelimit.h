#pragma once

// A token bucket: a burst of up to `size` requests, then one request per interval.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "duration/duration.h"

namespace sg::ratelimit {

/// The error of NewRateLimiter when the size is zero or less.
const Error& ErrInvalidSize();
/// The error of NewRateLimiter when the interval is zero or less.
const Error& ErrInvalidLimit();
/// The error of Get when no token is free.
const Error& ErrRateLimited();

/// The bucket is a count bounded by the capacity, so a huge capacity costs nothing. A refill
/// thread adds one token per interval of `clock`'s monotonic time, the first one a full interval
/// after creation.
/// Thread safety: Get may be called from any number of threads at once; it never blocks.
/// Not copied or moved; the refill thread refers to the object.
class RateLimiter {
 public:
  /// `clock` is borrowed and must outlive the limiter.
  RateLimiter(duration::Duration limit, int64_t size, Clock& clock = SystemClock());
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;
  /// Stops the refill thread.
  ~RateLimiter();

  /// Takes one token: none when one was free, else ErrRateLimited(). Never waits and never
  /// allocates.
  Status Get();

  /// Ends the refill: no token is added afterwards. Idempotent; safe from any thread but the
  /// refill thread itself.
  void Stop();

 private:
  void startRefreshTokens();
  // Adds one token unless the bucket is full.
  void offer();

  std::atomic<int64_t> tokens_;
  const int64_t capacity_;
  const duration::Duration limit_;
  Clock& clock_;
  // Ends the refill thread's wait for the next tick.
  std::stop_source stop_;
  std::thread ticker_;
};

/// Makes a full bucket of `size` tokens refilled once per `limit` of `clock`'s time (borrowed).
/// Errors: ErrInvalidSize() when `size` <= 0 (tested first), ErrInvalidLimit() when `limit` <= 0.
Result<std::unique_ptr<RateLimiter>> NewRateLimiter(duration::Duration limit, int64_t size,
                                                    Clock& clock = SystemClock());

}  // namespace sg::ratelimit
