#pragma once

// The collector contract: a source of samples and the queues it sends them and its descriptors
// into.

#include <memory>
#include <vector>

#include "prom/desc.h"
#include "prom/metric.h"

namespace sg::prom {

/// The send side of the sample queue handed to Collector::Collect.
/// Thread safety: Send may be called from any thread while Collect runs.
class MetricQueue {
 public:
  virtual ~MetricQueue() = default;
  /// Hands one sample to the gathering side; may wait while the queue is full.
  virtual void Send(ConstMetric metric) = 0;
  /// Hands over the samples of `batch` in their order. The default sends each one on its own,
  /// sharing one reference to the batch's descriptors and label values.
  virtual void SendBatch(MetricBatch batch);

 protected:
  /// Sample `e` of `batch`, borrowing its descriptor and label values from the batch, or from
  /// whatever they are moved into by KeepParts.
  static ConstMetric Borrowed(const MetricBatch& batch, const MetricBatch::Entry& e) {
    return ConstMetric(batch.descs_[e.desc].get(), batch.label_sets_[e.labels].get(), e.type,
                       e.value, nullptr);
  }
  /// Moves the batch's references to its descriptors and label values to the end of `keep`.
  static void KeepParts(MetricBatch& batch, std::vector<std::shared_ptr<const void>>& keep);
  /// The descriptor of `metric` when the sample keeps it alive itself; null when it borrows it.
  static std::shared_ptr<const Desc> OwnedDesc(const ConstMetric& metric);
};

/// The send side of the descriptor queue handed to Collector::Describe.
/// Thread safety: Send may be called from any thread while Describe runs.
class DescQueue {
 public:
  virtual ~DescQueue() = default;
  virtual void Send(std::shared_ptr<const Desc> desc) = 0;
};

/// A source of samples. A collector whose Describe sends nothing is unchecked: its samples are
/// checked only against each other at gather time.
/// Thread safety: Collect may run in several gathers at once.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(MetricQueue& queue) = 0;
  virtual void Describe(DescQueue& queue) = 0;
};

}  // namespace sg::prom
