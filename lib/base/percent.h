#pragma once

// Percent escapes (%XX) of URLs.

#include <optional>
#include <string>
#include <string_view>

namespace sg {

/// The offset of the first '%' in `s` that two hexadecimal digits (either case) do not follow,
/// or npos when every escape is whole.
size_t FindMalformedEscape(std::string_view s);

/// `s` with every %XX replaced by its byte; nothing when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace sg
