#pragma once

// Reading decimal numbers the same way whatever locale the process runs under.

#include <optional>
#include <string_view>

namespace sg {

/// Reads all of `text` as strtod does in the C locale: decimal or hexadecimal forms, "inf",
/// "infinity" and "nan" in any case, a sign in front. A magnitude too large gives an infinity,
/// one too small a subnormal or zero (no error). Nothing when `text` is empty, starts with white
/// space or has anything after the number.
/// Thread safety: may be called from any thread.
std::optional<double> ParseDouble(std::string_view text);

}  // namespace sg
