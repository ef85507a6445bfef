#pragma once

#include <string>

#include "base/error.h"

namespace sg {

/// The start-up sequence of the service: set-up, serving, the wait for the exit event and the
/// stop. Returns the set-up error, or after a stop why serving failed.
Status Run(std::string name, std::string version);

}  // namespace sg
