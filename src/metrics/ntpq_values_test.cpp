/*
 * Tests the ntpq value readers in three ways. First, ParseDecimal is checked bit for bit against
 * strtod over many digit splits and shifts. Second, a table of texts is given that each reader
 * must read or refuse. Third, the tally marks are checked. AsDouble funnels every reader into one
 * signature, so a single Case type and a single loop cover readers that return int, int64_t or
 * double.
 */
#include "metrics/ntpq_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace sg::metrics {
namespace {

// One table row: `reader` labels the trace and also picks the exact comparison for "ms" and "ppm";
// an empty `want` means the reader must refuse the text.
struct Case {
  const char* reader;
  std::function<std::optional<double>(std::string_view)> read;
  std::string text;
  std::optional<double> want;
};

// Wraps a reader that returns any optional number into one that returns optional double, keeping
// "no value" as nullopt, so integer and double readers share the Case table.
template <typename F>
std::function<std::optional<double>(std::string_view)> AsDouble(F f) {
  return [f](std::string_view s) -> std::optional<double> {
    if (auto v = f(s)) return static_cast<double>(*v);
    return std::nullopt;
  };
}

// Covers 3 shifts, lengths 1 to 18, every point position from 0 to n, and 3 signs: the sum of n+1
// for n = 1 to 18 is 189, times 9 gives 1701 texts.
TEST(NtpqValues, DecimalsShiftedReadAsTheShiftedTextIs) {
  // Every split of up to 18 digits at every place, each side of the 15 digits of the short
  // path, in units of one, of milli and of micro: the value is the C library's reading of the
  // text with the shift written as an exponent, to the bit.
  const std::string digits = "987654321098765432";
  for (int exponent : {0, -3, -6}) {
    for (size_t n = 1; n <= digits.size(); ++n) {
      for (size_t point = 0; point <= n; ++point) {
        std::string text = digits.substr(0, n);
        // Point 0 gives a leading point (".987"), point n a trailing one ("987."); for example n =
        // 3 and point = 1 gives "9.87".
        text.insert(point, ".");
        for (const char* sign : {"", "-", "+"}) {
          const std::string s = sign + text;
          // The shift becomes an exponent on the same text, so "-9.87" at -3 is compared with
          // strtod("-9.87e-3"); comparing the bit patterns also tells -0 from 0 and catches a
          // last-bit difference.
          const double want = std::strtod((s + "e" + std::to_string(exponent)).c_str(), nullptr);
          const std::optional<double> got = ParseDecimal(s, exponent);
          ASSERT_TRUE(got.has_value()) << s;
          EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want))
              << s << " e" << exponent;
        }
      }
    }
  }
}

