#pragma once

// `ntpq -c rv -c sysstats`, asked beside the peer table's first attempt so that a scrape with the
// extended metrics takes about as long as one run of the tool.

#include <condition_variable>
#include <mutex>
#include <string>

#include "base/error.h"
#include "duration/duration.h"
#include "metrics/ntp.h"
#include "metrics/sys_vars.h"
#include "metrics/sysstats.h"
#include "process/process.h"

namespace sg::metrics {

/// What one run answered: the daemon's variables (the `rv` part), and the server's counters (the
/// `sysstats` part) read on their own, so that a part that cannot be read costs only its own
/// values. When the variables fail the counters hold the same error: the answer is not used.
struct SysAnswer {
  Result<SystemVariables> vars;
  Result<ServerCounters> counters;
};

/// One run of `<program> -c rv -c sysstats` through a CommandRunner under the scrape's time-out,
/// without retries (one process: NTPsec's ntpq costs a Python start per run), on a thread of its
/// own (a parked one of ParkedThreads::Shared() when there is one)
/// that the destructor waits for at the latest: no run and no child outlives the scrape.
/// Thread safety: one owner; Wait is called by that owner only.
class SysQuery {
 public:
  /// Starts the run. `runner` is borrowed and must outlive this. When no thread can be started
  /// the run happens in Wait instead.
  SysQuery(CommandRunner& runner, std::string program, duration::Duration timeout);
  ~SysQuery();
  SysQuery(const SysQuery&) = delete;
  SysQuery& operator=(const SysQuery&) = delete;

  /// Waits for the run and returns the daemon's variables, or the failure: the errors of a
  /// peer-table attempt ("command timed out after 5s", "ntpq failed: ..., output: ...",
  /// "ntpq failed: no response from ntpd, output: ...", an over-long line in the `rv` part), or
  /// "no stratum in ntpq -c rv output: ..." when the output held no readable stratum. Beside
  /// them the counters, or why the `sysstats` part could not be read ("no sysstats line in ntpq
  /// output", an over-long line in it, or the run's failure when it failed after printing a
  /// sysstats line: the variables before it are then still read). Call it once.
  SysAnswer Wait();

 private:
  void Run();
  // Until the run on the other thread is over; at once when none was started.
  void AwaitRun();

  CommandRunner& runner_;
  std::string program_;
  duration::Duration timeout_;
  process::Outcome outcome_;  // written by the run, read once it is over
  bool ran_ = false;          // likewise
  std::mutex mu_;             // guards running_
  std::condition_variable over_;
  bool running_ = false;  // a run on the other thread has not yet ended
};

}  // namespace sg::metrics
