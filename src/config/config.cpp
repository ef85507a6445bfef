#include "config/config.h"

#include "flags/flags.h"
#include "log/log.h"

namespace sg::config {
namespace {

// The value of `scrape_uri`, owned by the parser; null until DeclareFlags.
const std::string* scrape_uri = nullptr;

}  // namespace

void DeclareFlags(flags::Parser& parser) {
  scrape_uri = &parser.Flag("scrape_uri", "Scrape URI").Short('s').String();
  // Parsed and kept for compatibility of command lines; nothing reads it.
  parser.Flag("insecure", "Ignore server certificate if using https, Default: false.").Bool();
}

void ApplyScrapeUriOverride(Settings& settings) {
  if (scrape_uri == nullptr || scrape_uri->empty()) return;
  LOG_INFO("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = *scrape_uri;
}

}  // namespace sg::config
