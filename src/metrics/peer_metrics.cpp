#include "metrics/peer_metrics.h"

#include <memory>
#include <string>

#include "metrics/families.h"

namespace sg::metrics {

PeerFamilies::PeerFamilies(HelpFor help) : families_(PeerRows(), help) {
  if (help == HelpFor::kChrony) chronyOnly_.emplace(ChronyPeerRows(), help);
}

void PeerFamilies::Send(prom::MetricBatch& batch, const std::vector<PeerValues>& peers) const {
  for (const PeerValues& p : peers) {
    // One copy of the name for the peer's samples.
    auto key = std::make_shared<const std::vector<std::string>>(1, p.peer);
    families_.Send(batch, p, key);
    if (chronyOnly_) chronyOnly_->Send(batch, p, key);
  }
}

}  // namespace sg::metrics
