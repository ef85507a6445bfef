#include "metrics/chrony_values.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "chrony/ntpd_convention.h"
#include "metrics/name_order.h"

namespace sg::metrics {

namespace {

// The sourcestats line of each source, by index into `order`: the first line of the source's
// name, or null.
std::vector<const chrony::SourceStats*> JoinStats(const chrony::Report& report,
                                                  const std::vector<const chrony::Source*>& order) {
  std::vector<const chrony::SourceStats*> joined(order.size(), nullptr);
  const auto& sources = report.sources;
  const auto& stats = report.sourceStats;
  // chronyc prints both tables in one order, so the i-th line of each is about the same source.
  // The i-th sourcestats line is then also the first of its name when no name is repeated,
  // which, `order` being sorted, shows as two equal neighbours.
  bool aligned = stats.size() >= sources.size();
  for (size_t i = 0; aligned && i < sources.size(); ++i) {
    aligned = sources[i].name == stats[i].name;
  }
  for (size_t i = 1; aligned && i < order.size(); ++i) {
    aligned = order[i - 1]->name != order[i]->name;
  }
  if (aligned) {
    for (size_t i = 0; i < order.size(); ++i) joined[i] = &stats[order[i] - sources.data()];
    return joined;
  }
  // Any other layout, by name: of two lines with one name the first counts, as the sources line
  // it belongs to comes first too.
  std::unordered_map<std::string_view, const chrony::SourceStats*> byName;
  byName.reserve(stats.size());
  for (const auto& s : stats) byName.emplace(s.name, &s);
  for (size_t i = 0; i < order.size(); ++i) {
    if (auto it = byName.find(order[i]->name); it != byName.end()) joined[i] = it->second;
  }
  return joined;
}

}  // namespace

std::vector<PeerValues> ChronyPeerValues(const chrony::Report& report) {
  // The sources in the byte order of their names; the records are made in that order rather
  // than moved about after.
  std::vector<std::string_view> names;
  names.reserve(report.sources.size());
  for (const chrony::Source& s : report.sources) names.push_back(s.name);
  std::vector<const chrony::Source*> order;
  order.reserve(report.sources.size());
  for (uint32_t i : StableByteOrder(names)) order.push_back(&report.sources[i]);
  const std::vector<const chrony::SourceStats*> stats = JoinStats(report, order);

  std::vector<PeerValues> out(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const chrony::Source& s = *order[i];
    PeerValues& p = out[i];
    p.peer = s.name;
    p.type.assign(1, chrony::NtpdType(s.mode));
    p.selection = chrony::NtpdSelection(s.state);
    p.stratum = s.stratum;
    if (s.lastRx) p.whenSeconds = *s.lastRx;
    p.pollSeconds = std::ldexp(1.0, s.poll);
    p.reach = s.reach;
    p.offsetSeconds = chrony::NtpdOffset(s.adjustedOffset);
    p.errorBoundSeconds = s.error;
    if (stats[i] != nullptr) p.jitterSeconds = stats[i]->stdDev;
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
