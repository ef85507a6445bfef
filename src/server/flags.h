#pragma once

// The server package's flags, and what the service object takes from the command line.

#include <chrono>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "duration/duration.h"
#include "exporter/config.h"

namespace sg::flags {
class Parser;
}

namespace sg::server {

/// This package's command-line settings. The flag defaults are these members' initial values.
struct Flags {
  /// use_ratelimit: whether set-up puts a limiter in front of the metrics path.
  bool use_ratelimit = false;
  /// rate_limit_interval: one token is added per interval.
  duration::Duration rate_limit_interval = std::chrono::seconds(1);
  /// rate_limit_size: the bucket's capacity.
  int64_t rate_limit_size = 100;
  /// web.config.file: the file that turns on TLS, basic authentication and extra response
  /// headers; empty for plain HTTP without authentication.
  std::string web_config_file;

  friend bool operator==(const Flags&, const Flags&) = default;
};

/// This package's flags declared on a parser: `rate_limit_interval`, `rate_limit_size`,
/// `use_ratelimit` and `web.config.file`. Declared at start-up after the `config` and `exporter`
/// packages' flags. The values stay the parser's until `Values` copies them out.
class DeclaredFlags {
 public:
  /// Declares the flags on `parser`, which must outlive this object.
  explicit DeclaredFlags(flags::Parser& parser);
  DeclaredFlags(const DeclaredFlags&) = delete;
  DeclaredFlags& operator=(const DeclaredFlags&) = delete;

  /// The values of the parser's last parse (before any parse, the zero values).
  Flags Values() const;

 private:
  // In declaration order, which is the help order.
  const duration::Duration& rate_limit_interval_;
  const int64_t& rate_limit_size_;
  const bool& use_ratelimit_;
  const std::string& web_config_file_;
};

/// The command-line settings the service object uses, in the struct of each package that
/// declares them. The initial values are the flag defaults.
struct ServiceFlags {
  config::Flags config;      // the scrape-URI override
  exporter::Flags exporter;  // the configuration file
  Flags server;              // rate limiting and the web configuration

  friend bool operator==(const ServiceFlags&, const ServiceFlags&) = default;
};

}  // namespace sg::server
