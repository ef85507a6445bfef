#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "logger/config.h"

namespace sg::exporter {

/// The common configuration; YAML keys in the comments.
struct Config {
  logger::Config Logging;                // log
  std::string Address = "127.0.0.1";     // address
  int64_t Port = 8080;                   // port
  std::string MetricsPath = "/metrics";  // metricsPath

  friend bool operator==(const Config&, const Config&) = default;
};

/// The built-in defaults. Copied into each new Server; never changed.
inline const Config kDefaultConfig{};

/// The value of the `config` flag: the configuration file's path.
const std::string& ConfigPath();

}  // namespace sg::exporter
