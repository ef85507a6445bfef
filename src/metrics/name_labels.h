#pragma once

// One label set per name for a run of per-peer samples, all of them in one block.

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "prom/metric.h"

namespace sg::metrics {

/// Label sets of one value each, the i-th holding the i-th name: a peer's samples share its
/// set. They all share one block, so that a thousand peers cost a thousand small texts and not
/// two allocations and a reference count each.
class NameLabels {
 public:
  /// Copies `names`; `name(x)` gives the label value of each element.
  template <class Range, class Name>
  NameLabels(const Range& names, Name name)
      : sets_(std::make_shared<std::vector<std::vector<std::string>>>()) {
    sets_->reserve(std::size(names));
    for (const auto& x : names) sets_->emplace_back(1, std::string(name(x)));
  }

  size_t size() const { return sets_->size(); }
  /// The i-th set; it keeps the whole block alive.
  prom::SharedLabelValues operator[](size_t i) const {
    return prom::SharedLabelValues(sets_, &(*sets_)[i]);
  }

 private:
  std::shared_ptr<std::vector<std::vector<std::string>>> sets_;
};

}  // namespace sg::metrics
