/*
 * Sends the ntp_peer_* samples for a list of peers, building one shared label value per peer name
 * for every family of that peer.
 */
#include "metrics/peer_metrics.h"

#include <memory>
#include <string>

#include "metrics/families.h"
#include "metrics/name_labels.h"

namespace sg::metrics {

PeerFamilies::PeerFamilies(HelpFor help) : families_(PeerRows(), help) {
  // The chrony-only families exist only with chrony's help texts.
  if (help == HelpFor::kChrony) chronyOnly_.emplace(ChronyPeerRows(), help);
}

void PeerFamilies::Send(prom::MetricBatch& batch, const std::vector<PeerValues>& peers) const {
  // One copy of each name, for all of the peer's samples.
  const NameLabels names(peers, [](const PeerValues& p) -> const std::string& { return p.peer; });
  for (size_t i = 0; i < peers.size(); ++i) {
    // The same key serves both family sets, so the name is not copied per sample.
    const prom::SharedLabelValues key = names[i];
    families_.Send(batch, peers[i], key);
    if (chronyOnly_) chronyOnly_->Send(batch, peers[i], key);
  }
}

}  // namespace sg::metrics
