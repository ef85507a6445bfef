/*
 * Turns a human byte-size text into a whole count of bytes. ParseByteSize scans the leading run of
 * ASCII digits, points, commas and other-script decimal digits, drops the commas, and passes the
 * result to ReadNumber. ReadNumber accepts only ASCII digits with at most one point. The rest of
 * the text is trimmed of Unicode white space at both ends, lowercased and looked up in kUnits. The
 * product is bounded below 2^64 and truncated.
 */
#include "logger/bytesize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"

namespace sg::logger {
namespace {

// First code point of each block of ten decimal digits (Unicode category Nd). Digits of other
// scripts extend the number's run, though only 0-9 make a valid number.
constexpr std::array<char32_t, 68> kDigitZeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

// upper_bound finds the first block start above c, and c is a digit when it lies within ten code
// points of the block start before it. For a block starting at Z, Z+3 gives 3 < 10, while Z+12 is
// not a digit. Anything below the first entry has no block before it.
bool IsDecimalDigit(char32_t c) {
  auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
  return it != kDigitZeros.begin() && c - *(it - 1) < 10;
}

// Length of the white-space character that ends `s`, else 0.
size_t SpaceBefore(std::string_view s) {
  // Tries tails of one to three bytes. A tail counts only when SpaceLength reads that whole tail
  // as one space character.
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (utf8::SpaceLength(tail) == len) return len;
  }
  return 0;
}

struct Unit {
  std::string_view name;
  double multiplier;
};

// Lookup is by exact lowercase name, and the empty name stands for a bare number. Decimal units
// step by 1000; the "i" units step by 2^10 as hex-float literals, e.g. "mi" = 2^20 = 1048576.
constexpr Unit kUnits[] = {
    {"", 1},         {"b", 1},        {"k", 1e3},      {"kb", 1e3},     {"ki", 0x1p10},
    {"kib", 0x1p10}, {"m", 1e6},      {"mb", 1e6},     {"mi", 0x1p20},  {"mib", 0x1p20},
    {"g", 1e9},      {"gb", 1e9},     {"gi", 0x1p30},  {"gib", 0x1p30}, {"t", 1e12},
    {"tb", 1e12},    {"ti", 0x1p40},  {"tib", 0x1p40}, {"p", 1e15},     {"pb", 1e15},
    {"pi", 0x1p50},  {"pib", 0x1p50}, {"e", 1e18},     {"eb", 1e18},    {"ei", 0x1p60},
    {"eib", 0x1p60},
};

Result<double> ReadNumber(const std::string& number) {
  auto fail = [&](std::string_view reason) {
    return Error("parsing \"" + number + "\": " + std::string(reason));
  };
  size_t points = 0, digits = 0;
  // Any byte other than '.' or an ASCII digit fails here, which is how other-script digits taken
  // into the run are refused.
  for (char c : number) {
    if (c == '.') {
      ++points;
    } else if (IsDigit(c)) {
      ++digits;
    } else {
      return fail("invalid syntax");
    }
  }
  // A lone "." (no digits) and "1.2.3" (two points) fail here, while "5." and ".5" pass.
  if (digits == 0 || points > 1) return fail("invalid syntax");
  double value = 0;
  // The fixed format reads neither sign nor exponent, and the loop above has already refused both.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Without an exponent, only a large whole part can overflow; a long run of leading zeros
    // after the point merely underflows to nothing.
    size_t whole = number.find_first_not_of('0');
    // The first non-zero byte being the point, as in "0.000…1", means underflow and yields 0. A
    // leading digit, as in 400 nines, means overflow.
    if (whole != std::string::npos && number[whole] != '.') return fail("value out of range");
    return 0.0;
  }
  if (ec != std::errc() || end != number.data() + number.size()) return fail("invalid syntax");
  return value;
}

}  // namespace

Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t runEnd = 0;
  // The run stops at the first byte that is not a digit, point or comma and does not begin a
  // decodable decimal digit; Decode returning 0 also ends it.
  while (runEnd < text.size()) {
    char c = text[runEnd];
    if (c == '.' || c == ',' || IsDigit(c)) {
      ++runEnd;
      continue;
    }
    char32_t rune = 0;
    size_t len = utf8::Decode(text.substr(runEnd), &rune);
    if (len == 0 || !IsDecimalDigit(rune)) break;
    runEnd += len;
  }
  std::string number;
  for (char c : text.substr(0, runEnd)) {
    // Commas are dropped wherever they sit, so "1,5" reads as 15, not 1.5.
    if (c != ',') number.push_back(c);
  }
  Result<double> value = ReadNumber(number);
  if (!value.ok()) return value.error();

  std::string_view rest = text.substr(runEnd);
  // Only white space after the number is skipped here. A leading space leaves the run empty, which
  // then fails in ReadNumber.
  while (!rest.empty()) {
    size_t n = utf8::SpaceLength(rest);
    if (n == 0) break;
    rest.remove_prefix(n);
  }
  while (!rest.empty()) {
    size_t n = SpaceBefore(rest);
    if (n == 0) break;
    rest.remove_suffix(n);
  }
  std::string unit(rest);
  for (char& c : unit) c = ToLower(c);
  const Unit* found = nullptr;
  // The names are all distinct, so keeping the last match finds the one entry that equals unit.
  for (const Unit& u : kUnits) {
    if (u.name == unit) found = &u;
  }
  if (found == nullptr) return Error("unhandled size name: " + unit);

  double bytes = *value * found->multiplier;
  // The negated comparison also refuses NaN, and 2^64 itself is too large for uint64_t. For
  // example, "16EiB" = 16·2^60 = 2^64 fails while "15EiB" passes.
  if (!(bytes < 0x1p64)) return Error("too large: " + std::string(text));
  // The cast truncates toward zero, so "0.4 b" gives 0 and "1.5k" gives exactly 1500.
  return static_cast<uint64_t>(bytes);
}

}  // namespace sg::logger
