#pragma once

// chrony's readings in ntpd's conventions, so that one set of families means the same with
// either daemon. The signs were checked against a real chronyd following a server whose clock
// was set ahead of and faster than the local one.

#include "chrony/source.h"
#include "chrony/tracking.h"

namespace sg::chrony {

/// An offset in ntpd's sign (the peer's clock minus ours) from one of chrony's (ours minus the
/// source's: tracking's LastOffset, sources' offsets, sourcestats' Offset).
double NtpdOffset(double chronyOffset);

/// ntpd's frequency correction as a ratio (ppm / 10^6) from tracking's Frequency. chrony gives
/// how fast the clock would run uncorrected, ntpd the correction it applies, so a clock that
/// runs slow reads negative with chrony and positive with ntpd.
double NtpdFrequencyRatio(double chronyFrequencyPpm);

/// ntpd's type letter: a server 'u', a peer 's', a reference clock 'l'.
char NtpdType(Mode mode);

/// ntpd's peer selection code: selected 6, combined 4, not combined 3, falseticker 1, jittery
/// and unusable 0.
int NtpdSelection(State state);

/// ntpd's leap indicator: normal 0, insert 1, delete 2, not synchronised 3.
int NtpdLeap(Leap leap);

}  // namespace sg::chrony
