#pragma once

// Private to the metrics library: where the samples of one gather are checked and filed.
// Samples are counted in the thousands per scrape, so each sample's path through here is kept
// to a few table look-ups.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "prom/collector.h"
#include "prom/desc.h"
#include "prom/detail/desc_index.h"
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
  /// `family_sizes`: sizes of an earlier gather's families in the order they were made, used
  /// only to size the new ones.
  explicit GatherSink(std::vector<size_t> family_sizes) : family_sizes_(std::move(family_sizes)) {}
  /// The descriptors the next collector described (borrowed), or null for an unchecked one.
  void SetRegistered(const std::vector<std::shared_ptr<const Desc>>* descs) {
    registered_ = descs;
    ++run_;
  }

  void Send(ConstMetric m) override;
  void SendBatch(MetricBatch batch) override;

  /// Sorts and hands over the families; `family_sizes` receives their sizes in the order they
  /// were made.
  Gathered Finish(std::vector<size_t>& family_sizes);

 private:
  void Fail(std::string message) { errors_.emplace_back(std::move(message)); }
  bool IsDuplicate(size_t index, const ConstMetric& m);
  /// What Process returns for a refused sample.
  static constexpr size_t kRefused = SIZE_MAX;
  /// Checks `m` and files it; returns the index of its family, or kRefused.
  size_t Process(ConstMetric&& m);

  SpinLock mu_;  // guards everything below
  const std::vector<std::shared_ptr<const Desc>>* registered_ = nullptr;
  uint64_t run_ = 0;  // counts SetRegistered calls: which collector runs
  std::vector<size_t> family_sizes_;
  std::vector<Family> families_;
  struct FamilyState {
    const Desc* desc;  // the desc the family was made from
    // True while each sample came after the one before in the order of the sorted family: no
    // sample can then repeat an earlier one, and the family needs no sorting.
    bool ordered = true;
    // While a batch is filed: the place in it of the set of label values of the family's last
    // sample, when that sample came in the batch.
    uint32_t last_labels = 0;
  };
  std::vector<FamilyState> states_;  // one for each of families_
  // What borrowed samples (from batches) refer to.
  std::vector<std::shared_ptr<const void>> kept_;
  std::unordered_map<std::string_view, size_t> by_name_;
  // Hashes of name and label values of the samples of families that lost their order (a
  // 64-bit hash clash is accepted as a duplicate, as unlikely as it is).
  HashSet seen_;
  std::vector<Error> errors_;
  // Descs of samples kept in this gather, with their family.
  DescIndex by_desc_;
};

}  // namespace sg::prom::detail
