/*
 * Turns the daemon's printed variables into SysValues in base units, and sends them as the
 * ntp_sys_* families along with the server's counters. ConvertSystemVariables reads each value
 * through one parser, sometimes with a decimal exponent, so a value that is missing or not
 * readable stays empty. Send uses the values and counters only when a stratum was read; otherwise
 * it sends an empty record and no counters.
 */
#include "metrics/sys_metrics.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/families.h"
#include "metrics/leap_dates.h"
#include "metrics/ntpq_values.h"

namespace sg::metrics {

SysValues ConvertSystemVariables(const SystemVariables& vars) {
  // A missing name and a parser that refuses the text both give an empty value. The parser's
  // optional result, integer or floating, is widened to double.
  auto read = [&](const char* name, auto parse) -> std::optional<double> {
    const std::string* v = vars.Find(name);
    if (v == nullptr) return std::nullopt;
    if (auto x = parse(*v)) return static_cast<double>(*x);
    return std::nullopt;
  };
  // The exponent scales the printed number: -3 turns milliseconds into seconds (rootdelay=10 gives
  // 0.01), and -6 turns ppm into a ratio.
  auto scaled = [&](const char* name, int exponent) -> std::optional<double> {
    return read(name, [exponent](std::string_view s) { return ParseDecimal(s, exponent); });
  };

  SysValues out;
  // The order matches the info array: version, system, processor. A missing one stays an empty
  // string, so "version" alone gives "ntpd 4.2.8p15||".
  const std::string* info[] = {vars.Find("version"), vars.Find("system"), vars.Find("processor")};
  if (info[0] != nullptr || info[1] != nullptr || info[2] != nullptr) {
    out.info.emplace();
    for (size_t i = 0; i < 3; ++i) {
      if (info[i] != nullptr) (*out.info)[i] = *info[i];
    }
  }
  out.stratum = read("stratum", ParseInteger);
  out.leap = read("leap", ParseLeap);
  if (out.stratum && out.leap) {
    // A leap of 3 is the alarm value, and a stratum outside 1..15 (such as 0 or 16) counts as not
    // synchronised. Stratum=15 with leap=01 gives 1.
    out.synchronized = *out.leap != 3 && *out.stratum >= 1 && *out.stratum <= 15 ? 1 : 0;
  }
  out.offsetSeconds = scaled("offset", -3);
  out.jitterSeconds = scaled("sys_jitter", -3);
  out.clockJitterSeconds = scaled("clk_jitter", -3);
  out.frequencyRatio = scaled("frequency", -6);
  out.clockWanderRatio = scaled("clk_wander", -6);
  out.rootDelaySeconds = scaled("rootdelay", -3);
  out.rootDispersionSeconds = scaled("rootdisp", -3);
  // A printed rootdist is used even when it cannot be read, which leaves the distance empty rather
  // than falling back. Fallback example: rootdelay=10 and rootdisp=4 give 0.005 + 0.004 = 0.009 s.
  if (vars.Find("rootdist") != nullptr) {
    out.rootDistanceSeconds = scaled("rootdist", -3);
  } else if (out.rootDelaySeconds && out.rootDispersionSeconds) {
    out.rootDistanceSeconds = *out.rootDelaySeconds / 2 + *out.rootDispersionSeconds;
  }
  out.precisionSeconds = read("precision", ParsePowerOfTwo);
  out.pollSeconds = read("tc", ParsePowerOfTwo);
  out.referenceTimestampSeconds = read("reftime", ParseNtpTimestamp);
  out.taiOffsetSeconds = read("tai", ParseInteger);
  const LeapFileDates leap = ReadLeapFileDates(vars);
  if (leap.expiry) out.leapFileExpirySeconds = static_cast<double>(*leap.expiry);
  if (leap.lastLeap) out.lastLeapSecondSeconds = static_cast<double>(*leap.lastLeap);
  return out;
}

SysFamilies::SysFamilies(HelpFor help)
    : families_(SysRows(), help), counterFamilies_(ServerCounterRows(), help) {}

void SysFamilies::Send(prom::MetricBatch& batch, const SysValues* values,
                       const ServerCounters* counters) const {
  static const auto kNoLabels = std::make_shared<const std::vector<std::string>>();
  // Without a stratum the answer is not trusted: only ntp_sys_scrape_success, 0, is sent.
  static const SysValues kNone;
  // Counters passed in with values that lack a stratum are dropped too, since a 0 for success must
  // carry no other sample.
  const bool success = values != nullptr && values->stratum.has_value();
  families_.Send(batch, success ? *values : kNone, kNoLabels);
  if (success && counters != nullptr) counterFamilies_.Send(batch, *counters, kNoLabels);
}

}  // namespace sg::metrics
