#include "config/config.h"

#include "flags/flags.h"
#include "log/log.h"

namespace sg::config {
namespace {

// This package's flags come first after the parser's own in the help.
constexpr int kConfigRank = 1;

const std::string& scrapeUri =
    flags::CommandLine().Flag("scrape_uri", "Scrape URI").Short('s').Rank(kConfigRank).String();
// Parsed and kept for compatibility of command lines; nothing reads it.
[[maybe_unused]] const bool& insecure =
    flags::CommandLine()
        .Flag("insecure", "Ignore server certificate if using https, Default: false.")
        .Rank(kConfigRank)
        .Bool();

}  // namespace

void ApplyScrapeUriOverride(Settings& settings) {
  if (scrapeUri.empty()) return;
  LOG_INFO("Using command-line parameters to override configuration parameters");
  settings.ScrapeUri = scrapeUri;
}

}  // namespace sg::config
