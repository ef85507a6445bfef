/*
 * Turns a finished process::Outcome into a Status: a passed deadline wins over the tool's own
 * error, whose message carries the captured output; the two-argument form names the tool ntpq.
 */
#include "metrics/tool_run.h"

#include <fmt/format.h>

namespace sg::metrics {

Status RunFailure(const process::Outcome& outcome, duration::Duration timeout) {
  return RunFailure(outcome, timeout, "ntpq");
}

Status RunFailure(const process::Outcome& outcome, duration::Duration timeout,
                  std::string_view tool) {
  if (outcome.deadlineExceeded) {
    return Error(fmt::format("command timed out after {}", duration::Format(timeout)));
  }
  if (outcome.error) {
    return Error(
        fmt::format("{} failed: {}, output: {}", tool, outcome.error->message(), outcome.output));
  }
  return std::nullopt;
}

}  // namespace sg::metrics
