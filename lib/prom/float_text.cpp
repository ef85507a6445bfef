#include "prom/float_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sg::prom {

namespace {

static_assert(std::endian::native == std::endian::little, "digits are assembled little-endian");

// The eight decimal digits of `n` (below 10^8), zero-padded, as text in one word: the digits are
// split in halves, quarters and eighths by multiplications in parallel lanes (x * 10486 >> 20 is
// x / 100 below 10^4, x * 103 >> 10 is x / 10 below 100), where a digit at a time would take
// a chain of divisions.
[[gnu::always_inline]] inline uint64_t EightDigits(uint64_t n) {
  uint64_t x = n / 10000 | (n % 10000) << 32;
  const uint64_t hundreds = (x * 10486 >> 20) & 0x0000007F0000007FULL;
  x = hundreds | (x - hundreds * 100) << 16;
  const uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000FULL;
  x = tens | (x - tens * 10) << 8;
  return x + 0x3030303030303030ULL;
}

// Writes the 17 digits of `n` (below 10^17), zero-padded, at `t`, and returns how many of them
// are significant.
int WriteSignificand(char* t, uint64_t n) {
  static constexpr uint64_t kPow10[] = {1,
                                        10,
                                        100,
                                        1000,
                                        10000,
                                        100000,
                                        1000000,
                                        10000000,
                                        100000000,
                                        1000000000,
                                        10000000000,
                                        100000000000,
                                        1000000000000,
                                        10000000000000,
                                        100000000000000,
                                        1000000000000000,
                                        10000000000000000,
                                        100000000000000000};
  t[0] = static_cast<char>('0' + n / kPow10[16]);
  const uint64_t rest = n % kPow10[16];
  const uint64_t high = EightDigits(rest / kPow10[8]);
  const uint64_t low = EightDigits(rest % kPow10[8]);
  std::memcpy(t + 1, &high, 8);
  std::memcpy(t + 9, &low, 8);
  // floor(log10(2) * bits) + 1 is the number of digits or one more (up to 18).
  const int bits = 64 - std::countl_zero(n | 1);
  const int digits = (bits * 1233 >> 12) + 1;
  return n < kPow10[digits - 1] ? digits - 1 : digits;
}

}  // namespace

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
  char padded[40] = {};
  const int n = WriteSignificand(padded, decimal.significand);
  const char* const digits = padded + 17 - n;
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
