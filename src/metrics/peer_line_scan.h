#pragma once

// One pass over a line of `ntpq -p` for what the peer table asks of it: whether it holds a ".",
// whether it is ASCII only, and, if so, its first fields.

#include <cstddef>
#include <span>
#include <string_view>

namespace sg::metrics {

/// What one pass over a line found.
struct PeerLineScan {
  bool dot = false;    // a "." anywhere in the line
  bool ascii = false;  // no byte from 0x80 up
  /// Fields found when `ascii`, at most as many as asked for; 0 otherwise.
  size_t fields = 0;
};

/// Reads `line` once, sixteen bytes at a time. When the line is ASCII, fills `fields` with its
/// first fields, split at runs of ASCII white space exactly as SplitFields splits such a line;
/// a line with other bytes is left to SplitFields, which knows the Unicode spaces.
PeerLineScan ScanPeerLine(std::string_view line, std::span<std::string_view> fields);

}  // namespace sg::metrics
