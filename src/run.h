#pragma once

// The start-up of the service, in the order main calls it: the packages' declarations and
// registrations, then `Run`.

#include <string>

#include "base/error.h"

namespace sg::flags {
class Parser;
}
namespace sg::exporter {
class Registry;
}

namespace sg {

/// Declares the service's flags on `parser`, package by package: `config` (scrape_uri, insecure),
/// `exporter` (config, and -h for help), `server` (the rate-limit flags). The help lists them in
/// this order. Once per parser; `parser` must outlive the service.
void DeclareFlags(flags::Parser& parser);

/// Registers the service's collectors in `registry`: the NTP collector. Once per process, before
/// serving.
void RegisterCollectors(exporter::Registry& registry);

/// The start-up sequence of the service: set-up, serving, the wait for the exit event and the
/// stop. Returns the set-up error, or after a stop why serving failed. Expects the flags
/// declared on the process-wide parser and the collectors registered in the process-wide
/// registry.
Status Run(std::string name, std::string version);

}  // namespace sg
