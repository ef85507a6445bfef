#pragma once

// The value forms ntpq prints, read strictly and turned into base units. Each reader gives no
// value for a text it cannot read as a whole, never a made-up 0.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sg::metrics {

/// A decimal number: optional sign, digits with an optional point, an optional exponent
/// ("-0.034", "+1.5", "6e-05"), times 10^`exponent` and rounded once, so that milliseconds
/// become seconds with the digits as printed. Words such as inf or nan, hexadecimal forms and
/// results too large are refused; results too small become 0 or a subnormal.
std::optional<double> ParseDecimal(std::string_view text, int exponent = 0);

/// A decimal integer: optional sign and digits only, within 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text);

/// An interval of the `when` and `poll` columns in seconds: digits, optionally followed by m, h
/// or d for minutes, hours or days ("68m" is 4080). A dash, the column's "never", gives none.
std::optional<double> ParseInterval(std::string_view text);

/// The reach register, printed in octal ("377" is 255); at most eight bits.
std::optional<int> ParseReach(std::string_view text);

/// The tally mark in front of a peer as the select code of the peer status word: ' ' 0
/// (rejected), 'x' 1 (falseticker), '.' 2 (excess), '-' 3 (outlier), '+' 4 (candidate), '#' 5
/// (backup), '*' 6 (system peer), 'o' 7 (PPS peer). Any other character gives none.
std::optional<int> SelectCode(char tally);

/// The two leap bits as printed ("00" to "11"), or one decimal digit 0 to 3, as a number.
std::optional<int> ParseLeap(std::string_view text);

/// 2 to the power of a printed exponent ("-23"), for `precision` and `tc`; the exponent must
/// lie within the signed byte the protocol carries it in.
std::optional<double> ParsePowerOfTwo(std::string_view text);

/// The NTP timestamp at the start of `text` ("e5f2c5a4.1b2c3d4e", hexadecimal seconds since
/// 1900 and fraction; anything after white space, such as the date ntpq appends, is ignored) as
/// Unix seconds. Seconds without the top bit set are read as the era that began in 2036. The
/// all-zero timestamp means "never" and gives none.
std::optional<double> ParseNtpTimestamp(std::string_view text);

}  // namespace sg::metrics
