#include "prom/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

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

}  // namespace
}  // namespace sg::prom
