#include "server/ratelimit_middleware.h"

#include <utility>

#include "log/log.h"
#include "ratelimit/ratelimit.h"

namespace sg::server {

HandlerFunc Ratelimit(ratelimit::RateLimiter& limiter, const Flags& flags) {
  LOG_INFO("ratelimit middleware init");
  LOG_DEBUG("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
            duration::Format(flags.rate_limit_interval), flags.rate_limit_size);
  return [&limiter](Request& req) {
    if (Status err = limiter.Get()) {
      req.Error = std::move(err);
      req.Fail(429);
    }
  };
}

}  // namespace sg::server
