#include "duration/duration.h"

#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/quote.h"

namespace sg::duration {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN|

// Quotes a duration text for an error message. Bytes outside printable ASCII are written as
// \xNN so that a hostile argument cannot break the one-line error report.
std::string Quote(std::string_view s) {
  return sg::Quote(s, {ControlEscapes::kHex, HighBytes::kHex});
}

Error Invalid(std::string_view orig) { return Error("time: invalid duration " + Quote(orig)); }

uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" /* micro sign */ || u == "\xce\xbcs" /* Greek mu */) {
    return 1000;
  }
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (u == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

}  // namespace

Result<Duration> Parse(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(orig);

    // Integer part; anything that does not fit the 63-bit magnitude is invalid.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > (kMaxMagnitude - 1) / 10) return Invalid(orig);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kMaxMagnitude) return Invalid(orig);
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what 64 bits can hold are read but add nothing.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        if (frac > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return Invalid(orig);

    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Error("time: missing unit in duration " + Quote(orig));
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Error("time: unknown unit " + Quote(unit_text) + " in duration " + Quote(orig));
    }

    if (whole > kMaxMagnitude / unit) return Invalid(orig);
    uint64_t v = whole * unit;
    if (frac > 0) {
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return Invalid(orig);
    }
    total += v;
    if (total > kMaxMagnitude) return Invalid(orig);
  }
  if (neg) {
    // -2^63 is representable; negate through unsigned arithmetic to stay defined.
    return Duration(static_cast<int64_t>(~total + 1));
  }
  if (total > kMaxMagnitude - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Appends `v` / 10^prec with trailing fractional zeros (and a bare point) dropped.
void AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) <= prec) {
    digits.insert(0, static_cast<size_t>(prec) + 1 - digits.size(), '0');
  }
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += whole;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
}

}  // namespace

std::string Format(Duration d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Magnitude through unsigned arithmetic so that INT64_MIN is handled.
  const uint64_t u = neg ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (neg) out += '-';

  constexpr uint64_t kSecond = 1000 * 1000 * 1000;
  if (u < kSecond) {
    if (u < 1000) {
      out += std::to_string(u);
      out += "ns";
    } else if (u < 1000 * 1000) {
      AppendFraction(out, u, 3);
      out += "\xc2\xb5s";
    } else {
      AppendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }

  const uint64_t hours = u / (3600 * kSecond);
  const uint64_t minutes = u / (60 * kSecond) % 60;
  const uint64_t rest = u % (60 * kSecond);  // seconds and below, in nanoseconds
  if (hours > 0) {
    out += std::to_string(hours);
    out += 'h';
  }
  if (hours > 0 || minutes > 0) {
    out += std::to_string(minutes);
    out += 'm';
  }
  AppendFraction(out, rest, 9);
  out += 's';
  return out;
}

}  // namespace sg::duration
