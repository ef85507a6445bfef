#pragma once

// Private to lib/flags (not part of its API in flags.h): reading the value of an Int64 flag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sg::flags::detail {

// A text that has the floating-point literal syntax, made ready for strtod.
struct FloatLiteral {
  // The literal with its sign kept and its digit-separating underscores dropped.
  std::string text;
  // True for inf, infinity and nan (any case): no digits, and no range check.
  bool special = false;

  friend bool operator==(const FloatLiteral&, const FloatLiteral&) = default;
};

// Checks the floating-point literal syntax: [+-] then inf/infinity/nan (nan without a sign), a
// decimal number with an optional fraction and exponent, or a hexadecimal mantissa with its
// required binary exponent; underscores only between digits (or after the 0x prefix). Nothing
// when `s` does not have it.
std::optional<FloatLiteral> CheckFloatSyntax(std::string_view s);

// Reads `s` as a 64-bit floating-point number and truncates it toward zero; out-of-range values
// saturate and NaN gives 0. Errors: `strconv.ParseFloat: parsing "<s>": invalid syntax` and
// `... value out of range` (a finite literal too large for a double).
Result<int64_t> ParseInteger(std::string_view s);

}  // namespace sg::flags::detail
