#pragma once

// The middleware step that puts a token bucket in front of the metrics path.

#include "server/flags.h"
#include "server/request.h"

namespace sg::ratelimit {
class RateLimiter;
}

namespace sg::server {

/// Logs the two start-up lines (the rate-limit values of `flags`) and returns a step that takes a
/// token per request, refusing with 429 "rate limited" when none is free.
/// `limiter` is borrowed and must outlive the returned step.
/// Thread safety: the step may run on any number of threads at once; it never blocks.
HandlerFunc Ratelimit(ratelimit::RateLimiter& limiter, const Flags& flags);

}  // namespace sg::server
