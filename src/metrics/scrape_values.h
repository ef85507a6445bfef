#pragma once

// What one scrape learnt about itself: the record the collector's own families are sent from.

#include <optional>

namespace sg::metrics {

/// One scrape's outcome.
struct ScrapeValues {
  bool success = false;
  double retries = 0;  // failed attempts
  double durationSeconds = 0;
  /// The tool named in ntp_build_info; present only on success.
  std::optional<const char*> buildInfoVersion;
};

}  // namespace sg::metrics
