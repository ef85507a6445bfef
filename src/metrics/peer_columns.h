#pragma once

// The columns of an `ntpq -p` peer table read as what they are, per peer, in base units.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrics/peer_values.h"

namespace sg::metrics {

/// Reads every peer line of `ntpq -p` output, a column that cannot be read leaving its value
/// empty: the lines the peer table takes (not starting with "remote", holding a ".", ten fields
/// or more), keyed by peer name. The tally mark is the
/// line's first byte (a blank for a rejected peer), so a name that starts with a mark's letter
/// keeps it. Names are made valid UTF-8 first; of lines with one name the later wins. Sorted by
/// name. Fails, as the peer table does, on a line longer than kMaxLineBytes. Logs nothing: the
/// peer table has reported the lines it rejects.
Result<std::vector<PeerValues>> ReadPeerColumns(std::string_view text);

}  // namespace sg::metrics
