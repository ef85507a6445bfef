// Gather and encode of 10,000 gauge samples (1,000 peers x 10 families), as one scrape of a
// large NTP server would produce, in each format and compression.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "prom/byte_sink.h"
#include "prom/exposition.h"
#include "prom/registry.h"

namespace {

using namespace sg::prom;

// Each Gather produces kPeers × kFamilies = 10,000 gauge samples, and every benchmark reports that
// product per iteration as its items processed.
constexpr int kPeers = 1000;
constexpr int kFamilies = 10;

// Builds its samples anew on every Collect, like the service's collectors. Each peer's name is
// one shared label vector for its ten samples, all sent in one batch, as the NTP collector sends
// them; with `copyLabels`, every sample gets a vector and a string of its own and is sent alone.
class PeerCollector : public Collector {
 public:
  // The ten descriptors, each with the single label "server", and the 1,000 peer names are built
  // once here, so each Collect pays only for the samples.
  explicit PeerCollector(bool copyLabels = false) : copyLabels_(copyLabels) {
    for (int f = 0; f < kFamilies; ++f) {
      descs_.push_back(NewDesc("ntp_peer_family_" + std::to_string(f),
                               "Help text of family " + std::to_string(f), {"server"}));
    }
    for (int p = 0; p < kPeers; ++p) {
      peers_.push_back("ntp-peer-" + std::to_string(p) + ".example.org");
    }
  }
  void Collect(MetricQueue& queue) override {
    MetricBatch batch;
    for (int p = 0; p < kPeers; ++p) {
      SharedLabelValues labels;
      // In shared mode one vector per peer is made here and handed to all ten of that peer's Add
      // calls. In copy mode `labels` stays empty, and each NewConstMetric gets its own vector from
      // the brace list.
      if (!copyLabels_) labels = std::make_shared<const std::vector<std::string>>(1, peers_[p]);
      for (int f = 0; f < kFamilies; ++f) {
        // The value differs per sample: peer 2, family 3 gives 0.002 + 4.5 = 4.502.
        const double value = p * 0.001 + f * 1.5;
        if (copyLabels_) {
          queue.Send(NewConstMetric(descs_[f], ValueType::kGauge, value, {peers_[p]}).value());
        } else if (batch.Add(descs_[f], ValueType::kGauge, value, labels)) {
          std::abort();
        }
      }
    }
    // All 10,000 shared-label samples go to the queue in one SendBatch after the loop. In copy
    // mode the batch is still empty and nothing is sent here.
    if (!batch.empty()) queue.SendBatch(std::move(batch));
  }
  void Describe(DescQueue&) override {}

 private:
  bool copyLabels_;
  std::vector<std::shared_ptr<const Desc>> descs_;
  std::vector<std::string> peers_;
};

// Counts the encoded bytes and keeps none of them. It always returns true, so encoding never stops
// on a write failure.
class CountingWriter : public ByteSink {
 public:
  bool Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  size_t bytes_ = 0;
};

// Every iteration gathers afresh and encodes into a new counter. body_bytes is therefore the size
// of the last iteration's body, after gzip or zstd when one is chosen.
void GatherAndEncode(benchmark::State& state, Format format, Encoding encoding) {
  PeerCollector collector;
  Registry reg;
  if (reg.Register(&collector)) state.SkipWithError("register");
  size_t bytes = 0;
  for (auto _ : state) {
    CountingWriter w;
    const Gathered g = reg.Gather();
    // Gather errors mark the benchmark as failed, but the iteration still encodes what was
    // gathered.
    if (!g.errors.empty()) state.SkipWithError("gather errors");
    WriteFamilies(g.families, format, encoding, w);
    bytes = w.bytes_;
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kPeers * kFamilies);
}

void GatherOnly(benchmark::State& state, bool copyLabels) {
  PeerCollector collector(copyLabels);
  Registry reg;
  if (reg.Register(&collector)) state.SkipWithError("register");
  // DoNotOptimize keeps the Gathered result alive, so the gather cannot be dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(reg.Gather());
  state.SetItemsProcessed(state.iterations() * kPeers * kFamilies);
}

void EncodeOnly(benchmark::State& state, Format format) {
  PeerCollector collector;
  Registry reg;
  if (reg.Register(&collector)) state.SkipWithError("register");
  // The gather happens once, before the loop, so only encoding is timed, and always without
  // compression.
  const Gathered g = reg.Gather();
  for (auto _ : state) {
    CountingWriter w;
    WriteFamilies(g.families, format, Encoding::kIdentity, w);
  }
  state.SetItemsProcessed(state.iterations() * kPeers * kFamilies);
}

}  // namespace

BENCHMARK_CAPTURE(GatherOnly, shared_labels, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherOnly, label_copies, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOnly, text, Format::kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeOnly, delimited, Format::kProtoDelimited)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, text, Format::kText, Encoding::kIdentity)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, delimited, Format::kProtoDelimited, Encoding::kIdentity)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, proto_text, Format::kProtoText, Encoding::kIdentity)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, compact_text, Format::kProtoCompactText, Encoding::kIdentity)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, text_gzip, Format::kText, Encoding::kGzip)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, text_zstd, Format::kText, Encoding::kZstd)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, delimited_gzip, Format::kProtoDelimited, Encoding::kGzip)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GatherAndEncode, delimited_zstd, Format::kProtoDelimited, Encoding::kZstd)
    ->Unit(benchmark::kMillisecond);
