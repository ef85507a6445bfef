#pragma once

// The per-peer families of the extended metrics, sent from PeerValues whichever daemon filled
// them.

#include <optional>
#include <vector>

#include "metrics/family_row.h"
#include "metrics/peer_values.h"
#include "prom/registry.h"

namespace sg::metrics {

/// The ntp_peer_* families (PeerRows), with label `peer` (ntp_peer_info adds `refid` and
/// `type`).
/// Thread safety: read-only after construction, safe to share.
class PeerFamilies {
 public:
  /// With chrony's help texts, and the families only chrony gives (ChronyPeerRows) too.
  explicit PeerFamilies(HelpFor help = HelpFor::kNtpd);

  /// Adds each peer's samples to `batch`; a value that was not readable gives no sample.
  void Send(prom::MetricBatch& batch, const std::vector<PeerValues>& peers) const;

  /// The most samples one peer gives: one per family.
  size_t size() const { return families_.size() + (chronyOnly_ ? chronyOnly_->size() : 0); }

 private:
  FamilySet<PeerValues> families_;
  std::optional<FamilySet<PeerValues>> chronyOnly_;
};

}  // namespace sg::metrics