TEST(NtpqValues, EveryFormReadOrRefused) {
  const auto decimal = AsDouble([](std::string_view s) { return ParseDecimal(s); });
  const auto ms = AsDouble([](std::string_view s) { return ParseDecimal(s, -3); });
  const auto ppm = AsDouble([](std::string_view s) { return ParseDecimal(s, -6); });
  const auto integer = AsDouble(ParseInteger);
  const auto interval = AsDouble(ParseInterval);
  const auto reach = AsDouble(ParseReach);
  const auto leap = AsDouble(ParseLeap);
  const auto power = AsDouble(ParsePowerOfTwo);
  const auto stamp = AsDouble(ParseNtpTimestamp);
  // Used as `want` for every text the reader must refuse.
  const std::optional<double> none;
  const Case cases[] = {
      {"decimal", decimal, "0.512", 0.512},
      {"decimal", decimal, "-0.0340", -0.034},
      {"decimal", decimal, "+1.5", 1.5},
      {"decimal", decimal, "6e-05", 6e-05},
      {"decimal", decimal, ".5", 0.5},
      {"decimal", decimal, "12", 12},
      {"decimal", decimal, "-", none},
      {"decimal", decimal, "", none},
      {"decimal", decimal, "inf", none},
      {"decimal", decimal, "nan", none},
      {"decimal", decimal, "0x10", none},
      {"decimal", decimal, "1.5ms", none},
      {"decimal", decimal, "+-1", none},
      {"decimal", decimal, "1e999", none},
      {"decimal", decimal, " 1", none},
      // Milliseconds and ppm as printed, shifted before the one rounding.
      {"ms", ms, "0.021", 2.1e-05},
      {"ms", ms, "-0.342189", -0.000342189},
      {"ms", ms, "+12.25", 0.01225},
      {"ms", ms, "6e-05", 6e-08},
      {"ms", ms, "1.5E+2", 0.15},
      {"ms", ms, "0", 0},
      {"ms", ms, "-", none},
      {"ms", ms, "1e", none},
      {"ppm", ppm, "-14.253", -1.4253e-05},
      {"ppm", ppm, "0.021", 2.1e-08},
      {"integer", integer, "16", 16},
      {"integer", integer, "-24", -24},
      {"integer", integer, "+3", 3},
      {"integer", integer, "-", none},
      {"integer", integer, "1.0", none},
      {"integer", integer, "99999999999999999999", none},
      {"interval", interval, "12", 12},
      {"interval", interval, "1024", 1024},
      {"interval", interval, "68m", 4080},
      {"interval", interval, "2h", 7200},
      {"interval", interval, "1d", 86400},
      {"interval", interval, "-", none},
      {"interval", interval, "m", none},
      {"interval", interval, "5s", none},
      {"interval", interval, "-5", none},
      {"interval", interval, "1.5m", none},
      {"interval", interval, "3y", none},
      {"reach", reach, "377", 255},
      {"reach", reach, "376", 254},
      {"reach", reach, "1", 1},
      {"reach", reach, "0", 0},
      {"reach", reach, "400", none},
      {"reach", reach, "8", none},
      {"reach", reach, "0377", none},
      {"reach", reach, "", none},
      {"leap", leap, "00", 0},
      {"leap", leap, "01", 1},
      {"leap", leap, "10", 2},
      {"leap", leap, "11", 3},
      {"leap", leap, "3", 3},
      {"leap", leap, "12", none},
      {"leap", leap, "4", none},
      {"leap", leap, "leap_none", none},
      {"power of two", power, "-23", std::ldexp(1.0, -23)},
      {"power of two", power, "-24", std::ldexp(1.0, -24)},
      {"power of two", power, "10", 1024},
      {"power of two", power, "0", 1},
      {"power of two", power, "128", none},
      {"power of two", power, "-129", none},
      {"power of two", power, "x", none},
      // 2024-01-01 12:00:16 UTC and a fraction, with the classic tool's date after it.
      {"timestamp", stamp, "e93d27d0.6b2c5d4e  Mon, Jan  1 2024 12:00:16.418",
       1704110416 + 0x6b2c5d4e / 4294967296.0},
      {"timestamp", stamp, "E93D27D0.80000000 2024-01-01T12:00:16.500Z", 1704110416.5},
      {"timestamp", stamp, "e93d27d0.00000000", 1704110416},
      // Never synchronised, in both layouts.
      {"timestamp", stamp, "00000000.00000000 2036-02-07T06:28:16.000Z", none},
      {"timestamp", stamp, "00000000.00000000  Thu, Feb  7 2036  6:28:16.000", none},
      // The era after 2036: seconds without the top bit.
      {"timestamp", stamp, "00000001.00000000", 2085978497},
      {"timestamp", stamp, "e93d27d0", none},
      {"timestamp", stamp, "e93d27d0.6b2c", none},
      {"timestamp", stamp, "e93d27g0.6b2c5d4e", none},
      {"timestamp", stamp, "", none},
  };
  // The trace shows the reader and the text of a failing row; ASSERT_EQ on presence stops the row
  // before *got is read when it has no value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reader) + " \"" + c.text + "\"");
    std::optional<double> got = c.read(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Other readers go through EXPECT_DOUBLE_EQ, which allows a few units in the last place; the
    // shifted decimals must match the literal exactly.
    if (c.want && (std::string(c.reader) == "ms" || std::string(c.reader) == "ppm")) {
      EXPECT_EQ(*got, *c.want);  // the printed digits, not a division's neighbour
    } else if (c.want) {
      // For the timestamp rows, 0xe93d27d0 is 3913099216 seconds since 1900, and minus the
      // 2208988800 seconds from 1900 to 1970 this gives 1704110416. A fraction of 0x80000000 is
      // one half, giving .5. For the later era, "00000001" is read as 2^32 + 1 - 2208988800 =
      // 2085978497.
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

// The position of each mark in `marks` is its expected select code, for example '#' at index 5
// gives 5.
TEST(NtpqValues, TallyMarksAsSelectCodes) {
  const std::string marks = " x.-+#*o";
  for (size_t code = 0; code < marks.size(); ++code) {
    EXPECT_EQ(SelectCode(marks[code]), static_cast<int>(code)) << "'" << marks[code] << "'";
  }
  // Only the blank counts as the rejected mark: a tab, a NUL, and the capitals 'X' and 'O' give no
  // code.
  for (char other : {'a', '=', '\t', '\0', 'X', 'O'}) {
    EXPECT_EQ(SelectCode(other), std::nullopt) << static_cast<int>(other);
  }
}

}  // namespace
}  // namespace sg::metrics
