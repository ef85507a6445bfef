// Cost of reading the peer table out of `ntpq -p` output, per scrape.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/ntpq_table.h"
#include "metrics/ntp_logger.h"
#include "metrics/ntp_parser.h"

namespace {

void BM_ParseNtpqOutput(benchmark::State& state) {
  // The table holds range(0) peers, 8 or 1000. The parser's logger writes to /dev/null, so its
  // messages cost a write but show nothing. Bytes processed are the table size per iteration, and
  // items are peers.
  const std::string text = sg::bench::NtpqTable(static_cast<int>(state.range(0)));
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
