#pragma once

#include <string_view>

#include "base/error.h"

namespace sg::utils {

/// Checks that `text` is a request URI (an absolute URI, or an absolute path; no fragment
/// splitting) whose scheme, compared in lower case, is "http" or "https".
/// Errors: "invalid URI format: parse \"<text>\": <problem>" and "unsupported scheme: <scheme>"
/// (empty for a bare path).
Status ValidateURI(std::string_view text);

}  // namespace sg::utils
