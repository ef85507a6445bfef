#pragma once

// What `chronyc -c -n -m tracking sources sourcestats` prints for a chronyd with `sources`
// sources, in the real tool's CSV layout: the tracking line, one sources line per source, then one
// sourcestats line per source. The values are those of a real chronyd following a server.

#include <string>

namespace sg::bench {

inline std::string ChronyTable(int sources) {
  std::string out =
      "7F000001,10.0.0.0,4,1797512686.907809068,-0.000001516,0.000000646,0.000004006,-0.691,"
      "0.021,2.397,0.000007606,0.000002668,64.2,Normal\n";
  const auto name = [](int i) {
    return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
  };
  for (int i = 0; i < sources; ++i) {
    out += i == 0 ? "^,*," : "^,+,";
    out += name(i);
    out += ",3,6,377,33,0.000000544,0.000001190,0.000003862\n";
  }
  for (int i = 0; i < sources; ++i) {
    out += name(i);
    out += ",8,5,455,0.021,2.175,0.000000197,0.000001633\n";
  }
  return out;
}

}  // namespace sg::bench
