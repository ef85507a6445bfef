/*
 * Gives MetricQueue its default batch sending: each entry of a batch becomes a ConstMetric that
 * borrows raw pointers to the batch's descriptor and label values, and all of those samples then
 * share one owner that keeps those parts alive.
 */
#include "prom/collector.h"

#include <utility>

namespace sg::prom {

void MetricQueue::KeepParts(MetricBatch& batch, std::vector<std::shared_ptr<const void>>& keep) {
  keep.reserve(keep.size() + batch.descs_.size() + batch.label_sets_.size());
  for (auto& d : batch.descs_) keep.push_back(std::move(d));
  for (auto& v : batch.label_sets_) keep.push_back(std::move(v));
  batch.descs_.clear();
  batch.label_sets_.clear();
  batch.entries_.clear();
}

std::shared_ptr<const Desc> MetricQueue::OwnedDesc(const ConstMetric& metric) {
  if (!metric.owner_) return nullptr;
  // Aliasing constructor: the result shares ownership with owner_ but points at desc_.
  return std::shared_ptr<const Desc>(metric.owner_, metric.desc_);
}

void MetricQueue::SendBatch(MetricBatch batch) {
  std::vector<ConstMetric> samples;
  samples.reserve(batch.entries_.size());
  for (const MetricBatch::Entry& e : batch.entries_) samples.push_back(Borrowed(batch, e));
  // The parts are moved out only after every sample has taken its raw pointers; moving a
  // shared_ptr leaves its object in place, so the pointers stay valid.
  auto keep = std::make_shared<std::vector<std::shared_ptr<const void>>>();
  KeepParts(batch, *keep);
  const std::shared_ptr<const void> owner = std::move(keep);
  for (ConstMetric& m : samples) {
    m.owner_ = owner;
    Send(std::move(m));
  }
}

}  // namespace sg::prom
