#include "metrics/chrony_values.h"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "chrony/ntpd_convention.h"

namespace sg::metrics {

std::vector<PeerValues> ChronyPeerValues(const chrony::Report& report) {
  // By name, so that a table of thousands of sources is joined in one pass; of two lines with
  // one name the first counts, as the sources line it belongs to comes first too.
  std::unordered_map<std::string_view, const chrony::SourceStats*> stats;
  stats.reserve(report.sourceStats.size());
  for (const auto& s : report.sourceStats) stats.emplace(s.name, &s);

  std::vector<PeerValues> out;
  out.reserve(report.sources.size());
  for (const chrony::Source& s : report.sources) {
    PeerValues& p = out.emplace_back();
    p.peer = s.name;
    p.type = std::string(1, chrony::NtpdType(s.mode));
    p.selection = chrony::NtpdSelection(s.state);
    p.stratum = s.stratum;
    if (s.lastRx) p.whenSeconds = *s.lastRx;
    p.pollSeconds = std::ldexp(1.0, s.poll);
    p.reach = s.reach;
    p.offsetSeconds = chrony::NtpdOffset(s.adjustedOffset);
    p.errorBoundSeconds = s.error;
    if (auto it = stats.find(s.name); it != stats.end()) p.jitterSeconds = it->second->stdDev;
  }
  return out;
}

SysValues ChronyTrackingValues(const chrony::Tracking& t) {
  SysValues v;
  v.stratum = t.stratum;
  const int leap = chrony::NtpdLeap(t.leap);
  v.leap = leap;
  v.synchronized = leap != 3 && t.stratum >= 1 && t.stratum <= 15 ? 1 : 0;
  v.offsetSeconds = chrony::NtpdOffset(t.lastOffset);
  v.frequencyRatio = chrony::NtpdFrequencyRatio(t.frequencyPpm);
  v.rootDelaySeconds = t.rootDelay;
  v.rootDispersionSeconds = t.rootDispersion;
  v.rootDistanceSeconds = t.rootDelay / 2 + t.rootDispersion;
  if (t.refTime != 0) v.referenceTimestampSeconds = t.refTime;
  return v;
}

ChronySysValues ChronyExtraValues(const chrony::Tracking& t) {
  ChronySysValues v;
  // chronyc's System time is positive while the system clock is slow: ntpd's sign already.
  v.slewPendingSeconds = t.systemTime;
  v.rmsOffsetSeconds = t.rmsOffset;
  v.frequencySkewRatio = t.skewPpm / 1e6;
  v.updateIntervalSeconds = t.updateInterval;
  return v;
}

}  // namespace sg::metrics
