#include "metrics/sys_query.h"

#include <utility>
#include <vector>

#include "base/parked_threads.h"
#include "metrics/ntpq_values.h"
#include "metrics/tool_run.h"

namespace sg::metrics {

SysQuery::SysQuery(CommandRunner& runner, std::string program, duration::Duration timeout)
    : runner_(runner), program_(std::move(program)), timeout_(timeout) {
  running_ = true;
  const bool started = ParkedThreads::Shared().Run([this] {
    Run();
    std::lock_guard lock(mu_);
    running_ = false;
    // Under the lock: once it is released the owner may go, and this object with it.
    over_.notify_one();
  });
  // Out of threads: the query then runs after the peer table, which costs time, not values.
  if (!started) running_ = false;
}

SysQuery::~SysQuery() { AwaitRun(); }

void SysQuery::AwaitRun() {
  std::unique_lock lock(mu_);
  over_.wait(lock, [&] { return !running_; });
}

void SysQuery::Run() {
  static const std::vector<std::string> kArgs = {"-c", "rv", "-c", "sysstats"};
  outcome_ = runner_.Run(program_, kArgs, timeout_);
  ran_ = true;
}

namespace {

Result<SystemVariables> ReadVariables(std::string_view rv, const std::string& output) {
  Result<SystemVariables> vars = ParseSystemVariables(rv);
  if (!vars.ok()) return vars;
  const std::string* stratum = vars->Find("stratum");
  if (stratum == nullptr || !ParseInteger(*stratum)) {
    if (NoAnswerFromDaemon(output)) {
      return Error("ntpq failed: no response from ntpd, output: " + output);
    }
    return Error("no stratum in ntpq -c rv output: " + output);
  }
  return vars;
}

}  // namespace

SysAnswer SysQuery::Wait() {
  AwaitRun();
  if (!ran_) Run();
  const RvAndSysstats parts = SplitRvAndSysstats(outcome_.output);
  if (Status err = RunFailure(outcome_, timeout_)) {
    // A run that failed once it had printed a sysstats line was past `rv`: NTPsec's ntpq, for
    // one, ends with a Python traceback and status 1 on `sysstats` in ntpd's first second. That
    // costs the counters only. A time-out, or a failure before, costs both.
    if (outcome_.deadlineExceeded || parts.sysstats.empty()) return {*err, *err};
    Result<SystemVariables> vars = ReadVariables(parts.rv, outcome_.output);
    if (!vars.ok()) return {*err, *err};
    return {std::move(vars), *err};
  }
  Result<SystemVariables> vars = ReadVariables(parts.rv, outcome_.output);
  if (!vars.ok()) {
    Error err = vars.error();
    return {std::move(vars), std::move(err)};
  }
  // A part without a single sysstats line (ntpq printed a complaint instead) fails here.
  return {std::move(vars), ParseSysstats(parts.sysstats)};
}

}  // namespace sg::metrics
