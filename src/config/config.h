#pragma once

#include <string>

namespace sg::config {

/// Exporter settings; stored, read by nothing else. YAML keys in the comments.
struct Settings {
  std::string ScrapeUri;  // scrape_uri
  bool Insecure = false;  // insecure

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace sg::config
