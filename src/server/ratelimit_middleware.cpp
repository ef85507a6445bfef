#include "server/ratelimit_middleware.h"

#include <utility>

#include "flags/flags.h"
#include "log/log.h"
#include "ratelimit/ratelimit.h"

namespace sg::server {

namespace {

// The server package comes after config and exporter in the help.
constexpr int kServerRank = 3;

const duration::Duration& rateLimitInterval =
    flags::CommandLine()
        .Flag("rate_limit_interval", "rate limit interval")
        .Default("1s")
        .Rank(kServerRank)
        .Duration();
const int64_t& rateLimitSize = flags::CommandLine()
                                   .Flag("rate_limit_size", "rate limit size")
                                   .Default("100")
                                   .Rank(kServerRank)
                                   .Int64();
const bool& useRatelimit =
    flags::CommandLine().Flag("use_ratelimit", "use rate limit").Rank(kServerRank).Bool();

}  // namespace

bool UseRatelimit() { return useRatelimit; }
duration::Duration RateLimitInterval() { return rateLimitInterval; }
int64_t RateLimitSize() { return rateLimitSize; }

HandlerFunc Ratelimit(ratelimit::RateLimiter& limiter) {
  LOG_INFO("ratelimit middleware init");
  LOG_DEBUG("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
            duration::Format(rateLimitInterval), rateLimitSize);
  return [&limiter](Request& req) {
    if (Status err = limiter.Get()) {
      req.Error = std::move(err);
      req.Fail(429);
    }
  };
}

}  // namespace sg::server
