#pragma once

// The columns of an `ntpq -p` peer table read as what they are, per peer, in base units.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sg::metrics {

/// One peer line. A column that cannot be read leaves its value empty.
struct PeerColumns {
  std::string peer;              // the remote column without its tally mark
  std::string refid;             // as printed
  std::string type;              // the `t` column, as printed
  std::optional<int> selection;  // SelectCode of the tally mark
  std::optional<double> stratum;
  std::optional<double> whenSeconds;
  std::optional<double> pollSeconds;
  std::optional<int> reach;  // the register's eight bits
  std::optional<double> delaySeconds;
  std::optional<double> offsetSeconds;
  std::optional<double> jitterSeconds;
};

/// Reads every peer line of `ntpq -p` output: the lines the peer table takes (not starting with
/// "remote", holding a ".", ten fields or more), keyed by peer name. The tally mark is the
/// line's first byte (a blank for a rejected peer), so a name that starts with a mark's letter
/// keeps it. Names are made valid UTF-8 first; of lines with one name the later wins. Sorted by
/// name. Fails, as the peer table does, on a line longer than kMaxLineBytes. Logs nothing: the
/// peer table has reported the lines it rejects.
Result<std::vector<PeerColumns>> ReadPeerColumns(std::string_view text);

}  // namespace sg::metrics
