#include "metrics/peer_metrics.h"

#include <memory>
#include <string>

#include "metrics/families.h"

namespace sg::metrics {

PeerFamilies::PeerFamilies() : families_(PeerRows()) {}

void PeerFamilies::Send(prom::MetricBatch& batch, const std::vector<PeerValues>& peers) const {
  for (const PeerValues& p : peers) {
    // One copy of the name for the peer's samples.
    families_.Send(batch, p, std::make_shared<const std::vector<std::string>>(1, p.peer));
  }
}

}  // namespace sg::metrics
