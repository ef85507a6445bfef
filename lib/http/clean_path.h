#pragma once

#include <string>
#include <string_view>

namespace sg::http {

/// Cleans a URL path: one leading "/", no repeated slashes, no "." or ".." elements; a trailing
/// "/" is kept exactly when `path` ends in one ("/a/." gives "/a", "/a/./" gives "/a/").
std::string CleanPath(std::string_view path);

}  // namespace sg::http
