/*
 * Types plain YAML 1.1 scalars. ResolvePlain tries null, bool and merge first, then passes texts
 * that start like numbers to ParseInt and ParseFloat, and falls back to !!str. ParseInt reports
 * the form and the value separately, so an integer too large for int64 still resolves to !!int.
 * ParseFloat rebuilds the text with the sign, digits, point and exponent but no underscores, and
 * hands it to ParseDouble.
 */
#include "yaml/scalar.h"

#include <initializer_list>
#include <limits>
#include <string>

#include "base/number.h"

namespace sg::yaml::detail {
namespace {

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

// Matching is by exact text, so "nULL" is no null and resolves to !!str.
bool IsNullText(std::string_view s) { return IsOneOf(s, {"", "~", "null", "Null", "NULL"}); }

// 99 marks a non-digit, so the `d >= base` check in ParseInt rejects it for every base up to 16.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::optional<bool> BoolValue(std::string_view s) {
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return true;
  }
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

IntParse ParseInt(std::string_view s) {
  IntParse out;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'b' ? 2 : s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // The sign and prefix must be followed by a digit, not an underscore, so "0x" and "_1" have no
  // integer form.
  if (s.empty() || s[0] == '_') return out;
  // Magnitude up to 2^63 (the most negative value); anything larger only marks overflow.
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    const int d = DigitValue(c);
    if (d >= base) return out;
    // After an overflow the remaining digits are still checked, so a bad digit later on still
    // denies the integer form.
    if (overflow) continue;
    const auto b = static_cast<uint64_t>(base);
    // Tests v*b+d <= 2^63 by dividing rather than multiplying, so v never wraps; in base 10 with d
    // = 8, v may be at most (2^63 - 8) / 10.
    if (v > (kMaxMagnitude - static_cast<uint64_t>(d)) / b) {
      overflow = true;
      continue;
    }
    v = v * b + static_cast<uint64_t>(d);
  }
  out.syntax = true;
  // Positive values stop at 2^63-1 and negative ones at 2^63: "9223372036854775808" has the form
  // but no value, while "-9223372036854775808" gives INT64_MIN.
  if (overflow || v > kMaxMagnitude - (neg ? 0 : 1)) return out;
  // ~v+1 negates in uint64, so 2^63 becomes INT64_MIN without negating a signed value that would
  // not fit.
  out.value = neg ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return out;
}

std::optional<double> ParseFloat(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (IsOneOf(body, {".inf", ".Inf", ".INF"})) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Equal sizes mean no sign was stripped, so "-.nan" falls through, finds no digits and fails.
  if (body.size() == s.size() && IsOneOf(body, {".nan", ".NaN", ".NAN"})) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean(s.substr(0, s.size() - body.size()));
  size_t i = 0;
  bool digits = false;
  auto take_digits = [&] {
    size_t start = i;
    while (i < body.size() &&
           ((body[i] >= '0' && body[i] <= '9') || (body[i] == '_' && i > start))) {
      if (body[i] != '_') {
        clean += body[i];
        digits = true;
      }
      ++i;
    }
  };
  take_digits();
  if (i < body.size() && body[i] == '.') {
    clean += '.';
    ++i;
    take_digits();
  }
  // A digit is needed before or after the point: "." and "+" fail, "1." and ".5" pass.
  if (!digits) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) clean += body[i++];
    const size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') clean += body[i++];
    // An exponent needs a digit: "1e" fails.
    if (i == start) return std::nullopt;
  }
  // Any rest fails the whole text, such as the second point of "1.2.3".
  if (i != body.size()) return std::nullopt;
  return ParseDouble(clean);
}

std::string_view ResolvePlain(std::string_view s) {
  if (IsNullText(s)) return kNullTag;
  if (BoolValue(s)) return kBoolTag;
  if (s == "<<") return kMergeTag;
  // Only texts starting with a sign, point or digit reach the number parsers; "1h30m" fails both
  // and stays !!str.
  if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) {
    if (ParseInt(s).syntax) return kIntTag;
    if (ParseFloat(s)) return kFloatTag;
  }
  return kStrTag;
}

}  // namespace sg::yaml::detail
