/*
 * Tests the private number reading of lib/flags against tables of inputs. CheckFloatSyntax is
 * checked for the literal it hands to strtod or its refusal, and ParseInteger for its truncated
 * and saturated values and for its error messages. Each loop streams the input into the failure
 * message, so a failing row names itself.
 */
#include "flags/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sg::flags::detail {

// gtest finds this overload by argument-dependent lookup in FloatLiteral's namespace, so a failed
// comparison prints "{text}" or "{text, special}" instead of raw bytes.
void PrintTo(const FloatLiteral& literal, std::ostream* os) {
  *os << '{' << literal.text << (literal.special ? ", special}" : "}");
}

namespace {

TEST(FlagsNumber, SyntaxCheckGivesTheTextForStrtod) {
  struct Case {
    std::string in;
    std::optional<FloatLiteral> want;
  };
  // A want of nullopt means the text is refused. Accepted rows show the cleaned text: underscores
  // go, the hex prefix comes out as 0x, and the exponent letter keeps its case, so "0X1_0P4" gives
  // "0x10P4".
  const std::vector<Case> cases = {
      {"1_000", FloatLiteral{"1000", false}},
      {"-1.5e+3", FloatLiteral{"-1.5e+3", false}},
      {"1e1_0", FloatLiteral{"1e10", false}},
      {".5", FloatLiteral{".5", false}},
      {"5.", FloatLiteral{"5.", false}},
      {"0X1_0P4", FloatLiteral{"0x10P4", false}},
      {"0x_1p0", FloatLiteral{"0x1p0", false}},
      {"0x1.8p1", FloatLiteral{"0x1.8p1", false}},
      {"+Inf", FloatLiteral{"+Inf", true}},
      {"-INFINITY", FloatLiteral{"-INFINITY", true}},
      {"nAn", FloatLiteral{"nAn", true}},
      // Refused: a signed NaN, misplaced underscores, a missing or foreign exponent, stray text.
      {"-nan", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1_.5", std::nullopt},
      {"1._5", std::nullopt},
      {"1e_5", std::nullopt},
      {"1e5_", std::nullopt},
      {"1e", std::nullopt},
      {"1p4", std::nullopt},
      {"0x10", std::nullopt},
      {"0x1e4", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.2.3", std::nullopt},
      {"infinit", std::nullopt},
  };
  for (const auto& c : cases) {
    // The defaulted operator== compares both text and special, so a literal with the right text
    // but the wrong special flag still fails.
    EXPECT_EQ(CheckFloatSyntax(c.in), c.want) << c.in;
  }
}

TEST(FlagsNumber, IntegersTruncateAndSaturateAtTheEdges) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string in;
    int64_t want;
  };
  // Worked values: 0x1.8p1 is 1.5 times 2, which is 3. -9.9 truncates toward zero to -9.
  // 0x1.fffffffffffffp62 is the largest double below 2^63, which is 2^63 - 1024. 1e-400 underflows
  // to 0 rather than erroring, because only a too-large finite literal counts as out of range.
  const std::vector<Case> cases = {
      {"0x1.8p1", 3},
      {"-9.9", -9},
      {"-0x1p63", kMin},  // exactly -2^63 fits
      {"0x1p63", kMax},   // exactly 2^63 does not
      {"0x1.fffffffffffffp62", 9223372036854774784},
      {"9223372036854775807", kMax},  // rounds to 2^63 as a double
      {"-Infinity", kMin},
      {"1e-400", 0},
      {"nan", 0},
  };
  for (const auto& c : cases) {
    const Result<int64_t> got = ParseInteger(c.in);
    // ASSERT ends the test before *got could be read from a Result that holds an error.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(FlagsNumber, ErrorsQuoteTheText) {
  struct Case {
    std::string in;
    std::string message;
  };
  // Messages quote the input with quotes and backslashes escaped, stray bytes as \xhh, and
  // well-formed UTF-8 kept as it is.
  const std::vector<Case> cases = {
      {"-1e400", R"(strconv.ParseFloat: parsing "-1e400": value out of range)"},
      {"0x1p2000", R"(strconv.ParseFloat: parsing "0x1p2000": value out of range)"},
      {"a\"\\\x01\xff", R"(strconv.ParseFloat: parsing "a\"\\\x01\xff": invalid syntax)"},
      {"\xc3\xa9", "strconv.ParseFloat: parsing \"\xc3\xa9\": invalid syntax"},
      // A line separator or C1 control in an argument must not break the one-line report.
      {"1\xe2\x80\xa8"
       "2\xc2\x85",
       R"(strconv.ParseFloat: parsing "1\u20282\u0085": invalid syntax)"},
  };
  for (const auto& c : cases) {
    const Result<int64_t> got = ParseInteger(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message(), c.message) << c.in;
  }
}

}  // namespace
}  // namespace sg::flags::detail
