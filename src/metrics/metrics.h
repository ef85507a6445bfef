#pragma once

// One metric family of the service, turning a value into a sample of its type.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prom/registry.h"

namespace sg::metrics {

/// One family: its variable label names, its descriptor and value type. Built once, never
/// changed.
/// Thread safety: read-only, safe to share.
struct baseMetrics {
  std::vector<std::string> labels;
  std::shared_ptr<const prom::Desc> desc;
  prom::ValueType type = prom::ValueType::kGauge;

  /// Sends one sample with `labelValues` (in the descriptor's label order) and `value`.
  /// A wrong number of label values is a broken contract and stops the process. Bytes of a
  /// label value that are not valid UTF-8 are replaced by U+FFFD, one per invalid run, so the
  /// sample is still exposed.
  void collect(prom::MetricQueue& queue, std::vector<std::string> labelValues, double value) const;
  /// The same with label values shared by several samples (not null), e.g. one peer's name in
  /// each of its families: the texts are not copied. Invalid UTF-8 is replaced as above, in a
  /// copy.
  void collectShared(prom::MetricQueue& queue, prom::SharedLabelValues labelValues,
                     double value) const;
  /// The same into a batch, which the caller then sends: the way to hand over thousands.
  void collectShared(prom::MetricBatch& batch, const prom::SharedLabelValues& labelValues,
                     double value) const;
};

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels,
                       prom::ValueType type = prom::ValueType::kGauge);

/// `s` with each maximal run of bytes that are not valid UTF-8 replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace sg::metrics
