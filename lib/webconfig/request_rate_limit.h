#pragma once

// The web configuration's `rate_limit`: one token bucket in front of every request, before
// authentication, so that a flood is refused before it costs a password check.

#include <cstdint>
#include <mutex>

#include "base/clock.h"
#include "duration/duration.h"
#include "http/handler.h"

namespace sg::webconfig {

/// A token bucket that holds up to `burst` tokens, full at creation, and gains one per
/// `interval` of the clock's monotonic time, computed when a token is asked for (no thread).
/// Thread safety: Take may be called from any thread at once.
class TokenBucket {
 public:
  /// `interval` > 0 and `burst` >= 1; `clock` is borrowed and must outlive the bucket.
  TokenBucket(duration::Duration interval, int64_t burst, Clock& clock = SystemClock());
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  /// Takes one token: true when one was there.
  bool Take();

 private:
  const duration::Duration interval_;
  const int64_t burst_;
  Clock& clock_;
  std::mutex mu_;  // guards the members below
  int64_t tokens_;
  Clock::MonotonicTime last_;  // the time up to which tokens were added
};

/// Answers a request for which `bucket` has no token with 429 and the plain body "Too Many
/// Requests", and lets `inner` route the others. The token is taken when the server routes the
/// request, before `inner` sees it, so a refused request costs no authentication.
/// Thread safety: the server may call every member from several threads at once.
class RateLimitHandler final : public http::Handler {
 public:
  /// `bucket` and `inner` are borrowed and must outlive the handler.
  RateLimitHandler(TokenBucket& bucket, http::Handler& inner) : bucket_(bucket), inner_(inner) {}
  RateLimitHandler(const RateLimitHandler&) = delete;
  RateLimitHandler& operator=(const RateLimitHandler&) = delete;

  /// Routes, then serves.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  /// `inner`'s route when a token was there, else the refusal, which runs inline.
  http::Handler& Route(const http::Request& r) override;

 private:
  class TooManyRequests final : public http::Handler {
   public:
    void ServeHTTP(http::ResponseWriter& w, const http::Request& r) override;
  };

  TokenBucket& bucket_;
  http::Handler& inner_;
  TooManyRequests refused_;
};

}  // namespace sg::webconfig
