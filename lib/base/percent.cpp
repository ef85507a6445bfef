/*
 * Scans for and decodes %XX escapes; both functions refuse a '%' that two hexadecimal digits do
 * not follow.
 */
#include "base/percent.h"

#include "base/ascii.h"

namespace sg {

size_t FindMalformedEscape(std::string_view s) {
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    // Fewer than two characters follow when i + 2 >= size: in "a%4", i is 1 and 3 >= 3.
    if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return i;
  }
  return std::string_view::npos;
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // hi and lo are each 0..15, so "%ff" gives byte 255.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace sg
