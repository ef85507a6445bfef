#pragma once

// Private to the metrics library: where the samples of one gather are checked and filed.
// Samples are counted in the thousands per scrape, so each sample's path through here is kept
// to a few table look-ups.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/detail/hash_set.h"
#include "prom/detail/spin_lock.h"
#include "prom/family.h"
#include "prom/metric.h"

namespace sg::prom::detail {

/// Receives the samples of one gather, checks each against the ones before and files it in its
/// family. Collectors run one after another in the gathering thread.
/// Thread safety: Send and SendBatch may be called from any thread (for collectors that send
/// from threads of their own); the rest from the gathering thread only.
class GatherSink final : public MetricQueue {
 public:
  /// `expected_samples`: samples accepted by an earlier gather; `family_sizes`: sizes of its
  /// families in the order they were made. Both are used only to size the new tables.
  GatherSink(size_t expected_samples, std::vector<size_t> family_sizes)
      : family_sizes_(std::move(family_sizes)), seen_(expected_samples) {}
  /// Samples accepted so far.
  size_t accepted() const { return seen_.size(); }
  /// The descriptors the next collector described (borrowed), or null for an unchecked one.
  void SetRegistered(const std::vector<std::shared_ptr<const Desc>>* descs) { registered_ = descs; }

  void Send(ConstMetric m) override;
  void SendBatch(MetricBatch batch) override;

  /// Sorts and hands over the families; `family_sizes` receives their sizes in the order they
  /// were made.
  Gathered Finish(std::vector<size_t>& family_sizes);

 private:
  void Fail(std::string message) { errors_.emplace_back(std::move(message)); }
  std::optional<size_t> KnownFamily(const Desc* d);
  void Process(ConstMetric m);

  SpinLock mu_;  // guards everything below
  const std::vector<std::shared_ptr<const Desc>>* registered_ = nullptr;
  std::vector<size_t> family_sizes_;
  std::vector<Family> families_;
  std::vector<const Desc*> family_descs_;  // the desc each family of families_ was made from
  // What borrowed samples (from batches) refer to.
  std::vector<std::shared_ptr<const void>> kept_;
  std::unordered_map<std::string_view, size_t> by_name_;
  // Hashes of name and label values seen in this gather; a 64-bit hash clash is accepted as a
  // duplicate, as unlikely as it is.
  HashSet seen_;
  std::vector<Error> errors_;
  // Descs of samples kept in this gather, with their family.
  std::unordered_map<const Desc*, size_t> by_desc_;
  // A direct-mapped front of by_desc_: a collector cycles through a handful of descs.
  std::array<std::pair<const Desc*, size_t>, 64> cache_{};
};

}  // namespace sg::prom::detail
