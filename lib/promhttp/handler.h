#pragma once

// The metrics endpoint: gathers a registry and answers in the negotiated form.

#include <string>
#include <vector>

#include "base/error.h"
#include "http/handler.h"
#include "prom/registry.h"

namespace sg::promhttp {

/// Gathers `registry` and answers the request: the negotiated format and compression with
/// status 200, or status 500 with the gather's errors. A write that fails ends the response
/// short. Runs the collectors in the calling thread, so call it off the I/O threads.
void ServeMetrics(prom::Registry& registry, const http::Request& request,
                  http::ResponseWriter& writer);

/// The message of the 500 answer for the gather's errors (at least one), without the line end
/// that the answer adds.
std::string ErrorMessage(const std::vector<Error>& errors);

}  // namespace sg::promhttp
