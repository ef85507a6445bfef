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

namespace sg::testutil {

inline prom::ConstMetric Must(Result<prom::ConstMetric> r) {
  if (!r) ADD_FAILURE() << r.error().message();
  return std::move(r).value();
}

inline prom::ConstMetric Sample(const std::shared_ptr<const prom::Desc>& d, prom::ValueType type,
                                double v, std::vector<std::string> values = {}) {
  return Must(prom::NewConstMetric(d, type, v, std::move(values)));
}

inline prom::ConstMetric Gauge(const std::shared_ptr<const prom::Desc>& d, double v,
                               std::vector<std::string> values = {}) {
  return Sample(d, prom::ValueType::kGauge, v, std::move(values));
}

inline prom::SharedLabelValues Share(std::vector<std::string> values) {
  return std::make_shared<const std::vector<std::string>>(std::move(values));
}

/// Emits a fixed list of samples, optionally describing itself.
class FixedCollector : public prom::Collector {
 public:
  explicit FixedCollector(std::vector<prom::ConstMetric> samples,
                          std::vector<std::shared_ptr<const prom::Desc>> descs = {})
      : samples_(std::move(samples)), descs_(std::move(descs)) {}
  // Samples are move-only; a list of them is cloned.
  explicit FixedCollector(std::initializer_list<prom::ConstMetric> samples,
                          std::vector<std::shared_ptr<const prom::Desc>> descs = {})
      : descs_(std::move(descs)) {
    for (const auto& s : samples) samples_.push_back(s.Clone());
  }
  void Collect(prom::MetricQueue& queue) override {
    for (const auto& s : samples_) queue.Send(s.Clone());
  }
  void Describe(prom::DescQueue& queue) override {
    for (const auto& d : descs_) queue.Send(d);
  }

 private:
  std::vector<prom::ConstMetric> samples_;
  std::vector<std::shared_ptr<const prom::Desc>> descs_;
};

/// Collects by calling a function; describes nothing.
class FuncCollector : public prom::Collector {
 public:
  explicit FuncCollector(std::function<void(prom::MetricQueue&)> fn) : fn_(std::move(fn)) {}
  void Collect(prom::MetricQueue& queue) override { fn_(queue); }
  void Describe(prom::DescQueue&) override {}

 private:
  std::function<void(prom::MetricQueue&)> fn_;
};

/// The messages of the gather's errors, in order.
inline std::vector<std::string> Messages(const prom::Gathered& g) {
  std::vector<std::string> out;
  for (const auto& e : g.errors) out.push_back(e.message());
  return out;
}

/// name{values...}=value per kept sample, in gathered order.
inline std::vector<std::string> Kept(const prom::Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families) {
    for (const auto& m : f.metrics) {
      std::string s = f.name() + "{";
      for (size_t i : m.desc().label_order()) s += m.label_values()[i] + ";";
      s += "}=";
      prom::AppendFloat(s, m.value());
      out.push_back(s);
    }
  }
  return out;
}

/// Many peers with a few families each, so that bodies span several chunks.
inline std::vector<prom::ConstMetric> ManySamples(int peers) {
  std::vector<prom::ConstMetric> out;
  std::vector<std::shared_ptr<const prom::Desc>> descs;
  for (int f = 0; f < 4; ++f) {
    descs.push_back(
        prom::NewDesc("ntp_family_" + std::to_string(f), "help " + std::to_string(f), {"server"}));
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
class FakeSink : public prom::ByteSink {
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

}  // namespace sg::testutil
