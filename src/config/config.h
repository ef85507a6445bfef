#pragma once

#include <string>

namespace sg::flags {
class Parser;
}

namespace sg::config {

/// Declares this package's flags on `parser`: `scrape_uri` (-s) and `insecure`. Called once at
/// start-up, before the other packages' flags, which the help lists after these; until then the
/// override below sees no scrape URI. `parser` must outlive every later use of this package.
void DeclareFlags(flags::Parser& parser);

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
