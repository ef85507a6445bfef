#pragma once

// The per-peer families of the extended metrics: what `ntpq -p` prints, as what it is.

#include <vector>

#include "metrics/metrics.h"
#include "metrics/peer_columns.h"
#include "prom/registry.h"

namespace sg::metrics {

/// The ntp_peer_* families, with label `peer` (ntp_peer_info adds `refid` and `type`).
/// Thread safety: read-only after construction, safe to share.
class PeerFamilies {
 public:
  PeerFamilies();

  /// Adds each peer's samples to `batch`; a value that was not readable gives no sample.
  void Send(prom::MetricBatch& batch, const std::vector<PeerColumns>& peers) const;

 private:
  std::vector<baseMetrics> families_;
};

}  // namespace sg::metrics
