#include "metrics/peer_metrics.h"

#include <bit>
#include <memory>
#include <optional>
#include <string>

namespace sg::metrics {
namespace {

struct FamilyText {
  const char* name;
  const char* help;
};

// In the order of Family below.
constexpr FamilyText kFamilies[] = {
    {"ntp_peer_info",
     "Peer of the NTP daemon with its reference ID and association type, from the remote, refid "
     "and t columns of ntpq -p; always 1"},
    {"ntp_peer_selection",
     "Selection state of the peer from its tally mark in ntpq -p, as the select code of the peer "
     "status word: 0 rejected, 1 falseticker, 2 excess, 3 outlier, 4 candidate, 5 backup, "
     "6 system peer, 7 PPS peer"},
    {"ntp_peer_stratum", "Stratum of the peer (16: unsynchronised), from the st column of ntpq -p"},
    {"ntp_peer_when_seconds",
     "Seconds since the peer was last heard from, from the when column of ntpq -p"},
    {"ntp_peer_poll_seconds",
     "Poll interval of the peer in seconds, from the poll column of ntpq -p"},
    {"ntp_peer_reach",
     "Reach register of the peer as a number, one bit per poll of the last eight (255: all "
     "answered), from the octal reach column of ntpq -p"},
    {"ntp_peer_reach_ratio",
     "Share of the last eight polls of the peer that were answered (set bits of the reach "
     "register / 8), from the reach column of ntpq -p"},
    {"ntp_peer_delay_seconds",
     "Round-trip delay to the peer in seconds, from the delay column of ntpq -p (milliseconds / "
     "1000)"},
    {"ntp_peer_offset_seconds",
     "Offset of the peer's clock from the local clock in seconds, from the offset column of "
     "ntpq -p (milliseconds / 1000)"},
    {"ntp_peer_jitter_seconds",
     "Jitter of the peer's offset in seconds, from the jitter column of ntpq -p (milliseconds / "
     "1000)"},
};

enum Family : size_t {
  kInfo,
  kSelection,
  kStratum,
  kWhen,
  kPoll,
  kReach,
  kReachRatio,
  kDelay,
  kOffset,
  kJitter,
};

}  // namespace

PeerFamilies::PeerFamilies() {
  for (const FamilyText& s : kFamilies) {
    std::vector<std::string> labels{"peer"};
    if (&s == &kFamilies[kInfo]) labels = {"peer", "refid", "type"};
    families_.push_back(NewMetrics(s.name, s.help, std::move(labels)));
  }
}

void PeerFamilies::Send(prom::MetricBatch& batch, const std::vector<PeerColumns>& peers) const {
  for (const PeerColumns& p : peers) {
    auto info = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{p.peer, p.refid, p.type});
    families_[kInfo].collectShared(batch, info, 1);
    // One copy of the name for the peer's other samples.
    auto peer = std::make_shared<const std::vector<std::string>>(1, p.peer);
    auto send = [&](Family f, const auto& v) {
      if (v) families_[f].collectShared(batch, peer, static_cast<double>(*v));
    };
    send(kSelection, p.selection);
    send(kStratum, p.stratum);
    send(kWhen, p.whenSeconds);
    send(kPoll, p.pollSeconds);
    send(kReach, p.reach);
    if (p.reach) {
      families_[kReachRatio].collectShared(batch, peer,
                                           std::popcount(static_cast<unsigned>(*p.reach)) / 8.0);
    }
    send(kDelay, p.delaySeconds);
    send(kOffset, p.offsetSeconds);
    send(kJitter, p.jitterSeconds);
  }
}

}  // namespace sg::metrics
