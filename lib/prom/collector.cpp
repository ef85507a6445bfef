#include "prom/collector.h"

#include <utility>

namespace sg::prom {

std::vector<ConstMetric> MetricQueue::TakeSamples(MetricBatch& batch,
                                                  std::vector<std::shared_ptr<const void>>& keep) {
  keep.reserve(keep.size() + batch.descs_.size() + batch.label_sets_.size());
  for (auto& d : batch.descs_) keep.push_back(std::move(d));
  for (auto& v : batch.label_sets_) keep.push_back(std::move(v));
  batch.descs_.clear();
  batch.label_sets_.clear();
  return std::move(batch.samples_);
}

std::shared_ptr<const Desc> MetricQueue::OwnedDesc(const ConstMetric& metric) {
  if (!metric.owner_) return nullptr;
  return std::shared_ptr<const Desc>(metric.owner_, metric.desc_);
}

void MetricQueue::SendBatch(MetricBatch batch) {
  auto keep = std::make_shared<std::vector<std::shared_ptr<const void>>>();
  std::vector<ConstMetric> samples = TakeSamples(batch, *keep);
  const std::shared_ptr<const void> owner = std::move(keep);
  for (ConstMetric& m : samples) {
    m.owner_ = owner;
    Send(std::move(m));
  }
}

}  // namespace sg::prom
