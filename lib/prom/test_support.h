#pragma once

// Helpers shared by the metrics library's tests: samples, collectors that send fixed or
// scripted samples, readable forms of a gather, and a byte sink that can fail.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prom/byte_sink.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/family.h"
#include "prom/float_text.h"
#include "prom/metric.h"
#include "prom/registry.h"

namespace sg::prom::test {

inline ConstMetric Must(Result<ConstMetric> r) {
  if (!r) ADD_FAILURE() << r.error().message();
  return std::move(r).value();
}

inline ConstMetric Sample(const std::shared_ptr<const Desc>& d, ValueType type, double v,
                          std::vector<std::string> values = {}) {
  return Must(NewConstMetric(d, type, v, std::move(values)));
}

inline ConstMetric Gauge(const std::shared_ptr<const Desc>& d, double v,
                         std::vector<std::string> values = {}) {
  return Sample(d, ValueType::kGauge, v, std::move(values));
}

inline SharedLabelValues Share(std::vector<std::string> values) {
  return std::make_shared<const std::vector<std::string>>(std::move(values));
}

/// Emits a fixed list of samples, optionally describing itself.
class FixedCollector : public Collector {
 public:
  explicit FixedCollector(std::vector<ConstMetric> samples,
                          std::vector<std::shared_ptr<const Desc>> descs = {})
      : samples_(std::move(samples)), descs_(std::move(descs)) {}
  // Samples are move-only; a list of them is cloned.
  explicit FixedCollector(std::initializer_list<ConstMetric> samples,
                          std::vector<std::shared_ptr<const Desc>> descs = {})
      : descs_(std::move(descs)) {
    for (const auto& s : samples) samples_.push_back(s.Clone());
  }
  void Collect(MetricQueue& queue) override {
    for (const auto& s : samples_) queue.Send(s.Clone());
  }
  void Describe(DescQueue& queue) override {
    for (const auto& d : descs_) queue.Send(d);
  }

 private:
  std::vector<ConstMetric> samples_;
  std::vector<std::shared_ptr<const Desc>> descs_;
};

/// Collects by calling a function; describes nothing.
class FuncCollector : public Collector {
 public:
  explicit FuncCollector(std::function<void(MetricQueue&)> fn) : fn_(std::move(fn)) {}
  void Collect(MetricQueue& queue) override { fn_(queue); }
  void Describe(DescQueue&) override {}

 private:
  std::function<void(MetricQueue&)> fn_;
};

/// The messages of the gather's errors, in order.
inline std::vector<std::string> Messages(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& e : g.errors) out.push_back(e.message());
  return out;
}

/// name{values...}=value per kept sample, in gathered order.
inline std::vector<std::string> Kept(const Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) {
    for (const auto& m : f.metrics) {
      std::string s = f.name() + "{";
      for (size_t i : m.desc().label_order()) s += m.label_values()[i] + ";";
      s += "}=";
      AppendFloat(s, m.value());
      out.push_back(s);
    }
  }
  return out;
}

/// Many peers with a few families each, so that bodies span several chunks.
inline std::vector<ConstMetric> ManySamples(int peers) {
  std::vector<ConstMetric> out;
  std::vector<std::shared_ptr<const Desc>> descs;
  for (int f = 0; f < 4; ++f) {
    descs.push_back(
        NewDesc("ntp_family_" + std::to_string(f), "help " + std::to_string(f), {"server"}));
  }
  for (int p = 0; p < peers; ++p) {
    for (size_t f = 0; f < descs.size(); ++f) {
      out.push_back(Gauge(descs[f], p * 0.25 - static_cast<double>(f),
                          {"peer-" + std::to_string(p) + ".example.org"}));
    }
  }
  return out;
}

/// Records what an exposition writes; fails every write after the first `fail_after` ones.
class FakeSink : public ByteSink {
 public:
  std::string body;
  int writes = 0;
  int fail_after = std::numeric_limits<int>::max();

  bool Write(std::string_view bytes) override {
    if (writes++ >= fail_after) return false;
    body.append(bytes);
    return true;
  }
};

}  // namespace sg::prom::test
