#pragma once

// `ntpq -c rv`, asked beside the peer table's first attempt so that a scrape with the extended
// metrics takes about as long as one run of the tool.

#include <string>
#include <thread>

#include "base/error.h"
#include "duration/duration.h"
#include "metrics/ntp.h"
#include "metrics/sys_vars.h"
#include "process/process.h"

namespace sg::metrics {

/// One run of `<program> -c rv` through a CommandRunner under the scrape's time-out, without
/// retries, on a thread of its own that the destructor joins at the latest: no thread and no
/// child outlives the scrape.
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
  /// "ntpq failed: no response from ntpd, output: ...", an over-long line), or "no stratum in
  /// ntpq -c rv output: ..." when the output held no readable stratum. Call it once.
  Result<SystemVariables> Wait();

 private:
  void Run();

  CommandRunner& runner_;
  std::string program_;
  duration::Duration timeout_;
  bool ran_ = false;  // written by the run, read after the join
  process::Outcome outcome_;
  std::thread thread_;
};

}  // namespace sg::metrics
