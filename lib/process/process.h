#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "process/child_groups.h"

namespace sg::process {

/// What one run of a program produced.
struct Outcome {
  /// Standard output and standard error together, in the order the program wrote them.
  std::string output;
  /// True when the deadline had passed by the time the run was over; the other fields then say
  /// how it ended (usually "signal: killed").
  bool deadlineExceeded = false;
  /// None after exit status 0. Otherwise `exec: "<name>": executable file not found in $PATH`,
  /// `exec: "<name>": cannot run executable found relative to current directory`,
  /// "fork/exec <path>: <reason>", "exit status N" or "signal: <name>".
  Status error;
};

struct Options {
  /// How long to go on reading after the kill at the deadline. Bounds the wait when a descendant
  /// that left the process group still holds the output pipe.
  std::chrono::milliseconds grace{200};
  /// Where the child's group is on record while it runs, so that a stop can kill it. Borrowed.
  ChildGroups* groups = &LiveChildGroups();
};

/// Runs `program` (looked up on PATH when it has no slash; a match through an empty or relative
/// PATH entry is refused, not run) with `args`, standard input from
/// /dev/null, standard output and standard error into one pipe, no other descriptor inherited,
/// and default signal handling. The child leads its own process group; at `deadline` the whole
/// group is killed with SIGKILL, as it is by `options.groups->KillAll()`. The child is always
/// reaped before returning.
/// Blocks the calling thread for at most about `deadline` + `options.grace`.
/// Thread safety: may be called from any number of threads at once.
Outcome Run(const std::string& program, const std::vector<std::string>& args,
            std::chrono::steady_clock::time_point deadline, const Options& options = {});

/// The path `Run` would start for `program`: itself when it has a slash, else the first
/// executable match on PATH. A match through an empty or relative PATH entry is an error, as is
/// no match (the texts of `Outcome::error`).
Result<std::string> LookPath(const std::string& name);

/// The short text of a wait status: "exit status N", "signal: killed", "signal: segmentation fault
/// (core dumped)"; empty for exit status 0.
std::string DescribeWaitStatus(int status);

}  // namespace sg::process
