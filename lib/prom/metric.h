#pragma once

// Constant samples, one at a time or handed over in batches.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "prom/desc.h"

namespace sg::prom {

class MetricQueue;

/// Label values shared by several samples, e.g. one peer's name in each of its families.
using SharedLabelValues = std::shared_ptr<const std::vector<std::string>>;

/// One sample: a descriptor, label values in the descriptor's label order, a value.
/// Move-only: a sample may borrow its descriptor and label values from the batch or the family
/// that holds it (see below), so a copy could outlive them; moving keeps it where its holder is.
class ConstMetric {
 public:
  ConstMetric(ConstMetric&&) noexcept = default;
  ConstMetric& operator=(ConstMetric&&) noexcept = default;
  ConstMetric(const ConstMetric&) = delete;
  ConstMetric& operator=(const ConstMetric&) = delete;

  const Desc& desc() const { return *desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  const std::vector<std::string>& label_values() const { return *label_values_; }
  /// An independent sample of the same descriptor, labels and value, owning what it refers to,
  /// for a caller that hands out one sample several times. A sample that owns its parts shares
  /// them; a borrowed one has its descriptor and label values copied.
  ConstMetric Clone() const;

 private:
  friend class MetricBatch;
  friend class MetricQueue;
  friend Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc>, ValueType, double,
                                            std::vector<std::string>);
  friend Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc>, ValueType, double,
                                                  SharedLabelValues);
  ConstMetric(const Desc* desc, const std::vector<std::string>* label_values, ValueType type,
              double value, std::shared_ptr<const void> owner)
      : desc_(desc),
        label_values_(label_values),
        value_(value),
        type_(type),
        owner_(std::move(owner)) {}

  // Borrowed from owner_, or, when owner_ is null, from whatever holds the sample: a batch, or
  // the family it was gathered into. Samples are counted in the thousands per scrape, so they
  // carry no reference counts of their own there.
  const Desc* desc_;
  const std::vector<std::string>* label_values_;
  double value_;
  ValueType type_;
  std::shared_ptr<const void> owner_;
};

/// Builds a constant sample. Refuses a number of label values that differs from the number of
/// the descriptor's label names, and label values that are not valid UTF-8.
Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type, double value,
                                   std::vector<std::string> label_values);
/// The same with label values shared with other samples (not null): no copy of the texts.
Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc> desc, ValueType type,
                                         double value, SharedLabelValues label_values);

/// Samples handed over in one go. The batch holds one reference to each descriptor and each set
/// of label values its samples use, however many samples share them, and checks a set of label
/// values once. Cheaper than single samples when they are counted in thousands.
/// Thread safety: none; one batch is filled by one thread.
class MetricBatch {
 public:
  /// One sample, its descriptor and label values named by their places in descs() and
  /// label_sets(): a third of the size of a ConstMetric, and nothing to count or free.
  struct Entry {
    uint32_t desc;
    uint32_t labels;
    double value;
    ValueType type;
  };

  /// Adds a sample; refuses what NewConstMetricShared refuses. `desc` and `label_values` (not
  /// null) are referenced once however many samples use them in a row.
  Status Add(const std::shared_ptr<const Desc>& desc, ValueType type, double value,
             const SharedLabelValues& label_values);
  bool empty() const { return entries_.empty(); }
  /// Makes room for `samples` samples using `label_sets` sets of label values, so that a batch
  /// whose size is known up front grows once.
  void Reserve(size_t samples, size_t label_sets) {
    entries_.reserve(samples);
    label_sets_.reserve(label_sets);
  }

  /// The samples in the order they were added.
  const std::vector<Entry>& entries() const { return entries_; }
  /// The descriptors of the samples, each once.
  const std::vector<std::shared_ptr<const Desc>>& descs() const { return descs_; }
  /// The sets of label values of the samples, in the order they were first used; a set comes
  /// again only when another was used in between.
  const std::vector<SharedLabelValues>& label_sets() const { return label_sets_; }

 private:
  friend class MetricQueue;
  std::vector<std::shared_ptr<const Desc>> descs_;
  size_t next_desc_ = 0;  // where in descs_ the next sample's desc is looked for first
  std::vector<SharedLabelValues> label_sets_;
  std::vector<Entry> entries_;
};

}  // namespace sg::prom
