#pragma once

#include <string_view>

#include "base/error.h"
#include "duration/duration.h"
#include "process/process.h"

namespace sg::metrics {

/// Why one run of ntpq left no output to read: "command timed out after <timeout>" once the
/// deadline passed (even when the tool then ended cleanly), else "ntpq failed: <error>,
/// output: <output>" when it could not start or did not end with status 0. None otherwise.
Status RunFailure(const process::Outcome& outcome, duration::Duration timeout);
/// The same for another tool, named `tool` in the message ("<tool> failed: ...").
Status RunFailure(const process::Outcome& outcome, duration::Duration timeout,
                  std::string_view tool);

}  // namespace sg::metrics
