#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "metrics/ntpq_text.h"
#include "metrics/peer_table.h"

namespace sg::metrics {

class LineLogger;

/// The wall clock the parser reads once per accepted line.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// Reads the peer table out of the whole output of `ntpq -p`. Its keys are the first fields of
/// the lines exactly as printed, except that each run of bytes that are not valid UTF-8 is
/// replaced by U+FFFD: a key is a label value. Lines whose keys come out equal are duplicates,
/// and the later one wins. Lines with a "." but fewer than
/// ten fields are logged through `logger` as "Invalid line format: <line>" and skipped. Fails
/// only on a line longer than kMaxLineBytes: "error scanning ntpq output: ... token too long".
/// Thread safety: shares nothing but `logger` between calls.
Result<PeerTable> parseNtpqOutput(std::string_view text, LineLogger& logger,
                                  const WallClock& now = std::chrono::system_clock::now);

/// A decimal integer: optional sign and digits only. Anything else is 0; values past the
/// 64-bit range give the nearest bound.
int64_t ParseIntField(std::string_view field);

/// A decimal float (sign, digits, point, exponent) or the words inf, infinity (signed or not)
/// and nan, in any case. Anything else is 0; magnitudes past the double range give infinity.
double ParseFloatField(std::string_view field);

}  // namespace sg::metrics
