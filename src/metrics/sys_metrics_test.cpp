/*
 * Tests ConvertSystemVariables on saved output of both ntpq layouts and on hand-written pair
 * lists. Values flattens a SysValues into a map keyed by family name, leaving out empty values,
 * and writes the info labels as one string. ExpectValues then demands the same keys and equal
 * numbers, so a value that should have stayed empty fails as surely as a wrong one.
 */
#include "metrics/sys_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "metrics/ntp_testing.h"

namespace sg::metrics {
namespace {

// The values by family name; the info labels as "version|system|processor".
std::map<std::string, double> Values(const SysValues& v, std::string* info = nullptr) {
  std::map<std::string, double> out;
  // An empty optional adds no key; that is how a case states that a value was not produced.
  auto put = [&](const char* name, const std::optional<double>& x) {
    if (x) out[name] = *x;
  };
  put("stratum", v.stratum);
  put("leap", v.leap);
  put("synchronized", v.synchronized);
  put("offset", v.offsetSeconds);
  put("jitter", v.jitterSeconds);
  put("clock_jitter", v.clockJitterSeconds);
  put("frequency", v.frequencyRatio);
  put("clock_wander", v.clockWanderRatio);
  put("root_delay", v.rootDelaySeconds);
  put("root_dispersion", v.rootDispersionSeconds);
  put("root_distance", v.rootDistanceSeconds);
  put("precision", v.precisionSeconds);
  put("poll", v.pollSeconds);
  put("reference_timestamp", v.referenceTimestampSeconds);
  put("tai", v.taiOffsetSeconds);
  if (info != nullptr) {
    *info = v.info ? (*v.info)[0] + "|" + (*v.info)[1] + "|" + (*v.info)[2] : "none";
  }
  return out;
}

// A parse failure is reported, then replaced by an empty SysValues so the comparison still runs
// and shows what is missing.
SysValues Convert(const std::string& text) {
  Result<SystemVariables> vars = ParseSystemVariables(text);
  EXPECT_TRUE(vars.ok());
  return vars.ok() ? ConvertSystemVariables(*vars) : SysValues{};
}

void ExpectValues(const std::map<std::string, double>& got,
                  const std::map<std::string, double>& want) {
  // Size first: an extra key means a value was produced that should have stayed empty, and would
  // otherwise pass unseen.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, value] : want) {
    ASSERT_TRUE(got.count(name)) << name;
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so expected values may be written as
    // products such as -14.253e-6 rather than the parser's exact result.
    EXPECT_DOUBLE_EQ(got.at(name), value) << name;
  }
}

TEST(ConvertSystemVariables, RealOutputOfBothLayouts) {
  std::string info;
  // Precision -23 gives 2^-23 s, and tc 10 gives 2^10 = 1024 s. The reference time is whole Unix
  // seconds plus the hex fraction divided by 2^32.
  ExpectValues(Values(Convert(testutil::ReadTestdata("rv_classic.txt")), &info),
               {{"stratum", 3},
                {"leap", 0},
                {"synchronized", 1},
                {"offset", -0.342189e-3},
                {"jitter", 0.520132e-3},
                {"clock_jitter", 0.387e-3},
                {"frequency", -14.253e-6},
                {"clock_wander", 0.021e-6},
                {"root_delay", 25.164e-3},
                {"root_dispersion", 39.871e-3},
                // No rootdist in this layout: rootdelay / 2 + rootdisp.
                {"root_distance", 25.164e-3 / 2 + 39.871e-3},
                {"precision", std::ldexp(1.0, -23)},
                {"poll", 1024},
                {"reference_timestamp", 1704110416 + 0x6b2c5d4e / 4294967296.0},
                {"tai", 37}});
  EXPECT_EQ(info,
            "ntpd 4.2.8p15@1.3728-o Wed Sep 23 11:46:38 UTC 2020 (1)|"
            "Linux/5.10.0-26-amd64|x86_64");

  // Never synchronised: leap alarm, stratum 16, no reference time, no tai.
  ExpectValues(Values(Convert(testutil::ReadTestdata("rv_ntpsec.txt")), &info),
               {{"stratum", 16},
                {"leap", 3},
                {"synchronized", 0},
                {"offset", 0},
                {"jitter", 0},
                {"clock_jitter", 6e-05 / 1e3},
                {"frequency", 0},
                {"clock_wander", 0},
                {"root_delay", 0},
                {"root_dispersion", 0.375e-3},
                {"root_distance", 0.375e-3},
                {"precision", std::ldexp(1.0, -24)},
                {"poll", 1}});
  // This layout prints no rootdist and a rootdelay of 0, so the distance falls back to 0 / 2 +
  // 0.375 ms. The version keeps its inner blank with only the quotes taken off.
  EXPECT_EQ(info, "ntpd ntpsec-1.2.2|Linux/6.18.44-fc-v2771|x86_64");
}

TEST(ConvertSystemVariables, PairsMissingOrUnreadable) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, double> want;
    std::string info = "none";
  };
  // Each want lists only the values expected to be present. info defaults to "none", so only cases
  // that print version, system or processor set it. In "unreadable values" every pair fails its
  // own parser, so even synchronized, which needs both stratum and leap, stays empty. In the
  // reftime case the date after the comma joins the value, and the hex fraction 80000000 still
  // adds 0.5 s.
  const Case cases[] = {
      {"empty", "", {}},
      {"rootdist where printed wins",
       "rootdelay=10, rootdisp=4, rootdist=30",
       {{"root_delay", 0.01}, {"root_dispersion", 0.004}, {"root_distance", 0.03}}},
      {"an unreadable rootdist gives none, not the fallback",
       "rootdelay=10, rootdisp=4, rootdist=-",
       {{"root_delay", 0.01}, {"root_dispersion", 0.004}}},
      {"no fallback without rootdelay", "rootdisp=4", {{"root_dispersion", 0.004}}},
      {"synchronised needs leap and stratum", "stratum=2", {{"stratum", 2}}},
      {"leap alarm at a good stratum",
       "stratum=2, leap=11",
       {{"stratum", 2}, {"leap", 3}, {"synchronized", 0}}},
      {"leap second to insert",
       "stratum=15, leap=01",
       {{"stratum", 15}, {"leap", 1}, {"synchronized", 1}}},
      {"stratum 0 is no synchronisation",
       "stratum=0, leap=00",
       {{"stratum", 0}, {"leap", 0}, {"synchronized", 0}}},
      {"unreadable values",
       "stratum=two, leap=22, offset=-, frequency=1ppm, precision=-300, tc=x, reftime=now, "
       "tai=37.5, sys_jitter=nan",
       {}},
      {"only a version", "version=\"ntpd 4.2.8p15\"", {}, "ntpd 4.2.8p15||"},
      {"reftime of the classic layout with its comma",
       "reftime=e93d27d0.80000000  Mon, Jan  1 2024 12:00:16.500, stratum=1",
       {{"reference_timestamp", 1704110416.5}, {"stratum", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string info;
    // ParseSystemVariables fails only on an over-long line, so each of these short texts must
    // parse; Convert checks that.
    ExpectValues(Values(Convert(c.text), &info), c.want);
    EXPECT_EQ(info, c.info);
  }
}

}  // namespace
}  // namespace sg::metrics
