/*
 * Checks ParseDouble against strtod's C-locale reading of whole texts, its results for
 * out-of-range magnitudes, and its rounding of texts too long for a small-string buffer.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/quote.h"

namespace sg {
namespace {

TEST(ParseDouble, ReadsWholeTextsOnly) {
  using namespace std::string_view_literals;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    std::optional<double> want;
  } cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"-0.25", -0.25},
      {"+7", 7.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"2.5E-3", 0.0025},
      {"0x1p4", 16.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      // Out of range: an infinity or a subnormal, not an error.
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"1.5x", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"1\0"
       "2"sv,
       std::nullopt},
  };
  // In the embedded NUL case strtod stops at the NUL, short of the copy's size, so the text is
  // refused.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDouble(c.text), c.want) << Quote(c.text);
  }
  // NaN never equals itself and -0 equals 0.0, so both are checked apart from the table.
  const std::optional<double> nan = ParseDouble("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  const std::optional<double> negative_zero = ParseDouble("-0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(ParseDouble, ReadsTheNearestDoubleOfLongTexts) {
  // Longer than any small-string buffer, and rounding that a digit-by-digit sum gets wrong.
  EXPECT_EQ(ParseDouble("0.1000000000000000055511151231257827021181583404541015625"), 0.1);
  EXPECT_EQ(ParseDouble(std::string(400, '0') + "12.5"), 12.5);
  // 2^53 + 1 has no double; it lies halfway between 2^53 and 2^53 + 2 and rounds to the even
  // neighbour 2^53.
  EXPECT_EQ(ParseDouble("9007199254740993"), 9007199254740992.0);
}

}  // namespace
}  // namespace sg
