#pragma once

// The standard descriptors at start.

namespace sg::utils {

/// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed. The system hands out
/// the lowest free number, so otherwise the next socket or file the service opens would become
/// its standard input or output, and what it writes there (log lines before the log file is set
/// up, the stop message) would reach a client's connection or a file. Call it first thing in
/// main, before anything opens a descriptor; a missing /dev/null leaves the gaps as they are.
void OpenClosedStdDescriptors();

}  // namespace sg::utils
