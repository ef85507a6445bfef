/*
 * Tests Parse and Format from tables: accepted texts with their nanosecond values, rejected texts
 * with their exact error messages, the short form of chosen values, and a Format-then-Parse round
 * trip. The accept, format and round-trip tables all reach both ends of the signed 64-bit range.
 */
#include "duration/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sg::duration {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Its magnitude, 2^63, is one past kMax, so Parse accepts it only with a minus sign;
// "9223372036854775808ns" without one is rejected below.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DurationParse, AcceptsTheDurationSyntax) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"0s", Duration(0)},
      {"1s", seconds(1)},
      {"+5s", seconds(5)},
      {"-5s", seconds(-5)},
      {"500ms", milliseconds(500)},
      {"1h30m", minutes(90)},
      {"168h", hours(168)},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"1.004s", milliseconds(1004)},
      {"3us", microseconds(3)},
      {"3\xc2\xb5s", microseconds(3)},
      {"3\xce\xbcs", microseconds(3)},
      {"7ns", nanoseconds(7)},
      {"1h1m1s1ms1us1ns", nanoseconds(3661001001001)},
      {"1m1m", minutes(2)},
      {"0.3333333333333333333h", nanoseconds(1200000000000)},
      // The extremes of the signed 64-bit range.
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    // ASSERT rather than EXPECT, since *got needs a value; the first rejected text ends the test
    // and prints Parse's message.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The table also pins which error wins: everything up to the next digit or point is taken as the
// unit, so "1s " reports the unknown unit "s ", while a leading space fails the first-character
// check as an invalid duration.
TEST(DurationParse, RejectsWithExactMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"x", R"(time: invalid duration "x")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1s5", R"(time: missing unit in duration "1s5")"},
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      // Overflow of the number, of the product and of the sum.
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047h48m", R"(time: invalid duration "2562047h48m")"},
      // Bytes that would break a one-line report are escaped.
      {"1\n", "time: unknown unit \"\\x0a\" in duration \"1\\x0a\""},
      {"\"", R"(time: invalid duration "\"")"},
  };
  for (const auto& c : cases) {
    // The overflow cases differ by stage: for 2562048h the product of whole and unit already
    // exceeds 2^63, while 2562047h is in range and adding 48m pushes the total past it.
    auto got = Parse(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

// Below one second the unit is ns, µs or ms with a fraction (1500ns gives 1.5µs); from one second
// up, minutes appear once the value reaches a minute and hours once it reaches an hour, so one
// hour prints 1h0m0s.
TEST(DurationFormat, ShortForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\xc2\xb5s"},
      {nanoseconds(1500), "1.5\xc2\xb5s"},
      {milliseconds(500), "500ms"},
      {nanoseconds(1000001), "1.000001ms"},
      {seconds(1), "1s"},
      {seconds(5), "5s"},
      {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},
      {minutes(1), "1m0s"},
      {hours(1), "1h0m0s"},
      {hours(168), "168h0m0s"},
      {nanoseconds(3661000000001), "1h1m1.000000001s"},
      {seconds(-5), "-5s"},
      {milliseconds(-1), "-1ms"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.d), c.want) << c.d.count();
}

TEST(DurationFormat, ParsesBackToTheSameValue) {
  for (int64_t n : {int64_t{1}, int64_t{1234}, int64_t{1500000}, int64_t{-90000000000},
                    int64_t{604800000000000}, kMax, kMin}) {
    auto got = Parse(Format(nanoseconds(n)));
    ASSERT_TRUE(got.ok()) << n;
    EXPECT_EQ(got->count(), n);
  }
}

}  // namespace
}  // namespace sg::duration
