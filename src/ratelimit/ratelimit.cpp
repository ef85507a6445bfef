#include "ratelimit/ratelimit.h"

namespace sg::ratelimit {

// Each error is one shared value; callers compare and copy it. "rate limited" is short enough
// for the small-string buffer, so copying it in Get allocates nothing.
const Error& ErrInvalidSize() {
  static const Error& e = *new Error("limit must be greater than zero");
  return e;
}

const Error& ErrInvalidLimit() {
  static const Error& e = *new Error("invalid limit");
  return e;
}

const Error& ErrRateLimited() {
  static const Error& e = *new Error("rate limited");
  return e;
}

RateLimiter::RateLimiter(duration::Duration limit, int64_t size, Clock& clock)
    : tokens_(size), capacity_(size), limit_(limit), clock_(clock) {
  ticker_ = std::thread([this] { startRefreshTokens(); });
}

RateLimiter::~RateLimiter() { Stop(); }

Status RateLimiter::Get() {
  int64_t have = tokens_.load(std::memory_order_relaxed);
  while (have > 0) {
    if (tokens_.compare_exchange_weak(have, have - 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return std::nullopt;
    }
  }
  return ErrRateLimited();
}

void RateLimiter::offer() {
  int64_t have = tokens_.load(std::memory_order_relaxed);
  while (have < capacity_) {
    if (tokens_.compare_exchange_weak(have, have + 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return;
    }
  }
}

namespace {

using Time = Clock::MonotonicTime;

// `t + d`, held at the clock's end instead of overflowing for an interval of centuries. The end
// itself is a tick that never comes.
Time SaturatingAdd(Time t, duration::Duration d) {
  if (d > Time::max() - t) return Time::max();
  return t + d;
}

}  // namespace

void RateLimiter::startRefreshTokens() {
  // Ticks fall on creation + k * limit; a late wake-up does not shift the later ticks, and
  // ticks missed while asleep are dropped as a full bucket would drop them.
  Time next = SaturatingAdd(clock_.Monotonic(), limit_);
  const std::stop_token stop = stop_.get_token();
  while (clock_.WaitUntil(next, stop)) {
    offer();
    const auto late = clock_.Monotonic() - next;
    next = SaturatingAdd(next, limit_ * (late / limit_ + 1));
  }
}

void RateLimiter::Stop() {
  stop_.request_stop();
  if (ticker_.joinable()) ticker_.join();
}

Result<std::unique_ptr<RateLimiter>> NewRateLimiter(duration::Duration limit, int64_t size,
                                                    Clock& clock) {
  if (size <= 0) return ErrInvalidSize();
  if (limit <= duration::Duration::zero()) return ErrInvalidLimit();
  return std::make_unique<RateLimiter>(limit, size, clock);
}

}  // namespace sg::ratelimit
