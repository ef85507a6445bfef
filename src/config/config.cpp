/*
 * Declares the config package's two flags on a parser and copies the scrape URI out after the
 * parse. A non-empty URI then replaces the one in the settings.
 */
#include "config/config.h"

#include "flags/flags.h"
#include "log/log.h"

namespace sg::config {

DeclaredFlags::DeclaredFlags(flags::Parser& parser)
    : scrape_uri_(parser.Flag("scrape_uri", "Scrape URI").Short('s').String()) {
  // Parsed and kept for compatibility of command lines; nothing reads it.
  parser.Flag("insecure", "Ignore server certificate if using https, Default: false.").Bool();
}

Flags DeclaredFlags::Values() const { return Flags{.scrape_uri = scrape_uri_}; }

void ApplyScrapeUriOverride(const Flags& flags, Settings& settings) {
  // An empty value, whether the flag is absent or given as --scrape_uri=, means no override and
  // logs nothing.
  if (flags.scrape_uri.empty()) return;
  LOG_INFO("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = flags.scrape_uri;
}

}  // namespace sg::config
