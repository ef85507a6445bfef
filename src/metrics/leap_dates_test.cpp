/*
 * Tests ParseLeapDate on both printed forms, on dates that no calendar has and on text of other
 * shapes. It then tests ReadLeapFileDates on saved `ntpq -c rv` outputs, and on hand-built
 * variables where only one of the two dates reads.
 */
#include "metrics/leap_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "metrics/ntp_testing.h"
#include "metrics/sysstats.h"

namespace sg::metrics {
namespace {

// 2017-01-01T00:00Z, 2026-06-28T00:00Z and 2024-06-28T00:00Z as Unix time.
constexpr int64_t kLeap2017 = 1483228800;
// Each value is the days since 1970 times 86400. For example, 2017-01-01 is 17167 days, which is
// 1483228800.
constexpr int64_t kExpire2026 = 1782604800;
constexpr int64_t kExpire2024 = 1719532800;

TEST(ParseLeapDate, BothFormsAndWhatIsNoDate) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // The dates that no calendar has pass the shape checks and fail only in UnixTime; 1900 is not a
  // leap year because it is divisible by 100 but not by 400. The other shapes fail on length, on a
  // separator, or, at the right length, on a field that Digits reads as -1 (x, a sign, a space).
  // Dates before 1970 are negative.
  const Case cases[] = {
      // NTPsec
      {"2017-01-01T00:00Z", kLeap2017},
      {"2026-06-28T00:00Z", kExpire2026},
      {"1970-01-01T00:00Z", 0},
      {"1900-01-01T00:00Z", -2208988800},
      {"2036-02-07T06:28Z", 2085978480},
      {"2024-02-29T23:59Z", 1709251140},
      {"9999-12-31T23:59Z", 253402300740},
      // classic
      {"201701010000", kLeap2017},
      {"202606280000", kExpire2026},
      {"202406280000", kExpire2024},
      {"202402292359", 1709251140},
      // no calendar has these
      {"2023-02-29T00:00Z", std::nullopt},
      {"1900-02-29T00:00Z", std::nullopt},
      {"2026-13-01T00:00Z", std::nullopt},
      {"2026-00-10T00:00Z", std::nullopt},
      {"2026-04-31T00:00Z", std::nullopt},
      {"2026-06-00T00:00Z", std::nullopt},
      {"2026-06-28T24:00Z", std::nullopt},
      {"2026-06-28T00:60Z", std::nullopt},
      {"202613010000", std::nullopt},
      {"202606282400", std::nullopt},
      // other shapes
      {"", std::nullopt},
      {"2026-06-28T00:00", std::nullopt},
      {"2026-06-28T00:00:00Z", std::nullopt},
      {"2026-06-28 00:00Z", std::nullopt},
      {"\"2026-06-28T00:00Z\"", std::nullopt},
      {"2026-06-28T00:0xZ", std::nullopt},
      {"+026-06-28T00:00Z", std::nullopt},
      {"20260628000", std::nullopt},
      {"2026062800000", std::nullopt},
      {"-02606280000", std::nullopt},
      {"2026 6280000", std::nullopt},
      {"3991593600", std::nullopt},  // NTP seconds, as the list itself holds them
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT, so the trace names the input that failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLeapDate(c.text), c.want);
  }
}

TEST(ReadLeapFileDates, FromRealAndClassicOutput) {
  struct Case {
    const char* file;
    std::optional<int64_t> lastLeap;
    std::optional<int64_t> expiry;
  };
  const Case cases[] = {
      // NTPsec with Debian's list, which expired on 2026-06-28.
      {"rv_sysstats_ntpsec.txt", kLeap2017, kExpire2026},
      // NTPsec without a leapfile prints neither.
      {"rv_sysstats_ntpsec_noleap.txt", std::nullopt, std::nullopt},
      {"rv_ntpsec.txt", std::nullopt, std::nullopt},
      {"rv_classic.txt", kLeap2017, kExpire2024},
      {"rv_sysstats_classic.txt", kLeap2017, kExpire2024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = testutil::ReadTestdata(c.file);
    // An empty read would let the cases that expect no dates pass with no input at all, so a
    // missing testdata file fails here.
    ASSERT_FALSE(text.empty());
    // Only the rv section that SplitRvAndSysstats separates out is parsed, so combined
    // rv-and-sysstats files give the same variables.
    auto vars = ParseSystemVariables(SplitRvAndSysstats(text).rv);
    ASSERT_TRUE(vars.ok()) << vars.error().message();
    const LeapFileDates dates = ReadLeapFileDates(*vars);
    EXPECT_EQ(dates.lastLeap, c.lastLeap);
    EXPECT_EQ(dates.expiry, c.expiry);
  }
}

TEST(ReadLeapFileDates, OneUnreadableDateLeavesTheOther) {
  SystemVariables vars;
  // A refused `leapsec` must not clear `expire`. Below, an empty `expire` (length 0, matching
  // neither form) must not clear `leapsec`.
  vars.values = {{"leapsec", "garbage"}, {"expire", "2026-06-28T00:00Z"}};
  LeapFileDates dates = ReadLeapFileDates(vars);
  EXPECT_EQ(dates.lastLeap, std::nullopt);
  EXPECT_EQ(dates.expiry, kExpire2026);
  vars.values = {{"leapsec", "201701010000"}, {"expire", ""}};
  dates = ReadLeapFileDates(vars);
  EXPECT_EQ(dates.lastLeap, kLeap2017);
  EXPECT_EQ(dates.expiry, std::nullopt);
}

}  // namespace
}  // namespace sg::metrics
