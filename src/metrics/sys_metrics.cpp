#include "metrics/sys_metrics.h"

#include <memory>
#include <utility>

#include "metrics/ntpq_values.h"

namespace sg::metrics {
namespace {

struct FamilyText {
  const char* name;
  const char* help;
};

// In the order of Family below.
constexpr FamilyText kFamilies[] = {
    {"ntp_sys_scrape_success",
     "Whether ntpq -c rv answered with the NTP daemon's variables, stratum included (1) or not "
     "(0)"},
    {"ntp_sys_info",
     "Version, operating system and processor of the NTP daemon, from the version, system and "
     "processor variables of ntpq -c rv; always 1"},
    {"ntp_sys_stratum",
     "Stratum of the NTP daemon (16: unsynchronised), from the stratum variable of ntpq -c rv"},
    {"ntp_sys_leap",
     "Leap indicator of the NTP daemon (0 none, 1 second to insert, 2 to delete, 3 alarm: not "
     "synchronised), from the leap bits of ntpq -c rv"},
    {"ntp_sys_synchronized",
     "Whether the NTP daemon is synchronised: leap indicator not 3 and stratum 1 to 15, from "
     "ntpq -c rv"},
    {"ntp_sys_offset_seconds",
     "Offset of the local clock from the system peer in seconds, from the offset variable of "
     "ntpq -c rv (milliseconds / 1000)"},
    {"ntp_sys_jitter_seconds",
     "Jitter of the combined offset of the selected peers in seconds, from the sys_jitter "
     "variable of ntpq -c rv (milliseconds / 1000)"},
    {"ntp_sys_clock_jitter_seconds",
     "Jitter of the local clock in seconds, from the clk_jitter variable of ntpq -c rv "
     "(milliseconds / 1000)"},
    {"ntp_sys_frequency_adjustment_ratio",
     "Frequency correction applied to the local clock as a ratio, from the frequency variable "
     "of ntpq -c rv (ppm / 1e6)"},
    {"ntp_sys_clock_wander_ratio",
     "Wander of the local clock's frequency as a ratio, from the clk_wander variable of ntpq "
     "-c rv (ppm / 1e6)"},
    {"ntp_sys_root_delay_seconds",
     "Round-trip delay to the primary reference clock in seconds, from the rootdelay variable "
     "of ntpq -c rv (milliseconds / 1000)"},
    {"ntp_sys_root_dispersion_seconds",
     "Dispersion accumulated up to the primary reference clock in seconds, from the rootdisp "
     "variable of ntpq -c rv (milliseconds / 1000)"},
    {"ntp_sys_root_distance_seconds",
     "Root distance, the bound on the local clock's error, in seconds, from the rootdist "
     "variable of ntpq -c rv, or rootdelay / 2 + rootdisp where it is not printed "
     "(milliseconds / 1000)"},
    {"ntp_sys_precision_seconds",
     "Precision of the local clock in seconds, 2 to the power of the precision variable of "
     "ntpq -c rv"},
    {"ntp_sys_poll_seconds",
     "Poll interval of the clock discipline in seconds, 2 to the power of the tc variable of "
     "ntpq -c rv"},
    {"ntp_sys_reference_timestamp_seconds",
     "Time the local clock was last updated from its reference, as Unix seconds, from the "
     "reftime variable of ntpq -c rv; absent while the daemon was never synchronised"},
    {"ntp_sys_tai_offset_seconds",
     "Offset of TAI from UTC in seconds, from the tai variable of ntpq -c rv where printed"},
};

enum Family : size_t {
  kScrapeSuccess,
  kInfo,
  kStratum,
  kLeap,
  kSynchronized,
  kOffset,
  kJitter,
  kClockJitter,
  kFrequency,
  kClockWander,
  kRootDelay,
  kRootDispersion,
  kRootDistance,
  kPrecision,
  kPoll,
  kReferenceTimestamp,
  kTaiOffset,
};

}  // namespace

SysValues ConvertSystemVariables(const SystemVariables& vars) {
  auto read = [&](const char* name, auto parse) -> std::optional<double> {
    const std::string* v = vars.Find(name);
    if (v == nullptr) return std::nullopt;
    if (auto x = parse(*v)) return static_cast<double>(*x);
    return std::nullopt;
  };
  auto scaled = [&](const char* name, int exponent) -> std::optional<double> {
    return read(name, [exponent](std::string_view s) { return ParseDecimal(s, exponent); });
  };

  SysValues out;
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
    out.synchronized = *out.leap != 3 && *out.stratum >= 1 && *out.stratum <= 15 ? 1 : 0;
  }
  out.offsetSeconds = scaled("offset", -3);
  out.jitterSeconds = scaled("sys_jitter", -3);
  out.clockJitterSeconds = scaled("clk_jitter", -3);
  out.frequencyRatio = scaled("frequency", -6);
  out.clockWanderRatio = scaled("clk_wander", -6);
  out.rootDelaySeconds = scaled("rootdelay", -3);
  out.rootDispersionSeconds = scaled("rootdisp", -3);
  if (vars.Find("rootdist") != nullptr) {
    out.rootDistanceSeconds = scaled("rootdist", -3);
  } else if (out.rootDelaySeconds && out.rootDispersionSeconds) {
    out.rootDistanceSeconds = *out.rootDelaySeconds / 2 + *out.rootDispersionSeconds;
  }
  out.precisionSeconds = read("precision", ParsePowerOfTwo);
  out.pollSeconds = read("tc", ParsePowerOfTwo);
  out.referenceTimestampSeconds = read("reftime", ParseNtpTimestamp);
  out.taiOffsetSeconds = read("tai", ParseInteger);
  return out;
}

SysFamilies::SysFamilies() {
  for (const FamilyText& s : kFamilies) {
    std::vector<std::string> labels;
    if (&s == &kFamilies[kInfo]) labels = {"version", "system", "processor"};
    families_.push_back(NewMetrics(s.name, s.help, std::move(labels)));
  }
}

void SysFamilies::Send(prom::MetricBatch& batch, const SysValues* values) const {
  static const auto kNoLabels = std::make_shared<const std::vector<std::string>>();
  const bool success = values != nullptr && values->stratum.has_value();
  families_[kScrapeSuccess].collectShared(batch, kNoLabels, success ? 1 : 0);
  if (!success) return;
  const SysValues& v = *values;
  if (v.info) {
    auto labels = std::make_shared<const std::vector<std::string>>(v.info->begin(), v.info->end());
    families_[kInfo].collectShared(batch, labels, 1);
  }
  const std::pair<Family, const std::optional<double>&> plain[] = {
      {kStratum, v.stratum},
      {kLeap, v.leap},
      {kSynchronized, v.synchronized},
      {kOffset, v.offsetSeconds},
      {kJitter, v.jitterSeconds},
      {kClockJitter, v.clockJitterSeconds},
      {kFrequency, v.frequencyRatio},
      {kClockWander, v.clockWanderRatio},
      {kRootDelay, v.rootDelaySeconds},
      {kRootDispersion, v.rootDispersionSeconds},
      {kRootDistance, v.rootDistanceSeconds},
      {kPrecision, v.precisionSeconds},
      {kPoll, v.pollSeconds},
      {kReferenceTimestamp, v.referenceTimestampSeconds},
      {kTaiOffset, v.taiOffsetSeconds},
  };
  for (const auto& [family, value] : plain) {
    if (value) families_[family].collectShared(batch, kNoLabels, *value);
  }
}

}  // namespace sg::metrics
