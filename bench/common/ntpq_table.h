#pragma once

// `ntpq -p` output of the real tool's layout with `peers` peer lines: a header, a rule, then one
// line per peer. bench/scrape/run.py's fake tool prints the same.

#include <string>

namespace sg::bench {

inline std::string NtpqTable(int peers) {
  std::string out =
      "     remote           refid      st t when poll reach   delay   offset   jitter\n"
      "===============================================================================\n";
  for (int i = 0; i < peers; ++i) {
    out += (i == 0 ? '*' : '+');
    out += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
    out += "     .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210\n";
  }
  return out;
}

}  // namespace sg::bench
