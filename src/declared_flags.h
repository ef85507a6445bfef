#pragma once

// The service's command line: every package's flags on one parser, and their values after the
// parse.

#include "config/config.h"
#include "exporter/config.h"
#include "server/flags.h"

namespace sg::flags {
class Parser;
}

namespace sg {

/// The service's flags declared on one parser, package by package: `config` (scrape_uri,
/// insecure), `exporter` (config, and -h for help), `server` (the rate-limit flags and
/// web.config.file). The help lists them in this order.
class DeclaredFlags {
 public:
  /// Declares the flags on `parser`, which must outlive this object. Once per parser.
  explicit DeclaredFlags(flags::Parser& parser);
  DeclaredFlags(const DeclaredFlags&) = delete;
  DeclaredFlags& operator=(const DeclaredFlags&) = delete;

  /// Parses the arguments the parser was given (`SetArgs`) and returns the values. On an error or
  /// a help request the parser writes its outcome and the process ends here.
  server::ServiceFlags Parse();
  /// The values of the parser's last parse.
  server::ServiceFlags Values() const;

 private:
  flags::Parser& parser_;
  // In declaration order, which is the help order.
  config::DeclaredFlags config_;
  exporter::DeclaredFlags exporter_;
  server::DeclaredFlags server_;
};

}  // namespace sg
