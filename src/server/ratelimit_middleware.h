#pragma once

// The rate-limit flags of the server package and the middleware step that puts a token bucket
// in front of the metrics path.

#include <cstdint>

#include "duration/duration.h"
#include "server/request.h"

namespace sg::flags {
class Parser;
}
namespace sg::ratelimit {
class RateLimiter;
}

namespace sg::server {

/// Declares the server package's flags on `parser`: `rate_limit_interval`, `rate_limit_size`,
/// `use_ratelimit` and `web.config.file` (web_config_flag.h). Called once at start-up, after the
/// `config` and `exporter` packages' flags; until then the getters below give zero values.
/// `parser` must outlive every later use of them.
void DeclareFlags(flags::Parser& parser);

/// The `use_ratelimit` flag: whether set-up puts a limiter in front of the metrics path.
bool UseRatelimit();
/// The `rate_limit_interval` flag (default 1s): one token is added per interval.
duration::Duration RateLimitInterval();
/// The `rate_limit_size` flag (default 100): the bucket's capacity.
int64_t RateLimitSize();

/// Logs the two start-up lines (the values read from the flags) and returns a step that takes a
/// token per request, refusing with 429 "rate limited" when none is free.
/// `limiter` is borrowed and must outlive the returned step.
/// Thread safety: the step may run on any number of threads at once; it never blocks.
HandlerFunc Ratelimit(ratelimit::RateLimiter& limiter);

}  // namespace sg::server
