#pragma once

// The start-up of the service, in the order main calls it: the packages' flag declarations
// (declared_flags.h) and collector registrations, then `Run`.

#include <string>

#include "base/error.h"

namespace sg::exporter {
class Registry;
}

namespace sg {

class DeclaredFlags;

/// Registers the service's collectors in `registry`: the NTP collector. Once per process, before
/// serving.
void RegisterCollectors(exporter::Registry& registry);

/// The start-up sequence of the service: the version line, the parse of `flags`' command line,
/// set-up with its values, serving, the wait for the exit event and the stop. Returns the set-up
/// error, or after a stop why serving failed. Expects the collectors registered in the
/// process-wide registry.
Status Run(std::string name, std::string version, DeclaredFlags& flags);

}  // namespace sg
