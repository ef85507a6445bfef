#pragma once

// Private to the metrics library: the order of the samples within a family, the costliest step
// of a gather after the checks.

#include <vector>

#include "prom/metric.h"

namespace sg::prom::detail {

/// Sorts the samples of one family by their label values, in label-name order, comparing bytes
/// as unsigned; samples with fewer label values first.
void SortByLabelValues(std::vector<ConstMetric>& metrics);

}  // namespace sg::prom::detail
