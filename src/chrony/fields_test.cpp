#include "chrony/fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/quote.h"

namespace sg::chrony {
namespace {

// The same double to the bit: a sign lost on zero or a last bit rounded the other way counts.
void ExpectSameAsStrtod(const std::string& field) {
  const auto got = ReadDecimal(field, "F");
  ASSERT_TRUE(got.ok()) << Quote(field) << ": " << got.error().message();
  const double want = std::strtod(field.c_str(), nullptr);
  EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want))
      << Quote(field) << " read as " << *got << ", strtod gives " << want;
}

TEST(ReadDecimal, TheDoubleStrtodGives) {
  const std::string cases[] = {
      // chronyd's forms: nine fraction digits for seconds, three for ppm, one for intervals.
      "0.000000000",
      "-0.000000000",
      "+0.000000000",
      "0.000000001",
      "-0.000000001",
      "0.000000544",
      "0.000001190",
      "0.000003862",
      "-0.000001516",
      "0.000007606",
      "0.999999999",
      "-0.691",
      "2.397",
      "0.021",
      "64.2",
      "1024.0",
      "-2000.000",
      // Negative zero in every length, and the shapes printf can give.
      "-0",
      "-0.",
      "-.0",
      "0",
      "12",
      "12.",
      ".5",
      "-.5",
      "+0.25",
      // Decimals that are not doubles, rounded to even and away.
      "0.1",
      "0.2",
      "0.3",
      "2.675",
      "1.005",
      "0.000000005",
      "9007199.254740993",
      // The last integers that are doubles exactly, and those past them.
      "9007199254740992",
      "9007199254740993",
      "9007199254740994",
      "9007199254740995",
      "900719925474099.2",
      "900719925474099.3",
      "0.9007199254740993",
      "18014398509481985",
      "12345678901234567890",
      "99999999999999999999.5",
      // Nanoseconds since 1970: more digits than a double holds.
      "1797512686.907809068",
      "-1797512686.907809068",
      "4294967295.999999999",
      // Past the largest exact power of ten, and many leading zeros.
      "0.00000000000000000000001",
      "0.000000000000000000000123",
      "1.2345678901234567890123",
      "000000000000000000000000000012.5",
      "0000000.0000000",
      // Very large and very small, where strtod reaches infinity or a subnormal.
      "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
      "586327668781715404589535143824642343213268894641827684675467035375169860499105765512820"
      "762454900903893289440758685084551339423045832369032229481658085593321233482747978262041"
      "447231687381771809192998812504040261841248583680.0",
      "1" + std::string(400, '0') + ".5",
      "0." + std::string(330, '0') + "1",
  };
  for (const auto& c : cases) ExpectSameAsStrtod(c);
}

TEST(ReadDecimal, PrintfFormsOfManyValuesReadBackAsStrtodDoes) {
  // Values spread over the magnitudes chronyd prints, in the precisions it prints them with.
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> exponent(-12, 12);
  const char* const formats[] = {"%.9f", "%.3f", "%.1f", "%.6f", "%f", "%.0f"};
  char text[128];
  for (int i = 0; i < 20000; ++i) {
    double value = std::pow(10.0, exponent(random));
    if (random() & 1) value = -value;
    std::snprintf(text, sizeof text, formats[i % std::size(formats)], value);
    ExpectSameAsStrtod(text);
    if (HasFailure()) return;  // one bad form is enough to show
  }
}

TEST(ReadDecimal, RefusedShapes) {
  const char* const cases[] = {"",    "-",    "+",   ".",     "-.",   "nan",  "-nan", "inf",
                               "1e3", "1E-3", "0x1", "1.2.3", " 1.0", "1.0 ", "--1",  "1,0"};
  for (const auto& c : cases) {
    const auto got = ReadDecimal(c, "F");
    ASSERT_FALSE(got.ok()) << Quote(c) << " read as " << *got;
    EXPECT_EQ(got.error().message(), "F: " + Quote(c) + " is not a decimal number");
  }
}

TEST(ReadInteger, LimitsOfTheRangeAndOfSixtyFourBits) {
  constexpr int64_t kMax = INT64_MAX;
  const struct {
    std::string_view field;
    int64_t min, max;
    std::optional<int64_t> value;  // none: out of range
  } cases[] = {
      {"-128", -128, 127, -128},
      {"127", -128, 127, 127},
      {"128", -128, 127, std::nullopt},
      {"-129", -128, 127, std::nullopt},
      {"4294967295", 0, 4294967295, 4294967295},
      {"4294967296", 0, 4294967295, std::nullopt},
      {"999999999999999999", 0, kMax, 999999999999999999},
      {"-999999999999999999", -kMax, kMax, -999999999999999999},
      {"0000000000000000000000000042", 0, kMax, 42},
      {"9223372036854775807", 0, kMax, kMax},
      {"-9223372036854775807", -kMax, kMax, -kMax},
      {"9223372036854775808", 0, kMax, std::nullopt},
      {"18446744073709551626", 0, kMax, std::nullopt},
      {"99999999999999999999999", 0, kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = ReadInteger(c.field, "N", c.min, c.max);
    if (c.value) {
      ASSERT_TRUE(got.ok()) << c.field << ": " << got.error().message();
      EXPECT_EQ(*got, *c.value) << c.field;
    } else {
      ASSERT_FALSE(got.ok()) << c.field << " read as " << *got;
      EXPECT_THAT(got.error().message(), testing::HasSubstr("is out of range")) << c.field;
    }
  }
}

TEST(SplitFields, EveryFieldAndItsCount) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", {""}},
      {"506 Cannot talk to daemon", {"506 Cannot talk to daemon"}},
      {"a,b", {"a", "b"}},
      {",", {"", ""}},
      {"a,,b,", {"a", "", "b", ""}},
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"}},
  };
  for (const auto& c : cases) {
    const Fields f = SplitFields(c.line);
    ASSERT_EQ(f.size(), c.fields.size()) << Quote(c.line);
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(f[i], c.fields[i]) << Quote(c.line);
  }
}

TEST(SplitFields, MoreFieldsThanKeptAreCounted) {
  std::string line = "0";
  for (int i = 1; i < 40; ++i) line += "," + std::to_string(i);
  const Fields f = SplitFields(line);
  EXPECT_EQ(f.size(), 40u);
  for (size_t i = 0; i < Fields::kCapacity; ++i) EXPECT_EQ(f[i], std::to_string(i));
}

TEST(SplitFields, AgreesWithASearchForEachComma) {
  // Lines of every length up to three times sixteen bytes, commas dense and sparse, against the
  // plain reading. The seed is fixed: the same lines on every run.
  std::mt19937 random(7);
  for (size_t length = 0; length <= 48; ++length) {
    for (int round = 0; round < 30; ++round) {
      std::string line(length, 'x');
      for (char& c : line) {
        if (random() % (round % 3 + 2) == 0) c = ',';
      }
      std::vector<std::string_view> want;
      for (std::string_view rest = line;;) {
        const size_t comma = rest.find(',');
        want.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      const Fields f = SplitFields(line);
      ASSERT_EQ(f.size(), want.size()) << Quote(line);
      for (size_t i = 0; i < std::min(want.size(), Fields::kCapacity); ++i) {
        // The line's own bytes, not merely equal texts.
        EXPECT_EQ(f[i].data(), want[i].data()) << Quote(line) << " " << i;
        EXPECT_EQ(f[i].size(), want[i].size()) << Quote(line) << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace sg::chrony
