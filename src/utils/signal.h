#pragma once

// Waiting for the stop signals.

#include <functional>
#include <string_view>

namespace sg::utils {

/// Routes SIGINT and SIGTERM into the queue that HandleSignals reads. From the call on, neither
/// signal ends the process by its default action, in any thread; other signals keep theirs. A
/// signal that arrives before HandleSignals waits stays in the queue for it. Call it before the
/// service can be seen running (before it listens), so that whoever sees it can also stop it
/// gracefully. Later calls do nothing.
/// Thread safety: may be called from any thread, also at the same time as HandleSignals.
void CatchStopSignals();

/// Waits for the first SIGINT or SIGTERM, logs it and calls `callback` once, then returns.
/// Calls CatchStopSignals first, if nobody did. Called once per process, on a thread of its own.
void HandleSignals(std::function<void()> callback);

/// The text the log line shows for a handled signal: "interrupt", "terminated".
std::string_view SignalName(int sig);

}  // namespace sg::utils
