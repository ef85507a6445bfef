#include "prom/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sg::prom {
namespace {

TEST(FloatText, Forms) {
  struct Case {
    double v;
    std::string_view text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {-5e-324, "-5e-324"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.7, "123456.7"},
      {100000, "100000"},
      {120, "120"},
      {-0.034, "-0.034"},
      {0.000123, "0.000123"},
      {12345.678, "12345.678"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      // Seventeen digits in each form.
      {0.0012345678901234567, "0.0012345678901234567"},
      {-0.12345678901234568, "-0.12345678901234568"},
      {123.45678901234568, "123.45678901234568"},
      {-99999.99999999999, "-99999.99999999999"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string s;
    AppendFloat(s, c.v);
    EXPECT_EQ(s, c.text);
  }
}

// The text of AppendFloat built another way: the standard library's shortest round-trip digits
// in scientific form, laid out by the same rules.
std::string Reference(double v) {
  if (v == 0) return "0";
  char sci[64];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const std::string_view text(sci, static_cast<size_t>(end - sci));
  const size_t e = text.find('e');
  std::string sign, digits;
  for (char c : text.substr(0, e)) {
    if (c == '-') sign = "-";
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    const int mag = std::abs(exp);
    return out + (exp < 0 ? "e-" : "e+") + (mag < 10 ? "0" : "") + std::to_string(mag);
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  if (n <= exp + 1) return sign + digits + std::string(static_cast<size_t>(exp + 1 - n), '0');
  return sign + digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
         digits.substr(static_cast<size_t>(exp + 1));
}

TEST(FloatText, MatchesTheShortestRoundTripDigitsEverywhere) {
  std::vector<double> values;
  // Every number of digits, with each digit place at 0, 1 and 9 (the ends of the lanes the
  // digits are computed in), at every magnitude around both forms' limits.
  for (int digits = 1; digits <= 17; ++digits) {
    for (char fill : {'1', '9', '0'}) {
      for (int place = 0; place < digits; ++place) {
        std::string mantissa(static_cast<size_t>(digits), fill);
        mantissa[0] = fill == '0' ? '1' : fill;
        mantissa[static_cast<size_t>(place)] = place == 0 ? '9' : '5';
        for (int exp : {-300, -20, -6, -5, -4, -3, -1, 0, 3, 5, 6, 7, 15, 22, 300}) {
          const std::string text = mantissa + "e" + std::to_string(exp - digits + 1);
          values.push_back(std::strtod(text.c_str(), nullptr));
        }
      }
    }
  }
  // Powers of ten and their neighbours, where the number of digits changes.
  for (int exp = -320; exp <= 308; ++exp) {
    const double p = std::strtod(("1e" + std::to_string(exp)).c_str(), nullptr);
    values.insert(values.end(), {p, std::nextafter(p, 0.0),
                                 std::nextafter(p, std::numeric_limits<double>::infinity())});
  }
  // Random doubles of every magnitude, and values as ntpq prints them (milliseconds to three
  // or four decimals, in seconds). A fixed seed: the same values on every run.
  std::mt19937_64 rng(20240101);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
                     (i % 2 == 0 ? 1e6 : 1e7));
  }
  int mismatches = 0;
  for (const double v : values) {
    std::string got;
    AppendFloat(got, v);
    const std::string want = Reference(v);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << "value " << want << " (bits " << std::bit_cast<uint64_t>(v)
                    << ") written as " << got;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(values.size(), 40000u);
}

}  // namespace
}  // namespace sg::prom
