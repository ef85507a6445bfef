// The exporter's own share of a scrape, without the child process: the collector reading a
// canned `ntpq -p` output, the gather and the text exposition of the answer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ntpq_table.h"
#include "exporter/registry.h"
#include "http/http.h"
#include "metrics/ntp.h"
#include "prom/handler.h"
#include "prom/registry.h"

namespace {

using namespace sg;

class CannedRunner final : public metrics::CommandRunner {
 public:
  explicit CannedRunner(std::string output) : output_(std::move(output)) {}
  process::Outcome Run(const std::string&, const std::vector<std::string>&,
                       duration::Duration) override {
    process::Outcome out;
    out.output = output_;
    return out;
  }

 private:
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

void Scrape(benchmark::State& state) {
  int devnull = ::open("/dev/null", O_WRONLY);
  metrics::NtpCollectorConfig config;
  config.Logger = std::make_shared<metrics::LineLogger>(devnull);
  metrics::NtpCollector collector(
      config,
      std::make_unique<CannedRunner>(sg::bench::NtpqTable(static_cast<int>(state.range(0)))),
      metrics::NewSystemClock());
  exporter::Registry services;
  services.Register(&collector);
  prom::Registry registry;
  if (registry.Register(&services)) state.SkipWithError("register");
  GetMetrics request;
  BodyWriter writer;
  for (auto _ : state) {
    writer.body_.clear();
    prom::ServeMetrics(registry, request, writer);
    if (writer.status_ != 200) state.SkipWithError("scrape failed");
  }
  state.counters["body_bytes"] = static_cast<double>(writer.body_.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ::close(devnull);
}
BENCHMARK(Scrape)->Arg(8)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
