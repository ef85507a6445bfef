#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace sg::logger {

/// Reads a byte size such as "10MB", "1,024 KiB", "1.5k" or "10": a run of digits, points and
/// commas (commas dropped), then an optional unit in any case, decimal (k, m, g, t, p, e, with or
/// without a trailing b) or binary (ki, mi, ..., with or without a trailing b). The product is
/// truncated to whole bytes.
/// Errors: `parsing "<number>": invalid syntax` (or `value out of range`),
/// "unhandled size name: <unit>", "too large: <text>" for 2^64 bytes or more.
Result<uint64_t> ParseByteSize(std::string_view text);

}  // namespace sg::logger
