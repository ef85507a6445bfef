#pragma once

// Waiting for the stop signals.

#include <functional>
#include <string_view>

namespace sg::utils {

/// Waits for the first SIGINT or SIGTERM, logs it and calls `callback` once, then returns.
/// From the call on, neither signal ends the process by its default action, in any thread; other
/// signals keep theirs. Called once per process, on a thread of its own.
void HandleSignals(std::function<void()> callback);

/// The text the log line shows for a handled signal: "interrupt", "terminated".
std::string_view SignalName(int sig);

}  // namespace sg::utils
