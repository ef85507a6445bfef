#include "metrics/sys_query.h"

#include <system_error>
#include <utility>
#include <vector>

#include "metrics/ntpq_values.h"
#include "metrics/tool_run.h"

namespace sg::metrics {

SysQuery::SysQuery(CommandRunner& runner, std::string program, duration::Duration timeout)
    : runner_(runner), program_(std::move(program)), timeout_(timeout) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Out of threads: the query then runs after the peer table, which costs time, not values.
  }
}

SysQuery::~SysQuery() {
  if (thread_.joinable()) thread_.join();
}

void SysQuery::Run() {
  static const std::vector<std::string> kArgs = {"-c", "rv"};
  outcome_ = runner_.Run(program_, kArgs, timeout_);
  ran_ = true;
}

Result<SystemVariables> SysQuery::Wait() {
  if (thread_.joinable()) thread_.join();
  if (!ran_) Run();
  if (Status err = RunFailure(outcome_, timeout_)) return *err;
  Result<SystemVariables> vars = ParseSystemVariables(outcome_.output);
  if (!vars.ok()) return vars;
  const std::string* stratum = vars->Find("stratum");
  if (stratum == nullptr || !ParseInteger(*stratum)) {
    if (NoAnswerFromDaemon(outcome_.output)) {
      return Error("ntpq failed: no response from ntpd, output: " + outcome_.output);
    }
    return Error("no stratum in ntpq -c rv output: " + outcome_.output);
  }
  return vars;
}

}  // namespace sg::metrics
