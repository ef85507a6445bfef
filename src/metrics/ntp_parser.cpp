#include "metrics/ntp_parser.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/number.h"
#include "base/utf8.h"
#include "metrics/metrics.h"
#include "metrics/ntp_logger.h"
#include "metrics/ntpq_text.h"
#include "metrics/peer_line_scan.h"

namespace sg::metrics {
namespace {

// digits [. digits*] | . digits, then an optional exponent with at least one digit.
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0, intDigits = 0, fracDigits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Exact powers of ten: every one up to 1e22 is a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

int64_t ParseIntField(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the lowest value
  uint64_t magnitude = 0;
  bool over = false;
  for (char c : s) {
    if (!IsDigit(c)) return 0;
    auto digit = static_cast<uint64_t>(c - '0');
    if (over || magnitude > (kLimit - digit) / 10) {
      over = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    return over ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(0 - magnitude);
  }
  if (over || magnitude == kLimit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

double ParseFloatField(std::string_view s) {
  {
    // ntpq's columns: digits [. digits], 15 digits at most in all. The digits make an integer a
    // double holds exactly, and dividing it by an exact power of ten rounds once, to the nearest
    // double, as from_chars does. Any other text goes the long way below.
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    uint64_t digits = 0;
    const char* const first = p;
    while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    size_t count = static_cast<size_t>(p - first);
    size_t afterPoint = 0;
    if (p != end && *p == '.') {
      const char* const point = ++p;
      while (p != end && IsDigit(*p)) digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
      afterPoint = static_cast<size_t>(p - point);
      count += afterPoint;
    }
    if (p == end && count > 0 && count <= 15) {
      const double value = static_cast<double>(digits) / kPowersOfTen[afterPoint];
      return negative ? -value : value;
    }
  }
  if (EqualsIgnoreCase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsIgnoreCase(body, "inf") || EqualsIgnoreCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (!IsDecimalFloat(body)) return 0;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Infinity or a tiny value, which from_chars does not return.
  if (ec == std::errc::result_out_of_range) value = ParseDouble(body).value_or(0);
  (void)end;
  return negative ? -value : value;
}

Result<PeerTable> parseNtpqOutput(std::string_view text, LineLogger& logger, const WallClock& now) {
  std::vector<PeerTable::value_type> rows;
  // One peer per line at most: no growing while the rows come. Bounded, so that an output of
  // bare line feeds cannot make it large.
  size_t lines = 1;
  for (const char *p = text.data(), *end = p + text.size();
       lines < (1 << 16) && (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p) {
    ++lines;
  }
  rows.reserve(lines);
  std::array<std::string_view, 10> fields;
  LineReader reader(text);
  for (std::string_view line; reader.Next(line);) {
    if (line.size() >= 6 && line.substr(0, 6) == "remote") continue;
    const PeerLineScan scan = ScanPeerLine(line, fields);
    if (!scan.dot) continue;
    const size_t found = scan.ascii ? scan.fields : SplitFields(line, fields);
    if (found < fields.size()) {
      logger.Print("Invalid line format: " + std::string(line));
      continue;
    }

    NtpStats stats;
    stats.Stratum = ParseIntField(fields[2]);
    stats.Reachable = fields[1] != "reject";
    stats.Loopback = fields[0] == "LOCAL(0)";
    stats.RTTSeconds = ParseFloatField(fields[7]);
    stats.RootDelaySeconds = ParseFloatField(fields[8]);
    stats.RootDispersionSeconds = ParseFloatField(fields[9]);
    stats.ReferenceTimestamp = ParseFloatField(fields[5]);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    stats.DriftSeconds = static_cast<double>(seconds) - stats.ReferenceTimestamp;
    stats.PrecisionSeconds = stats.RootDispersionSeconds;
    stats.Leap = 0;
    // The key becomes a label value, which must be valid UTF-8. Repaired here, before the
    // duplicate rule, two names that differ only in invalid bytes become one peer (the later
    // line wins) instead of two samples with one label set, which would fail the whole
    // exposition.
    std::string key = utf8::Valid(fields[0]) ? std::string(fields[0]) : ToValidUtf8(fields[0]);
    rows.emplace_back(std::move(key), stats);
  }
  if (reader.TooLong()) return Error("error scanning ntpq output: " + std::string(kTokenTooLong));
  return PeerTable::FromLines(std::move(rows));
}

}  // namespace sg::metrics
