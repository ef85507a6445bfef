#include "server/ratelimit_middleware.h"

#include <utility>

#include "flags/flags.h"
#include "log/log.h"
#include "ratelimit/ratelimit.h"
#include "server/web_config_flag.h"

namespace sg::server {

namespace {

// The values, owned by the parser; null until DeclareFlags.
const duration::Duration* rate_limit_interval = nullptr;
const int64_t* rate_limit_size = nullptr;
const bool* use_ratelimit = nullptr;

}  // namespace

void DeclareFlags(flags::Parser& parser) {
  rate_limit_interval =
      &parser.Flag("rate_limit_interval", "rate limit interval").Default("1s").Duration();
  rate_limit_size = &parser.Flag("rate_limit_size", "rate limit size").Default("100").Int64();
  use_ratelimit = &parser.Flag("use_ratelimit", "use rate limit").Bool();
  DeclareWebConfigFlag(parser);
}

bool UseRatelimit() { return use_ratelimit != nullptr && *use_ratelimit; }
duration::Duration RateLimitInterval() {
  return rate_limit_interval != nullptr ? *rate_limit_interval : duration::Duration(0);
}
int64_t RateLimitSize() { return rate_limit_size != nullptr ? *rate_limit_size : 0; }

HandlerFunc Ratelimit(ratelimit::RateLimiter& limiter) {
  LOG_INFO("ratelimit middleware init");
  LOG_DEBUG("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
            duration::Format(RateLimitInterval()), RateLimitSize());
  return [&limiter](Request& req) {
    if (Status err = limiter.Get()) {
      req.Error = std::move(err);
      req.Fail(429);
    }
  };
}

}  // namespace sg::server
