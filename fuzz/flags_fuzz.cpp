// Command lines: arguments separated by NUL bytes, read by a parser holding the service's flags.
// The parse must end in values, an error line or a generator text, never in a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flags/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  // Argument files would make the run depend on the machine's files (and /dev/stdin blocks).
  for (auto& a : args) {
    if (!a.empty() && a[0] == '@') a[0] = '%';
  }

  sg::flags::Parser p("skewgauge");
  p.HelpFlag().Short('h');
  p.SetHelpWidth(1 + static_cast<int>(size % 120));
  p.Flag("scrape_uri", "Scrape URI").Short('s').String();
  p.Flag("insecure", "Ignore server certificate if using https, Default: false.").Bool();
  p.Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/vellum-exporter/skewgauge.yaml")
      .String();
  p.Flag("rate_limit_interval", "rate limit interval").Default("1s").Duration();
  p.Flag("rate_limit_size", "rate limit size").Default("100").Int64();
  p.Flag("use_ratelimit", "use rate limit").Bool();

  const sg::flags::Outcome o = p.Evaluate(args);
  if (o.exit_code == 1) {
    // One error line, nothing on standard output.
    if (!o.out.empty() || !o.err.starts_with("skewgauge: error: ") ||
        !o.err.ends_with(", try --help\n")) {
      std::abort();
    }
  }
  p.CompletionCandidates(args);
  return 0;
}
