#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "logger/config.h"

namespace sg::flags {
class Parser;
}

namespace sg::exporter {

/// The common configuration; YAML keys in the comments.
struct Config {
  logger::Config Logging;                // log
  std::string Address = "127.0.0.1";     // address
  int64_t Port = 8080;                   // port
  std::string MetricsPath = "/metrics";  // metricsPath
  bool ExtendedMetrics = false;          // extended_metrics: the ntp_peer_* and ntp_sys_* families
  std::string Daemon = "ntpd";           // daemon: ntpd, chrony or auto (see exporter/daemon.h)
  std::string ChronyAddress;             // chrony_address: where chronyc asks; empty: its default

  friend bool operator==(const Config&, const Config&) = default;
};

/// The built-in defaults. Copied into each new Server; never changed.
inline const Config kDefaultConfig{};

/// Declares this package's flag on `parser`, `config` (-c), and gives the built-in help flag its
/// short letter -h. Called once at start-up, after the `config` package's flags and before the
/// server's. `parser` must outlive every later use of this package.
void DeclareFlags(flags::Parser& parser);

/// The value of the `config` flag: the configuration file's path; empty until DeclareFlags.
const std::string& ConfigPath();

/// Reads the configuration file at `ConfigPath()` into `target` and logs the outcome. Never
/// fails: on a read or decode failure `target` is left exactly as it was.
void LoadCommonConfig(Config& target);

/// Decodes the exporter settings from the configuration file at `ConfigPath()`. A missing file is
/// logged and is no error; a file without a document gives "EOF". On any error `target` is left
/// exactly as it was.
Status Unpack(config::Settings* target);

}  // namespace sg::exporter
