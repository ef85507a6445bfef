#pragma once

// Waiting for the stop signals.

#include <functional>
#include <thread>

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

/// The signal task: CatchStopSignals, then HandleSignals on a thread of its own. Destruction ends
/// the wait if no signal came, without a log line or a call of the callback, and joins the
/// thread. A stop signal that arrives afterwards stays caught and is dropped.
/// Thread safety: the callback runs on the task's thread; make and destroy the task on one
/// thread, and never from the callback.
class SignalTask {
 public:
  explicit SignalTask(std::function<void()> callback);
  ~SignalTask();
  SignalTask(const SignalTask&) = delete;
  SignalTask& operator=(const SignalTask&) = delete;

 private:
  // Written once by the destructor to end the wait; -1 when it could not be made.
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace sg::utils
