#pragma once

// Every metric family of the service, one row each, in one table per record it is read from.
// Adding a family is one row here, its row in docs/metrics.md (a test holds the two together)
// and its test expectation.

#include <vector>

#include "metrics/chrony_values.h"
#include "metrics/family_row.h"
#include "metrics/ntp_parser.h"
#include "metrics/peer_values.h"
#include "metrics/scrape_values.h"
#include "metrics/sys_values.h"
#include "metrics/sysstats.h"

namespace sg::metrics {

/// The per-peer families of `ntpq -p`'s table, label `server` (the peer table's key).
const std::vector<FamilyRow<NtpStats>>& PeerTableRows();
/// The scrape's own families: ntp_build_info and ntp_scrape_*.
const std::vector<FamilyRow<ScrapeValues>>& ScrapeRows();
/// The extended ntp_peer_* families, label `peer` (ntp_peer_info reads its own).
const std::vector<FamilyRow<PeerValues>>& PeerRows();
/// The per-source families only chrony gives, label `peer`; sent with chrony only.
const std::vector<FamilyRow<PeerValues>>& ChronyPeerRows();
/// ntp_daemon_info and the ntp_sys_* families only chrony gives; sent with chrony only.
const std::vector<FamilyRow<ChronySysValues>>& ChronySysRows();
/// The extended ntp_sys_* families, no label (ntp_sys_info reads its own).
const std::vector<FamilyRow<SysValues>>& SysRows();
/// The extended families of ntpq -c sysstats, the server's counters since the daemon started; no
/// label but ntp_server_packets_dropped_total's `reason`.
const std::vector<FamilyRow<ServerCounters>>& ServerCounterRows();

}  // namespace sg::metrics
