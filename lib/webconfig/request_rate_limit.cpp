/*
 * Refills the token bucket lazily inside each Take and puts every request through it while
 * routing, so a refused request gets its 429 before inner is asked to route it.
 */
#include "webconfig/request_rate_limit.h"

namespace sg::webconfig {

TokenBucket::TokenBucket(duration::Duration interval, int64_t burst, Clock& clock)
    : interval_(interval), burst_(burst), clock_(clock), tokens_(burst), last_(clock.Monotonic()) {}

bool TokenBucket::Take() {
  std::lock_guard lock(mu_);
  const auto now = clock_.Monotonic();
  if (now > last_) {
    const int64_t earned = (now - last_) / interval_;
    // Example: with burst 3, one token left and an interval of 1 s, 2.5 s earns 2 tokens and fills
    // the bucket. last_ then jumps to now, and the spare half second is dropped.
    if (earned >= burst_ - tokens_) {
      // Full: time spent full earns nothing later.
      tokens_ = burst_;
      last_ = now;
    } else {
      // The remainder of an unfinished interval counts toward the next token.
      tokens_ += earned;
      last_ += interval_ * earned;
    }
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

void RateLimitHandler::TooManyRequests::ServeHTTP(http::ResponseWriter& w, const http::Request&) {
  http::WriteError(w, "Too Many Requests", 429);
}

void RateLimitHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) {
  Route(r).ServeHTTP(w, r);
}

http::Handler& RateLimitHandler::Route(const http::Request& r) {
  if (!bucket_.Take()) return refused_;
  return inner_.Route(r);
}

}  // namespace sg::webconfig
