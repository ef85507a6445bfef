// The exporter's own share of a scrape, without the child process: the collector reading a
// canned `ntpq -p` (or chronyc) output, the gather and the text exposition of the answer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/chrony_table.h"
#include "common/ntpq_table.h"
#include "exporter/registry.h"
#include "http/handler.h"
#include "metrics/ntp.h"
#include "prom/registry.h"
#include "promhttp/handler.h"

namespace {

using namespace sg;

// The peer table for `-p`; the classic tool's variable list for `-c rv`, followed by NTPsec's
// counters (the longer layout) for each `-c sysstats`.
class CannedRunner final : public metrics::CommandRunner {
 public:
  explicit CannedRunner(std::string output) : output_(std::move(output)) {}
  process::Outcome Run(const std::string&, const std::vector<std::string>& args,
                       duration::Duration) override {
    process::Outcome out;
    if (args.empty() || args[0] != "-c") {
      out.output = output_;
      return out;
    }
    for (const std::string& a : args) {
      if (a == "rv") out.output += kVariables;
      if (a == "sysstats") out.output += kCounters;
    }
    return out;
  }

 private:
  static constexpr const char* kVariables =
      "associd=0 status=0615 leap_none, sync_ntp, 1 event, clock_sync,\n"
      "version=\"ntpd 4.2.8p15@1.3728-o Wed Sep 23 11:46:38 UTC 2020 (1)\",\n"
      "processor=\"x86_64\", system=\"Linux/5.10.0-26-amd64\", leap=00, stratum=3,\n"
      "precision=-23, rootdelay=25.164, rootdisp=39.871, refid=192.0.2.10,\n"
      "reftime=e93d27d0.6b2c5d4e  Mon, Jan  1 2024 12:00:16.418,\n"
      "clock=e93d281c.1b2c3d4e  Mon, Jan  1 2024 12:01:32.106, peer=41213, tc=10,\n"
      "mintc=3, offset=-0.342189, frequency=-14.253, sys_jitter=0.520132,\n"
      "clk_jitter=0.387, clk_wander=0.021, tai=37, leapsec=201701010000,\n"
      "expire=202406280000\n";
  static constexpr const char* kCounters =
      "uptime:                     00:00:11\n"
      "control requests:                  2\n"
      "sysstats reset:             00:00:11      00:00:11\n"
      "packets received:                 52            52        5.0p/s        5.0p/s\n"
      "current version:                  32            32        3.0p/s        3.0p/s\n"
      "older version:                     2             2        6.0s/p        6.0s/p\n"
      "NTPv1 total:                       0             0\n"
      "NTPv1 clients:                     0             0\n"
      "NTPv1 mode0:                       0             0\n"
      "NTPv1 symm act:                    0             0\n"
      "bad length or format:              2             2        6.0s/p        6.0s/p\n"
      "authentication failed:             0             0\n"
      "declined:                          2             2        6.0s/p        6.0s/p\n"
      "restricted:                        3             3        4.0s/p        4.0s/p\n"
      "rate limited:                     20            20        2.0p/s        2.0p/s\n"
      "KoD responses:                    10            10        1.0s/p        1.0s/p\n"
      "processed for time:               34            34        3.0p/s        3.0p/s\n";
  std::string output_;
};

class GetMetrics final : public http::Request {
 public:
  std::string_view Method() const override { return "GET"; }
  std::string_view Target() const override { return "/metrics"; }
  std::string_view Path() const override { return "/metrics"; }
  std::string_view Query() const override { return {}; }
  std::optional<std::string_view> Header(std::string_view) const override { return std::nullopt; }
};

// Keeps the body, as the HTTP layer does, in a buffer reused across requests.
class BodyWriter final : public http::ResponseWriter {
 public:
  // Room for the largest body from the start, as a buffer that served earlier requests has.
  BodyWriter() { body_.reserve(1 << 20); }
  void SetHeader(std::string_view, std::string_view) override {}
  void RemoveHeader(std::string_view) override {}
  void WriteHeader(int status) override { status_ = status; }
  bool Write(std::string_view bytes) override {
    body_.append(bytes);
    return true;
  }
  std::string body_;
  int status_ = 200;
};

// Serves the metrics of a collector with `config` and `runner` once per iteration, each answer
// checked for status 200 and for `expected` in its body; the counters are per range(0) item.
void ServeScrapes(benchmark::State& state, metrics::NtpCollectorConfig config,
                  std::unique_ptr<metrics::CommandRunner> runner, std::string_view expected) {
  int devnull = ::open("/dev/null", O_WRONLY);
  config.Logger = std::make_shared<metrics::LineLogger>(devnull);
  metrics::NtpCollector collector(config, std::move(runner), SystemClock());
  exporter::Registry services;
  services.Register(&collector);
  prom::Registry registry;
  if (registry.Register(&services)) state.SkipWithError("register");
  GetMetrics request;
  BodyWriter writer;
  for (auto _ : state) {
    writer.body_.clear();
    promhttp::ServeMetrics(registry, request, writer);
    if (writer.status_ != 200 || writer.body_.find(expected) == std::string::npos) {
      state.SkipWithError("scrape failed");
    }
  }
  state.counters["body_bytes"] = static_cast<double>(writer.body_.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ::close(devnull);
}

// Takes the samples and drops them: what the collector alone costs, without gather or text.
class DroppingQueue final : public prom::MetricQueue {
 public:
  void Send(prom::ConstMetric metric) override { benchmark::DoNotOptimize(metric); }
  void SendBatch(prom::MetricBatch batch) override { benchmark::DoNotOptimize(batch); }
};

// One Collect of a collector with `config` and `runner` per iteration, nothing else.
void CollectOnly(benchmark::State& state, metrics::NtpCollectorConfig config,
                 std::unique_ptr<metrics::CommandRunner> runner) {
  int devnull = ::open("/dev/null", O_WRONLY);
  config.Logger = std::make_shared<metrics::LineLogger>(devnull);
  metrics::NtpCollector collector(config, std::move(runner), SystemClock());
  DroppingQueue queue;
  for (auto _ : state) collector.Collect(queue);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ::close(devnull);
}

// Arguments: peers, and extended_metrics off (0) or on (1).
void Collect(benchmark::State& state) {
  metrics::NtpCollectorConfig config;
  config.ExtendedMetrics = state.range(1) != 0;
  CollectOnly(
      state, config,
      std::make_unique<CannedRunner>(sg::bench::NtpqTable(static_cast<int>(state.range(0)))));
}
BENCHMARK(Collect)
    ->ArgNames({"peers", "extended"})
    ->Args({8, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

// Arguments: peers, and extended_metrics off (0) or on (1).
void Scrape(benchmark::State& state) {
  metrics::NtpCollectorConfig config;
  config.ExtendedMetrics = state.range(1) != 0;
  ServeScrapes(
      state, config,
      std::make_unique<CannedRunner>(sg::bench::NtpqTable(static_cast<int>(state.range(0)))), "");
}
BENCHMARK(Scrape)
    ->ArgNames({"peers", "extended"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

// What the fake chronyc of the chrony scrapes prints, whatever it is asked.
class CannedChronyc final : public metrics::CommandRunner {
 public:
  explicit CannedChronyc(int sources) : output_(sg::bench::ChronyTable(sources)) {}
  process::Outcome Run(const std::string&, const std::vector<std::string>&,
                       duration::Duration) override {
    process::Outcome out;
    out.output = output_;
    return out;
  }

 private:
  std::string output_;
};

// Argument: sources. The exporter following chrony: reading chronyc's three tables, the gather
// and the text exposition.
void ScrapeChrony(benchmark::State& state) {
  metrics::NtpCollectorConfig config;
  config.Chrony = true;
  ServeScrapes(state, config, std::make_unique<CannedChronyc>(static_cast<int>(state.range(0))),
               "ntp_sys_scrape_success 1");
}
BENCHMARK(ScrapeChrony)->ArgName("sources")->Arg(8)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Argument: sources. The chrony collector alone: reading chronyc's tables and making the samples.
void CollectChrony(benchmark::State& state) {
  metrics::NtpCollectorConfig config;
  config.Chrony = true;
  CollectOnly(state, config, std::make_unique<CannedChronyc>(static_cast<int>(state.range(0))));
}
BENCHMARK(CollectChrony)->ArgName("sources")->Arg(8)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
