/*
 * Tests ParseSysstats and SplitRvAndSysstats on recorded ntpq output and on hand-written lines.
 * Flat turns a ServerCounters into one Counters value, so a whole result is checked with a single
 * EXPECT_EQ, and PrintTo gives gtest a readable form of it for failure messages, with "-" for an
 * absent value. Table-driven cases cover both ntpq layouts, the reset rule that hides classic
 * counts, values at the edges of 64 bits, and malformed counts and durations. The last test checks
 * that text after the rv part never changes what ParseSystemVariables reads from it.
 */
#include "metrics/sysstats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "metrics/ntp_testing.h"
#include "metrics/ntpq_text.h"
#include "metrics/sys_vars.h"

namespace sg::metrics {
namespace {

constexpr auto kNone = std::nullopt;

// The counters in one comparable value, in the order of ServerCounters.
struct Counters {
  std::optional<int64_t> uptime;
  std::vector<std::optional<uint64_t>> counts;  // received, processed, current version, older
                                                // version, bad format, authentication, declined,
                                                // restricted, rate limited, KoD responses
  bool operator==(const Counters&) const = default;
};

// The list order must match the comment on Counters::counts; a counter added to ServerCounters
// must be added here and to the size of kNoCounts.
Counters Flat(const ServerCounters& c) {
  return {c.uptimeSeconds,
          {c.received, c.processed, c.currentVersion, c.olderVersion, c.badFormat,
           c.authenticationFailed, c.declined, c.restricted, c.rateLimited, c.kodResponses}};
}

// gtest finds this overload by argument-dependent lookup in this namespace, so EXPECT_EQ failures
// show the counters instead of raw bytes.
void PrintTo(const Counters& c, std::ostream* os) {
  auto one = [&](const auto& v) {
    if (v) {
      *os << *v;
    } else {
      *os << "-";
    }
  };
  *os << "uptime ";
  one(c.uptime);
  *os << " counts";
  for (const auto& v : c.counts) {
    *os << ' ';
    one(v);
  }
}

// Ten absent counts, one per counter of ServerCounters, for cases where at most the uptime is
// read.
const std::vector<std::optional<uint64_t>> kNoCounts(10, kNone);

// Each file holds a whole `rv` plus `sysstats` run, so it goes through SplitRvAndSysstats first,
// as a caller would. The classic file's counts are expected, so its reset age must equal its
// uptime.
TEST(ParseSysstats, RealNtpsecAndClassicOutput) {
  struct Case {
    const char* file;
    Counters want;
  };
  const Case cases[] = {
      // Traffic of every kind sent to a real ntpd: both columns agree, nothing was reset.
      {"rv_sysstats_ntpsec.txt", {11, {52, 34, 32, 2, 2, 0, 2, 3, 20, 10}}},
      // The same ntpd after `reset sys`: the first column restarted at 16 s, the second did not.
      {"rv_sysstats_ntpsec_reset.txt", {27, {102, 44, 41, 4, 4, 0, 4, 6, 60, 17}}},
      {"rv_sysstats_ntpsec_noleap.txt", {3, {3, 2, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"rv_sysstats_classic.txt",
       {93784, {1289406, 1288120, 1180233, 108541, 632, 17, 3, 2214, 5120, 911}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = testutil::ReadTestdata(c.file);
    ASSERT_FALSE(text.empty());
    auto got = ParseSysstats(SplitRvAndSysstats(text).sysstats);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(Flat(*got), c.want);
  }
}

// Worked values: "3D 04:05:06" is 3*86400 + 4*3600 + 5*60 + 6 = 273906. "0 6 4.0s/p" has three
// fields, so it is read as two columns and 6 is taken. A classic reset age of 3600 differs from
// the uptime 93784, so every count is absent. "0x10 16" and "1e3 1000" give their second column,
// while five fields, no field, or an unreadable second column give nothing. "0:00:01" is seven
// characters and refused; "1D 00:00:01" is one duration, so the reset line has no uptime column.
TEST(ParseSysstats, LayoutsAndValues) {
  struct Case {
    const char* name;
    std::string text;
    Counters want;
  };
  const Case cases[] = {
      {"ntpsec, an uptime of days",
       "uptime:                  3D 04:05:06\n"
       "sysstats reset:          00:10:00   3D 04:05:06\n"
       "packets received:       12    900    1.0p/s    2.0p/s\n",
       {273906, {900, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}}},
      {"ntpsec, zero since the reset leaves one rate",
       "restricted:              0      6                 4.0s/p\n"
       "rate limited:            0      0\n",
       {kNone, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, 6, 0, kNone}}},
      {"ntpsec, uptime only in the reset line",
       "sysstats reset:          00:00:16      00:00:27\n",
       {27, kNoCounts}},
      {"classic after a reset: its counters are not since the start",
       "uptime:                 93784\n"
       "sysstats reset:         3600\n"
       "packets received:       1289406\n"
       "KoD responses:          911\n",
       {93784, kNoCounts}},
      {"classic without a reset line: whether one happened is unknown",
       "uptime:                 93784\n"
       "packets received:       1289406\n",
       {93784, kNoCounts}},
      {"classic without an uptime line",
       "sysstats reset:         93784\n"
       "packets received:       1289406\n",
       {kNone, kNoCounts}},
      {"lines in another order, blanks before, CRLF, other lines between",
       "KoD responses:          5\r\n"
       "  sysstats reset:       60\r\n"
       "control requests:       4\r\n"
       "NTPv1 total:            0\r\n"
       "noise\r\n"
       "uptime:                 60\r\n",
       {60, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 5}}},
      {"counts beyond 2^53 kept exactly, beyond 2^64 refused",
       "packets received:   9007199254740993   9007199254740993\n"
       "processed for time: 18446744073709551615 18446744073709551615\n"
       "declined:           1  18446744073709551616\n"
       "restricted:         1  99999999999999999999999999\n",
       {kNone,
        {9007199254740993u, 18446744073709551615u, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
         kNone}}},
      {"unreadable counts",
       "packets received:       ???           ???\n"
       "processed for time:     -3             -3\n"
       "current version:        +3             +3\n"
       "older version:          3.0            3.0\n"
       "bad length or format:   0x10           16\n"
       "authentication failed:  1 2 3 4 5\n"
       "declined:\n"
       "restricted:             7 seven\n"
       "rate limited:           1e3            1000\n"
       "KoD responses:          ５             ５\n",
       {kNone, {kNone, kNone, kNone, kNone, 16, kNone, kNone, kNone, 1000, kNone}}},
      {"unreadable durations",
       "uptime:                 24:00:00\n"
       "sysstats reset:         00:60:00      00:00:60\n",
       {kNone, kNoCounts}},
      {"more durations",
       "uptime:                 0:00:01\n"
       "sysstats reset:         1D            00:00:01\n",
       {kNone, kNoCounts}},
      {"a duration followed by more", "uptime:  00:00:05 00:00:06\n", {kNone, kNoCounts}},
      {"days beyond any uptime", "uptime:  99999999999999D 00:00:00\n", {kNone, kNoCounts}},
      {"seconds beyond 63 bits", "uptime:  9223372036854775808\n", {kNone, kNoCounts}},
      {"the largest plain seconds",
       "uptime:  9223372036854775807\n",
       {9223372036854775807, kNoCounts}},
      {"a label without its colon is not that label",
       "uptime 5\npackets received 5\n"
       "control requests:  1\n",
       {kNone, kNoCounts}},
  };
  // Every case must parse: each text has at least one recognised label, even when all its values
  // are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSysstats(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(Flat(*got), c.want);
  }
}

// The rv case fails because none of its lines starts with a sysstats label. In the overlong case
// the good "uptime:" line before it does not save the run.
TEST(ParseSysstats, FailsOnTextWithoutItsLinesAndOnOverlongLines) {
  const std::string overlong = "uptime: 5\n" + std::string(kMaxLineBytes, '1') + "\n";
  const std::string cases[] = {
      "",
      "\n\n",
      "***Request timed out\n",
      "associd=0 status=0615 leap_none, sync_ntp, 1 event, clock_sync,\nleap=00, stratum=3\n",
      overlong,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(ParseSysstats(text).ok());
  }
}

// A label counts only at the start of a line, after blanks, so "x=1, uptime: 5" stays in rv. A
// last line without a line feed ends at the end of the text.
TEST(SplitRvAndSysstats, FindsWhereSysstatsStarts) {
  const std::string rv =
      "associd=0 status=0615 leap_none, sync_ntp, 1 event, clock_sync,\n"
      "leap=00, stratum=3, leapsec=\"2017-01-01T00:00Z\", expire=\"2026-06-28T00:00Z\"\n";
  const std::string sys = "uptime:                     00:00:05\ncontrol requests:  8\n";
  struct Case {
    const char* name;
    std::string text;
    std::string wantRv;
    std::string wantSys;
  };
  const Case cases[] = {
      {"both", rv + sys, rv, sys},
      {"rv only (sysstats refused, its complaint on stderr)", rv, rv, ""},
      {"sysstats only (rv refused)", sys, "", sys},
      {"nothing", "", "", ""},
      {"no line feed at the end", rv + "uptime: 5", rv, "uptime: 5"},
      {"starts at a later label when uptime is missing", rv + "packets received: 1  1\n", rv,
       "packets received: 1  1\n"},
      {"a label inside an rv line is no start", "x=1, uptime: 5\n" + sys, "x=1, uptime: 5\n", sys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RvAndSysstats parts = SplitRvAndSysstats(c.text);
    EXPECT_EQ(parts.rv, c.wantRv);
    EXPECT_EQ(parts.sysstats, c.wantSys);
  }
}

// Each spoiled text puts a line starting with a sysstats label right after rvOnly, so the split
// must fall exactly there whatever follows.
TEST(SplitRvAndSysstats, AnUnreadableSysstatsPartLeavesRvWhole) {
  const std::string text = testutil::ReadTestdata("rv_sysstats_ntpsec.txt");
  ASSERT_FALSE(text.empty());
  const std::string rvOnly = std::string(SplitRvAndSysstats(text).rv);
  auto want = ParseSystemVariables(rvOnly);
  ASSERT_TRUE(want.ok());
  // This variable is on the last rv line, so a split that cut rv short would lose it.
  ASSERT_EQ(want->values.at("expire"), "2026-06-28T00:00Z");

  const std::string spoiled[] = {
      rvOnly + "uptime: " + std::string(kMaxLineBytes, '9') + "\n",
      rvOnly + "uptime: \xff\xfe garbage = \"x\", y=2\npackets received: many\n",
      rvOnly + "sysstats reset: 00:00:01\n" + std::string(100, '=') + "\n",
  };
  for (const std::string& text : spoiled) {
    SCOPED_TRACE(text.size());
    const RvAndSysstats parts = SplitRvAndSysstats(text);
    EXPECT_EQ(parts.rv, rvOnly);
    auto got = ParseSystemVariables(parts.rv);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->values, want->values);
    EXPECT_EQ(got->status, want->status);
    // The overlong line makes ParseSysstats fail, which is allowed; when it succeeds, no count may
    // come out of the garbage.
    auto counters = ParseSysstats(parts.sysstats);
    if (counters.ok()) {
      EXPECT_EQ(Flat(*counters).counts, kNoCounts);
    }
  }
}

}  // namespace
}  // namespace sg::metrics
