#pragma once

// The service's flags on a parser of their own, for the tests of lib/flags.

#include <cstdint>
#include <string>

#include "flags/flags.h"

namespace sg::flags {

// Declared out of package order to show that ranks fix the help order.
struct ServiceFlags {
  Parser p{"skewgauge"};
  const duration::Duration& interval =
      p.Flag("rate_limit_interval", "rate limit interval").Rank(3).Default("1s").Duration();
  const int64_t& size = p.Flag("rate_limit_size", "rate limit size").Rank(3).Default("100").Int64();
  const bool& use = p.Flag("use_ratelimit", "use rate limit").Rank(3).Bool();
  const std::string& config = p.Flag("config", "Configuration file")
                                  .Short('c')
                                  .Rank(2)
                                  .Default("/etc/vellum-exporter/skewgauge.yaml")
                                  .String();
  const std::string& scrape_uri = p.Flag("scrape_uri", "Scrape URI").Short('s').Rank(1).String();
  const bool& insecure =
      p.Flag("insecure", "Ignore server certificate if using https, Default: false.")
          .Rank(1)
          .Bool();

  ServiceFlags() {
    p.HelpFlag().Short('h');
    p.SetHelpWidth(80);
  }
};

}  // namespace sg::flags
