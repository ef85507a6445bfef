#include "exporter/config.h"

#include "flags/flags.h"

namespace sg::exporter {
namespace {

// After the config package's flags in the help.
constexpr int kExporterRank = 2;

const std::string& configFile = flags::CommandLine()
                                    .Flag("config", "Configuration file")
                                    .Short('c')
                                    .Default("/etc/vellum-exporter/skewgauge.yaml")
                                    .Rank(kExporterRank)
                                    .String();

// The help flag gets its short letter from this package.
[[maybe_unused]] const flags::FlagClause& helpShort = flags::CommandLine().HelpFlag().Short('h');

}  // namespace

const std::string& ConfigPath() { return configFile; }

}  // namespace sg::exporter
