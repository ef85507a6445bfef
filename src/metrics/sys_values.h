#pragma once

// The NTP daemon's own state, as read from whichever daemon: the record the ntp_sys_* families
// are sent from.

#include <array>
#include <optional>
#include <string>

namespace sg::metrics {

/// The daemon's variables in base units. An empty value was missing or not readable, and gives
/// no sample.
struct SysValues {
  std::optional<std::array<std::string, 3>> info;  // version, system, processor
  std::optional<double> stratum;
  std::optional<double> leap;
  std::optional<double> synchronized;
  std::optional<double> offsetSeconds;
  std::optional<double> jitterSeconds;
  std::optional<double> clockJitterSeconds;
  std::optional<double> frequencyRatio;
  std::optional<double> clockWanderRatio;
  std::optional<double> rootDelaySeconds;
  std::optional<double> rootDispersionSeconds;
  std::optional<double> rootDistanceSeconds;
  std::optional<double> precisionSeconds;
  std::optional<double> pollSeconds;
  std::optional<double> referenceTimestampSeconds;
  std::optional<double> taiOffsetSeconds;
  // The leap-second list ntpd loaded, as Unix seconds.
  std::optional<double> leapFileExpirySeconds;
  std::optional<double> lastLeapSecondSeconds;
};

}  // namespace sg::metrics
