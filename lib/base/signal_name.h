#pragma once

// Names of signals for messages: the words a shell prints for a child killed by one.

#include <string>

namespace sg {

/// "interrupt" for SIGINT, "terminated" for SIGTERM, "killed" for SIGKILL and so on for the
/// standard signals; "signal N" for any other number, real-time signals included.
std::string SignalName(int sig);

}  // namespace sg
