#pragma once

// Private to the metrics library: the order of the samples within a family, the costliest step
// of a gather after the checks.

#include <vector>

#include "prom/metric.h"

namespace sg::prom::detail {

/// The order of SortByLabelValues: true when `a` comes before `b`. Neither comes before the other
/// when they have the same label values in label-name order, whatever their label names.
bool LessByLabelValues(const ConstMetric& a, const ConstMetric& b);

/// Sorts the samples of one family by their label values, in label-name order, comparing bytes
/// as unsigned; samples with fewer label values first.
void SortByLabelValues(std::vector<ConstMetric>& metrics);

}  // namespace sg::prom::detail
