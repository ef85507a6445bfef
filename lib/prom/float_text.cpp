#include "prom/float_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sg::prom {

char* WriteFloat(char* t, double value) {
  if (std::isnan(value)) return std::copy_n("NaN", 3, t);
  if (std::isinf(value)) return std::copy_n(value > 0 ? "+Inf" : "-Inf", 4, t);
  char* const end = t + kMaxFloatText;
  // Not the sign bit: negative zero (ntpq's -0.000) is written 0, as other text encoders do.
  if (value < 0) {
    *t++ = '-';
    value = -value;
  }
  // Whole numbers in the plain range (most gauges: counts, flags, levels) print as integers.
  if (value < 1e6 && value == std::trunc(value)) {
    return std::to_chars(t, end, static_cast<int64_t>(value)).ptr;
  }
  // The shortest digits that read back to the same double, as an integer and a power of ten.
  // {fmt}'s Dragonbox does this several times faster than std::to_chars; its interface is an
  // internal one of the library, stable across its releases so far.
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  // At most 17 digits. The copies below move fixed sizes (which the compiler does in a few
  // moves, where a call to memmove for a handful of bytes would cost more than the copy) and
  // may write past the text's end, within the room the caller gives: the buffer is zeroed
  // so that what they carry along is defined.
  char digits[24] = {};
  char* digits_end = std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr;
  const auto n = static_cast<int>(digits_end - digits);
  const int exp = decimal.exponent + n - 1;  // of the first digit
  static_assert(kMaxFloatText >= 1 + 2 + 3 + 17 + 5);
  if (exp < -4 || exp >= 6) {
    // d[.ddd]e±XX, with at least two exponent digits, as Prometheus clients print.
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      std::memcpy(t, digits + 1, 16);
      t += n - 1;
    }
    *t++ = 'e';
    *t++ = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) *t++ = '0';
    t = std::to_chars(t, end, mag).ptr;
  } else if (exp < 0) {
    // 0.[000]ddd: up to three zeros after the point.
    std::memcpy(t, "0.000", 5);
    t += 1 - exp;
    std::memcpy(t, digits, 17);
    t += n;
  } else if (n <= exp + 1) {
    // Up to six digits, then zeros up to the point.
    std::memcpy(t, digits, 8);
    std::memset(t + n, '0', 8);
    t += exp + 1;
  } else {
    std::memcpy(t, digits, 8);
    t += exp + 1;
    *t++ = '.';
    std::memcpy(t, digits + exp + 1, 16);
    t += n - exp - 1;
  }
  return t;
}

void AppendFloat(std::string& out, double value) {
  char text[kMaxFloatText];
  out.append(text, WriteFloat(text, value));
}

}  // namespace sg::prom
