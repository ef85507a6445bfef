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

/// The common configuration; YAML keys in the comments. The initial values are the built-in
/// defaults.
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

/// This package's command-line settings. The flag defaults are these members' initial values.
struct Flags {
  std::string config_file = "/etc/vellum-exporter/skewgauge.yaml";  // config (-c)

  friend bool operator==(const Flags&, const Flags&) = default;
};

/// This package's flag declared on a parser, `config` (-c), which also gives the built-in help
/// flag its short letter -h. Declared at start-up after the `config` package's flags and before
/// the server's. The value stays the parser's until `Values` copies it out.
class DeclaredFlags {
 public:
  /// Declares the flag on `parser`, which must outlive this object.
  explicit DeclaredFlags(flags::Parser& parser);
  DeclaredFlags(const DeclaredFlags&) = delete;
  DeclaredFlags& operator=(const DeclaredFlags&) = delete;

  /// The value of the parser's last parse (before any parse, empty).
  Flags Values() const;

 private:
  const std::string& config_file_;
};

/// Reads the configuration file at `path` into `target` and logs the outcome. Never fails: on a
/// read or decode failure `target` is left exactly as it was.
void LoadCommonConfig(const std::string& path, Config& target);

/// Decodes the exporter settings from the configuration file at `path`. A missing file is logged
/// and is no error; a file without a document gives "EOF". On any error `target` is left exactly
/// as it was.
Status Unpack(const std::string& path, config::Settings* target);

}  // namespace sg::exporter
