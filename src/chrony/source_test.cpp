/*
 * Unit tests for ReadSource and ReadSourceStats on lines split by SplitFields. They cover every
 * mode and state letter, chrony's units, the never-heard LastRx value, UTF-8 repair, the exact
 * wording of each refusal, and the decimal forms accepted.
 */
#include "chrony/source.h"

#include <gtest/gtest.h>

#include <string>

#include "base/quote.h"
#include "chrony/fields.h"
#include "chrony/source_stats.h"

namespace sg::chrony {
namespace {

// Only the M and S letters vary; the other eight fields are a fixed readable tail.
TEST(ReadSource, EveryModeAndStateLetter) {
  const struct {
    std::string_view m, s;
    Mode mode;
    State state;
  } cases[] = {
      {"^", "*", Mode::kServer, State::kSelected},
      {"=", "+", Mode::kPeer, State::kCombined},
      {"#", "-", Mode::kRefclock, State::kNotCombined},
      {"^", "x", Mode::kServer, State::kFalseticker},
      {"^", "~", Mode::kServer, State::kJittery},
      {"^", "?", Mode::kServer, State::kUnusable},
  };
  for (const auto& c : cases) {
    // The tail reads as stratum 2, poll 6, reach 377, LastRx 12 and three decimals, so any failure
    // comes from the two letters.
    const std::string line = std::string(c.m) + "," + std::string(c.s) +
                             ",192.0.2.1,2,6,377,12,-0.000012000,0.000003000,0.025000000";
    const auto s = ReadSource(SplitFields(line));
    ASSERT_TRUE(s.ok()) << line << ": " << s.error().message();
    EXPECT_EQ(s->mode, c.mode) << line;
    EXPECT_EQ(s->state, c.state) << line;
  }
}

// A reference clock line: stratum 0, poll -4 (a sixteenth of a second), reach "17" read as octal
// 017, which is 15, and a measured offset with a leading '+'.
TEST(ReadSource, ValuesInChronysUnits) {
  const auto s =
      ReadSource(SplitFields("#,*,PPS0,0,-4,17,3,-0.000000479,+0.000000621,0.000000134"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->name, "PPS0");
  EXPECT_EQ(s->stratum, 0);
  EXPECT_EQ(s->poll, -4);
  EXPECT_EQ(s->reach, 017);
  EXPECT_EQ(s->lastRx, 3u);
  EXPECT_EQ(s->adjustedOffset, -0.000000479);
  EXPECT_EQ(s->measuredOffset, 0.000000621);
  EXPECT_EQ(s->error, 0.000000134);
}

// Only 4294967295 means never heard; one less is an ordinary value.
TEST(ReadSource, NeverHeardHasNoLastRx) {
  const auto s = ReadSource(SplitFields("^,?,127.0.0.2,0,0,0,4294967295,0.000000000,0.0,0.0"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_FALSE(s->lastRx.has_value());
  // 4294967294 is the largest LastRx that is kept.
  const auto last = ReadSource(SplitFields("^,?,127.0.0.2,0,0,0,4294967294,0.0,0.0,0.0"));
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_EQ(last->lastRx, 4294967294u);
}

// Two bad bytes in a row become a single U+FFFD.
TEST(ReadSource, InvalidUtf8NameIsRepaired) {
  const auto s = ReadSource(SplitFields("^,+,ntp\xFF\xFE.example,2,6,377,1,0.0,0.0,0.0"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->name, "ntp\xEF\xBF\xBD.example");
}

// A '+' sign is allowed in decimals but not in Poll. Reach "378" fails as octal, while "400" and
// "777" fail on range. A LastRx too large even for 64 bits still reports out of range. NaN, inf,
// exponents, hex floats, a lone '.', a leading space and a trailing '\r' are all refused as
// decimals.
TEST(ReadSource, RefusedLines) {
  const struct {
    std::string_view line, error;
  } cases[] = {
      {"^,*,a,2,6,377,1,0.0,0.0", "9 fields, a sources line has 10"},
      {"^,*,a,2,6,377,1,0.0,0.0,0.0,0.0", "11 fields, a sources line has 10"},
      {"%,*,a,2,6,377,1,0.0,0.0,0.0", R"(M: "%" is not a mode)"},
      {"^^,*,a,2,6,377,1,0.0,0.0,0.0", R"(M: "^^" is not a mode)"},
      {",*,a,2,6,377,1,0.0,0.0,0.0", R"(M: "" is not a mode)"},
      {"^,D,a,2,6,377,1,0.0,0.0,0.0", R"(S: "D" is not a state)"},
      {"^,*,,2,6,377,1,0.0,0.0,0.0", R"(Name: "" is empty)"},
      {"^,*,a,256,6,377,1,0.0,0.0,0.0", R"(Stratum: "256" is out of range [0, 255])"},
      {"^,*,a,-1,6,377,1,0.0,0.0,0.0", R"(Stratum: "-1" is out of range [0, 255])"},
      {"^,*,a,2,-129,377,1,0.0,0.0,0.0", R"(Poll: "-129" is out of range [-128, 127])"},
      {"^,*,a,2,6x,377,1,0.0,0.0,0.0", R"(Poll: "6x" is not an integer)"},
      {"^,*,a,2,+6,377,1,0.0,0.0,0.0", R"(Poll: "+6" is not an integer)"},
      {"^,*,a,2,6,400,1,0.0,0.0,0.0", R"(Reach: "400" is out of range)"},
      {"^,*,a,2,6,777,1,0.0,0.0,0.0", R"(Reach: "777" is out of range)"},
      {"^,*,a,2,6,378,1,0.0,0.0,0.0", R"(Reach: "378" is not an octal number)"},
      {"^,*,a,2,6,-1,1,0.0,0.0,0.0", R"(Reach: "-1" is not an octal number)"},
      {"^,*,a,2,6,,1,0.0,0.0,0.0", R"(Reach: "" is not an octal number)"},
      {"^,*,a,2,6,377,4294967296,0.0,0.0,0.0",
       R"(LastRx: "4294967296" is out of range [0, 4294967295])"},
      {"^,*,a,2,6,377,99999999999999999999,0.0,0.0,0.0",
       R"(LastRx: "99999999999999999999" is out of range [0, 4294967295])"},
      {"^,*,a,2,6,377,-,0.0,0.0,0.0", R"(LastRx: "-" is not an integer)"},
      {"^,*,a,2,6,377,1,nan,0.0,0.0", R"(AdjustedOffset: "nan" is not a decimal number)"},
      {"^,*,a,2,6,377,1,0.0,-nan,0.0", R"(MeasuredOffset: "-nan" is not a decimal number)"},
      {"^,*,a,2,6,377,1,0.0,0.0,inf", R"(Error: "inf" is not a decimal number)"},
      {"^,*,a,2,6,377,1,1e-3,0.0,0.0", R"(AdjustedOffset: "1e-3" is not a decimal number)"},
      {"^,*,a,2,6,377,1,0x1p3,0.0,0.0", R"(AdjustedOffset: "0x1p3" is not a decimal number)"},
      {"^,*,a,2,6,377,1,.,0.0,0.0", R"(AdjustedOffset: "." is not a decimal number)"},
      {"^,*,a,2,6,377,1, 0.1,0.0,0.0", R"(AdjustedOffset: " 0.1" is not a decimal number)"},
      {"^,*,a,2,6,377,1,0.0,0.0,0.1\r", R"(Error: "0.1\r" is not a decimal number)"},
  };
  for (const auto& c : cases) {
    // SplitFields is applied directly, so a trailing '\r' stays in the Error field here; only
    // ReadReport strips it.
    const auto s = ReadSource(SplitFields(c.line));
    ASSERT_FALSE(s.ok()) << Quote(c.line);
    EXPECT_EQ(s.error().message(), c.error) << Quote(c.line);
  }
}

// Each form here is read as a decimal: one with a sign, one with no fraction digits ("12."), one
// with no integer digits (".5"), and one with no point at all.
TEST(ReadSource, DecimalsInEveryFormPrintfWrites) {
  const struct {
    std::string_view field;
    double value;
  } cases[] = {
      {"0.000000000", 0}, {"-0.000000001", -1e-9}, {"+0.25", 0.25}, {"12", 12}, {"12.", 12},
      {".5", 0.5},        {"-2000.000", -2000}};
  for (const auto& c : cases) {
    const std::string line = "^,*,a,2,6,377,1," + std::string(c.field) + ",0.0,0.0";
    const auto s = ReadSource(SplitFields(line));
    ASSERT_TRUE(s.ok()) << line << ": " << s.error().message();
    // Only AdjustedOffset varies; +0.25 must equal 0.25 and -0.000000001 must equal -1e-9 exactly.
    EXPECT_EQ(s->adjustedOffset, c.value) << line;
  }
}

// Reads one full sourcestats line, including a negative Frequency, then checks each refusal
// message, which names the column header, such as NP, NR or FreqSkew.
TEST(ReadSourceStats, ValuesAndRefusals) {
  const auto s =
      ReadSourceStats(SplitFields("127.0.0.1,8,5,5,-0.021,2.175,0.000000197,0.000001633"));
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->name, "127.0.0.1");
  EXPECT_EQ(s->samples, 8u);
  EXPECT_EQ(s->runs, 5u);
  EXPECT_EQ(s->spanSeconds, 5u);
  EXPECT_EQ(s->frequencyPpm, -0.021);
  EXPECT_EQ(s->frequencySkewPpm, 2.175);
  EXPECT_EQ(s->offset, 0.000000197);
  EXPECT_EQ(s->stdDev, 0.000001633);

  // An empty FreqSkew and a capitalised "NaN" are refused like any other non-decimal text.
  const struct {
    std::string_view line, error;
  } cases[] = {
      {"a,8,5,5,0.0,0.0,0.0", "7 fields, a sourcestats line has 8"},
      {"a,8,5,5,0.0,0.0,0.0,0.0,0.0", "9 fields, a sourcestats line has 8"},
      {",8,5,5,0.0,0.0,0.0,0.0", R"(Name: "" is empty)"},
      {"a,-8,5,5,0.0,0.0,0.0,0.0", R"(NP: "-8" is out of range [0, 4294967295])"},
      {"a,8,x,5,0.0,0.0,0.0,0.0", R"(NR: "x" is not an integer)"},
      {"a,8,5,46m,0.0,0.0,0.0,0.0", R"(Span: "46m" is not an integer)"},
      {"a,8,5,5,nan,0.0,0.0,0.0", R"(Frequency: "nan" is not a decimal number)"},
      {"a,8,5,5,0.0,,0.0,0.0", R"(FreqSkew: "" is not a decimal number)"},
      {"a,8,5,5,0.0,0.0,1us,0.0", R"(Offset: "1us" is not a decimal number)"},
      {"a,8,5,5,0.0,0.0,0.0,NaN", R"(StdDev: "NaN" is not a decimal number)"},
  };
  for (const auto& c : cases) {
    const auto r = ReadSourceStats(SplitFields(c.line));
    ASSERT_FALSE(r.ok()) << Quote(c.line);
    EXPECT_EQ(r.error().message(), c.error) << Quote(c.line);
  }
}

}  // namespace
}  // namespace sg::chrony
