#pragma once

// One peer of the NTP daemon, as read from whichever daemon: the record the ntp_peer_*
// families are sent from.

#include <optional>
#include <string>

namespace sg::metrics {

/// One peer in base units. A value the daemon does not give, or that cannot be read, is empty
/// and gives no sample.
struct PeerValues {
  std::string peer;              // the name, without a selection mark
  std::string refid;             // as printed
  std::string type;              // association type letter, as ntpq's `t` column prints it
  std::optional<int> selection;  // select code of the peer status word
  std::optional<double> stratum;
  std::optional<double> whenSeconds;
  std::optional<double> pollSeconds;
  std::optional<int> reach;  // the reach register's eight bits
  std::optional<double> delaySeconds;
  std::optional<double> offsetSeconds;
  std::optional<double> jitterSeconds;
  // Given by chrony only.
  std::optional<double> errorBoundSeconds;  // error bound of the last sample
};

}  // namespace sg::metrics
