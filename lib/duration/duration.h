#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::duration {

/// Signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

/// Reads the duration syntax: an optionally signed sequence of decimal numbers, each with an
/// optional fraction and a unit ("ns", "us", "µs", "ms", "s", "m", "h"), e.g. "1h30m", "-1.5s";
/// a bare "0" is zero. Errors: `time: invalid duration "<text>"`, `time: missing unit in duration
/// "<text>"`, `time: unknown unit "<unit>" in duration "<text>"`.
Result<Duration> Parse(std::string_view text);

/// The short text form: "5s", "1.5s", "500ms", "1m30s", "1h0m0s", "0s".
std::string Format(Duration d);

}  // namespace sg::duration
