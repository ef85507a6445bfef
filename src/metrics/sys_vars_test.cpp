/*
 * Tests ParseSystemVariables on saved output of both ntpq layouts, also with every line feed
 * turned into carriage return and line feed. It also covers odd input: quoted commas, truncated
 * lists, repeated names, refused names and binary bytes. Sorted copies the unordered map into a
 * std::map, so a whole result compares with one equality and prints in a stable order. The last
 * two tests check that ten thousand pairs over two thousand lines all arrive, and that one line
 * past the length limit fails the whole text.
 */
#include "metrics/sys_vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "metrics/ntp_testing.h"

namespace sg::metrics {
namespace {

using namespace std::string_literals;
using Pairs = std::map<std::string, std::string>;

Pairs Sorted(const SystemVariables& v) { return Pairs(v.values.begin(), v.values.end()); }

TEST(ParseSystemVariables, RealOutputOfBothLayouts) {
  struct Case {
    const char* file;
    std::string status;
    Pairs want;
  };
  // Values stay text as printed: "0.0" and "-24" are not converted, and quoted values such as
  // version and system lose only their quotes. The status word comes from the first "associd="
  // line alone and adds no pair.
  const Case cases[] = {
      {"rv_ntpsec.txt",
       "c016",
       {{"leap", "11"},
        {"stratum", "16"},
        {"precision", "-24"},
        {"rootdelay", "0.0"},
        {"rootdisp", "0.375"},
        {"refid", "INIT"},
        {"reftime", "00000000.00000000 2036-02-07T06:28:16.000Z"},
        {"tc", "0"},
        {"peer", "0"},
        {"offset", "0.0"},
        {"frequency", "0.0"},
        {"sys_jitter", "0.0"},
        {"clk_jitter", "6e-05"},
        {"clock", "eecdeeba.c5019cd9 2026-12-17T05:16:42.769Z"},
        {"processor", "x86_64"},
        {"system", "Linux/6.18.44-fc-v2771"},
        {"version", "ntpd ntpsec-1.2.2"},
        {"clk_wander", "0.0"},
        {"mintc", "0"}}},
      // The classic tool: a date with a comma after each timestamp, no rootdist.
      {"rv_classic.txt",
       "0615",
       {{"version", "ntpd 4.2.8p15@1.3728-o Wed Sep 23 11:46:38 UTC 2020 (1)"},
        {"processor", "x86_64"},
        {"system", "Linux/5.10.0-26-amd64"},
        {"leap", "00"},
        {"stratum", "3"},
        {"precision", "-23"},
        {"rootdelay", "25.164"},
        {"rootdisp", "39.871"},
        {"refid", "192.0.2.10"},
        {"reftime", "e93d27d0.6b2c5d4e  Mon, Jan  1 2024 12:00:16.418"},
        {"clock", "e93d281c.1b2c3d4e  Mon, Jan  1 2024 12:01:32.106"},
        {"peer", "41213"},
        {"tc", "10"},
        {"mintc", "3"},
        {"offset", "-0.342189"},
        {"frequency", "-14.253"},
        {"sys_jitter", "0.520132"},
        {"clk_jitter", "0.387"},
        {"clk_wander", "0.021"},
        {"tai", "37"},
        {"leapsec", "201701010000"},
        {"expire", "202406280000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = testutil::ReadTestdata(c.file);
    ASSERT_FALSE(text.empty());
    Result<SystemVariables> got = ParseSystemVariables(text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->status, c.status);
    EXPECT_EQ(Sorted(*got), c.want);
    // Line ends of carriage return and line feed change nothing.
    std::string crlf;
    // Only the pairs are compared on this pass. A carriage return before each line feed must end
    // up in no name or value.
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    Result<SystemVariables> again = ParseSystemVariables(crlf);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(Sorted(*again), c.want);
  }
}

TEST(ParseSystemVariables, OddInput) {
  struct Case {
    const char* name;
    std::string text;
    Pairs want;
    std::string status = "";
  };
  // Only the first line may be a status line. In "a status line later is a line of pairs" the
  // later one splits at its first "=", giving associd a value with blanks. In "truncated pair
  // list", "precis" has no "=" and follows "stratum=3", whose value has no blank, so it continues
  // nothing and is dropped. A truncated "offset=" still keeps an empty value.
  const Case cases[] = {
      {"empty", "", {}},
      {"only the status line",
       "associd=0 status=0615 leap_none, sync_ntp, 1 event, clock_sync,\n",
       {},
       "0615"},
      {"a status line later is a line of pairs",
       "stratum=2\nassocid=0 status=0615 leap_none\n",
       {{"stratum", "2"}, {"associd", "0 status=0615 leap_none"}}},
      {"diagnostic of a stopped daemon", "***Socket error; probably ntpd is not running\n", {}},
      {"garbage", "\x01\x02 === ,,, \"\"\" =\n= = =\n", {}},
      {"quoted value with commas and =",
       "version=\"ntpd 9, built a=b, c\", stratum=2\n",
       {{"version", "ntpd 9, built a=b, c"}, {"stratum", "2"}}},
      {"quoted value left open at the end of its line",
       "stratum=2, version=\"ntpd 4.2.8p15\nleap=00\n",
       {{"stratum", "2"}, {"leap", "00"}}},
      {"truncated pair list",
       "associd=0 status=0615 leap_none,\nleap=00, stratum=3, precis",
       {{"leap", "00"}, {"stratum", "3"}},
       "0615"},
      {"truncated after the =", "stratum=3, offset=", {{"stratum", "3"}, {"offset", ""}}},
      {"names with blanks are refused, padded ones trimmed",
       "a b=1,  filtdelay =0.5, =7, stratum=2",
       {{"filtdelay", "0.5"}, {"stratum", "2"}}},
      {"the later of two pairs wins", "stratum=2, stratum=3\nstratum=4\n", {{"stratum", "4"}}},
      {"a piece without = continues only on its line",
       "reftime=e93d27d0.6b2c5d4e  Mon, Jan  1 2024\nJan  2,\nstratum=1\n",
       {{"reftime", "e93d27d0.6b2c5d4e  Mon, Jan  1 2024"}, {"stratum", "1"}}},
      {"binary bytes in a value are kept, in a name refused",
       "system=\"\xff\xfe\x00x\", st\x80=1, stratum=1\n"s,
       {{"system", std::string("\xff\xfe\x00x", 4)}, {"stratum", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SystemVariables> got = ParseSystemVariables(c.text);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(Sorted(*got), c.want);
    // status defaults to empty, so a case without a first "associd=" line must not produce one.
    EXPECT_EQ(got->status, c.status);
  }
}

TEST(ParseSystemVariables, TenThousandPairs) {
  std::string text = "associd=0 status=0615 leap_none, sync_ntp, 1 event, clock_sync,\n";
  for (int i = 0; i < 10000; ++i) {
    // Every fifth pair ends its line with a comma, so the empty piece after that comma must be
    // skipped without breaking the next line.
    text += "v" + std::to_string(i) + "=" + std::to_string(i) + (i % 5 == 4 ? ",\n" : ", ");
  }
  text += "stratum=2\n";
  Result<SystemVariables> got = ParseSystemVariables(text);
  ASSERT_TRUE(got.ok());
  // 10,000 numbered pairs plus stratum make 10,001; the status line adds none.
  EXPECT_EQ(got->values.size(), 10001u);
  ASSERT_NE(got->Find("v9999"), nullptr);
  EXPECT_EQ(*got->Find("v9999"), "9999");
  EXPECT_EQ(*got->Find("stratum"), "2");
}

TEST(ParseSystemVariables, LineLengthLimit) {
  const std::string head = "stratum=2,\n";
  // 65,535 bytes before the line feed are a line; one more is not, and fails the whole text.
  const std::string fits = head + "x=" + std::string(65533, 'a') + "\n";
  // "x=" plus 65,533 bytes is 65,535 bytes, exactly the longest line allowed.
  Result<SystemVariables> ok = ParseSystemVariables(fits);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Find("x")->size(), 65533u);
  // The second text has no line feed at all, so the limit also holds for a last line left open.
  // Both fail even though the first line parsed.
  for (const std::string& text :
       {head + "x=" + std::string(65534, 'a') + "\n", head + std::string(65536, 'a')}) {
    Result<SystemVariables> got = ParseSystemVariables(text);
    ASSERT_FALSE(got.ok());
    // The message is the parser's prefix followed by the line reader's own text.
    EXPECT_EQ(got.error().message(), "error scanning ntpq output: line reader: token too long");
  }
}

}  // namespace
}  // namespace sg::metrics
