// Cost of reading the peer table out of `ntpq -p` output, per scrape.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "metrics/ntp_logger.h"
#include "metrics/ntp_parser.h"

namespace {

// The real tool's layout: a header, a rule, then one line per peer.
std::string Output(int peers) {
  std::string out =
      "     remote           refid      st t when poll reach   delay   offset   jitter\n"
      "===============================================================================\n";
  for (int i = 0; i < peers; ++i) {
    out += (i == 0 ? '*' : '+');
    out += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
    out += "     .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210\n";
  }
  return out;
}

void BM_ParseNtpqOutput(benchmark::State& state) {
  const std::string text = Output(static_cast<int>(state.range(0)));
  int devnull = ::open("/dev/null", O_WRONLY);
  sg::metrics::LineLogger logger(devnull);
  for (auto _ : state) {
    auto table = sg::metrics::parseNtpqOutput(text, logger);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ::close(devnull);
}
BENCHMARK(BM_ParseNtpqOutput)->Arg(8)->Arg(1000);

}  // namespace
