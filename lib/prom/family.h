#pragma once

// What a gather yields: the checked samples grouped by name into sorted families.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "prom/desc.h"
#include "prom/metric.h"

namespace sg::prom {

/// The samples of one name, sorted by label values.
struct Family {
  std::shared_ptr<const Desc> desc;  // of the family's first sample: name and help
  ValueType type = ValueType::kUntyped;
  std::vector<ConstMetric> metrics;
  /// Keeps alive what samples of `metrics` borrow (shared by the families of one gather).
  std::shared_ptr<const void> keep_alive = nullptr;

  const std::string& name() const { return desc->fq_name(); }
  const std::string& help() const { return desc->help(); }
};

/// The outcome of one gather: families sorted by name (none empty), and every check failure.
struct Gathered {
  std::vector<Family> families;
  std::vector<Error> errors;
};

}  // namespace sg::prom
