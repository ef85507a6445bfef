#pragma once

#include <string>

#include "duration/duration.h"

namespace sg::logger {

/// Logging settings; YAML keys in the comments.
struct Config {
  std::string Level = "debug";                          // level
  std::string LogPath = "/var/log/exporter.log";        // log_path
  std::string MaxSize = "10MB";                         // max_size
  duration::Duration MaxAge = std::chrono::hours(168);  // max_age

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace sg::logger
