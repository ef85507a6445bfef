#pragma once

// chronyc's three tables turned into the records the families are sent from: the ntp_peer_* and
// ntp_sys_* values in ntpd's conventions, and the readings only chrony gives.

#include <optional>
#include <vector>

#include "chrony/report.h"
#include "chrony/tracking.h"
#include "metrics/peer_values.h"
#include "metrics/sys_values.h"

namespace sg::metrics {

/// What chronyd tells beyond ntpd's variables, in base units. Empty while tracking was not
/// readable.
struct ChronySysValues {
  /// The correction still to be slewed into the system clock, in ntpd's sign (reference minus
  /// local: positive while the system clock is behind).
  std::optional<double> slewPendingSeconds;
  std::optional<double> rmsOffsetSeconds;
  /// The error bound of the frequency, as a ratio.
  std::optional<double> frequencySkewRatio;
  std::optional<double> updateIntervalSeconds;
};

/// One record per source, in the byte order of the names (the order in which the gather sorts
/// each family; sources of one name in chronyc's order): the name as `peer`, an empty refid, ntpd's
/// type letter and selection code, 2^Poll, LastRx (none when never heard), the adjusted offset in
/// ntpd's sign, the Error column as the error bound, and the StdDev of the sourcestats line of
/// the same name as jitter (none without one). No delay: chronyc gives it only to privileged
/// clients.
std::vector<PeerValues> ChronyPeerValues(const chrony::Report& report);

/// The ntp_sys_* values of a tracking line: stratum, leap, synchronised, LastOffset and Frequency
/// in ntpd's sign, root delay, dispersion and distance (delay / 2 + dispersion), and the
/// reference time (none while 0). Precision, poll, clock jitter, wander and TAI stay empty.
SysValues ChronyTrackingValues(const chrony::Tracking& tracking);

/// The chrony-only readings of a tracking line.
ChronySysValues ChronyExtraValues(const chrony::Tracking& tracking);

}  // namespace sg::metrics
