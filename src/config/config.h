#pragma once

#include <string>

namespace sg::config {

/// Exporter settings; stored, read by nothing else. YAML keys in the comments.
struct Settings {
  std::string ScrapeUri;  // scrape_uri
  bool Insecure = false;  // insecure

  friend bool operator==(const Settings&, const Settings&) = default;
};

/// The scrape-URI override, the last step of set-up: a non-empty --scrape_uri replaces
/// `settings.ScrapeUri` (logged at info); otherwise nothing changes.
void ApplyScrapeUriOverride(Settings& settings);

}  // namespace sg::config
