#include "metrics/ntpq_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/number.h"

namespace sg::metrics {
namespace {

// digits [. digits] | . digits, then an optional exponent with at least one digit: the forms
// ntpq prints, and not the hexadecimal or word forms a general reader takes. Returns where the
// exponent starts (text.size() without one), or nothing.
std::optional<size_t> PlainDecimal(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  const size_t exponent = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return exponent;
}

// Every power of ten up to 1e22 is a double exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Eight hexadecimal digits, as ntpq always prints each half of a timestamp.
std::optional<uint32_t> ParseHex32(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

// Seconds from 1900-01-01 to 1970-01-01.
constexpr double kNtpToUnix = 2'208'988'800.0;
constexpr double kEra = 4'294'967'296.0;  // 2^32

}  // namespace

std::optional<double> ParseDecimal(std::string_view text, int exponent) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const std::optional<size_t> e = PlainDecimal(body);
  if (!e) return std::nullopt;
  if (*e == body.size()) {
    // ntpq's usual columns, digits [. digits] and 15 digits at most: an integer a double holds
    // exactly, scaled by an exact power of ten in one operation, is rounded once, to the double
    // nearest the decimal, as the reading of the shifted text below gives it.
    uint64_t digits = 0;
    int count = 0, afterPoint = 0;
    bool point = false;
    for (char c : body) {
      if (c == '.') {
        point = true;
        continue;
      }
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      ++count;
      afterPoint += point ? 1 : 0;
    }
    const int scale = exponent - afterPoint;
    if (count <= 15 && scale >= -22 && scale <= 22) {
      const double magnitude = scale < 0 ? static_cast<double>(digits) / kPowersOfTen[-scale]
                                         : static_cast<double>(digits) * kPowersOfTen[scale];
      return text[0] == '-' ? -magnitude : magnitude;
    }
  }
  std::optional<double> value;
  if (exponent == 0) {
    value = ParseDouble(text);
  } else {
    // Shifted in the text, so that "0.021" milliseconds is 2.1e-05 seconds as printed, not
    // 0.021 / 1000 with the rounding error of a second operation.
    int64_t shifted = exponent;
    if (*e < body.size()) {
      std::optional<int64_t> printed = ParseInteger(body.substr(*e + 1));
      if (!printed || *printed > 100000 || *printed < -100000) return std::nullopt;
      shifted += *printed;
    }
    value = ParseDouble(std::string(text.substr(0, text.size() - (body.size() - *e))) + "e" +
                        std::to_string(shifted));
  }
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseInterval(std::string_view text) {
  double unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c) || value > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<double>(value) * unit;
}

std::optional<int> ParseReach(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + (c - '0');
  }
  if (value > 0377) return std::nullopt;
  return value;
}

std::optional<int> SelectCode(char tally) {
  switch (tally) {
    case ' ':
      return 0;
    case 'x':
      return 1;
    case '.':
      return 2;
    case '-':
      return 3;
    case '+':
      return 4;
    case '#':
      return 5;
    case '*':
      return 6;
    case 'o':
      return 7;
    default:
      return std::nullopt;
  }
}

std::optional<int> ParseLeap(std::string_view text) {
  if (text.size() == 2 && (text[0] == '0' || text[0] == '1') &&
      (text[1] == '0' || text[1] == '1')) {
    return (text[0] - '0') * 2 + (text[1] - '0');
  }
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
  return std::nullopt;
}

std::optional<double> ParsePowerOfTwo(std::string_view text) {
  const std::optional<int64_t> exponent = ParseInteger(text);
  if (!exponent || *exponent < -128 || *exponent > 127) return std::nullopt;
  return std::ldexp(1.0, static_cast<int>(*exponent));
}

std::optional<double> ParseNtpTimestamp(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
  const std::string_view stamp = text.substr(0, end);
  const size_t point = stamp.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> seconds = ParseHex32(stamp.substr(0, point));
  const std::optional<uint32_t> fraction = ParseHex32(stamp.substr(point + 1));
  if (!seconds || !fraction) return std::nullopt;
  if (*seconds == 0 && *fraction == 0) return std::nullopt;
  double unix = static_cast<double>(*seconds) - kNtpToUnix;
  if ((*seconds & 0x8000'0000u) == 0) unix += kEra;
  return unix + static_cast<double>(*fraction) / kEra;
}

}  // namespace sg::metrics
